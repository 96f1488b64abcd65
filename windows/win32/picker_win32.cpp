// The colour picker's Win32 side: the low-level mouse hook, its message loop, pixel sampling and the magnifier copy.
#include "windows/win32/picker_win32.hpp"

#include <windows.h>

namespace th::windows {
namespace {

// A hook procedure gets no user argument, so it can reach the picker only through this pointer. It
// does not own the picker, which is a static in win32_color_picker().
ColorPicker* g_picker = nullptr;  // set once, before the first hook can run
HHOOK g_hook = nullptr;           // only ever touched by the hook thread

// Windows calls this on the thread that installed the hook, while that thread waits for messages.
// A negative code must be passed on without being handled. Returning nonzero keeps the event from
// the window under the cursor; any other verdict lets it travel down the chain.
LRESULT CALLBACK picker_mouse_hook(int code, WPARAM message, LPARAM data) {
  if (code >= 0 && g_picker != nullptr) {
    const auto* record = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    const ScreenPoint point{static_cast<std::int32_t>(record->pt.x), static_cast<std::int32_t>(record->pt.y)};
    if (g_picker->on_mouse_event(code, static_cast<std::uint32_t>(message), point, MoveRateLimit::Clock::now()) ==
        HookVerdict::swallow) {
      return 1;
    }
  }
  return ::CallNextHookEx(nullptr, code, message, data);
}

// Owns a screen device context.
struct ScreenDc {
  // A null window means the device context of the whole screen. It has to be released exactly
  // once, hence the deleted copies.
  HDC dc = ::GetDC(nullptr);
  ScreenDc() = default;
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  ~ScreenDc() {
    if (dc != nullptr) ::ReleaseDC(nullptr, dc);
  }
};

}  // namespace

std::optional<ScreenPoint> Win32PickerSystem::cursor_position() {
  POINT point;
  if (!::GetCursorPos(&point)) return std::nullopt;
  return ScreenPoint{static_cast<std::int32_t>(point.x), static_cast<std::int32_t>(point.y)};
}

// Must run on the same thread that then calls run_hook_loop(), since a low-level hook is served by
// its installer's message loop. The returned thread id is what post_quit() needs; a failure
// returns the Win32 error code.
std::expected<std::uint32_t, std::uint32_t> Win32PickerSystem::install_mouse_hook() {
  // A message queue for this thread before anyone may post its quit message.
  MSG message;
  ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  // Thread id 0 hooks the whole desktop, the only scope a low-level mouse hook accepts.
  g_hook = ::SetWindowsHookExW(WH_MOUSE_LL, picker_mouse_hook, ::GetModuleHandleW(nullptr), 0);
  if (g_hook == nullptr) return std::unexpected(static_cast<std::uint32_t>(::GetLastError()));
  return static_cast<std::uint32_t>(::GetCurrentThreadId());
}

void Win32PickerSystem::run_hook_loop() {
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, so testing for more than 0 ends the loop
  // in both cases and the hook is still removed.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (g_hook != nullptr) ::UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
}

void Win32PickerSystem::post_quit(std::uint32_t thread_id) { ::PostThreadMessageW(thread_id, WM_QUIT, 0, 0); }

ColorPicker& win32_color_picker(PickerHost& host) {
  // Declared before the picker that is built on it, so it is also destroyed after it.
  static Win32PickerSystem system;
  static ColorPicker picker(system, host);
  g_picker = &picker;
  return picker;
}

std::optional<std::string> sample_screen_colour(ScreenPoint point) {
  ScreenDc screen;
  if (screen.dc == nullptr) return std::nullopt;
  // GetPixel returns CLR_INVALID for a point it cannot read; that value goes to colour_text() like
  // any other.
  return colour_text(static_cast<std::uint32_t>(::GetPixel(screen.dc, point.x, point.y)));
}

VirtualScreen read_virtual_screen() {
  // The origin can be negative when a monitor lies left of or above the primary one.
  return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
          ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

std::vector<std::uint8_t> capture_magnifier(ScreenPoint centre) {
  ScreenDc screen;
  if (screen.dc == nullptr) return magnifier_image_from_bitmap({});
  HDC memory = ::CreateCompatibleDC(screen.dc);
  if (memory == nullptr) return magnifier_image_from_bitmap({});
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kMagnifierSide;
  info.bmiHeader.biHeight = -kMagnifierSide;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  // At four bytes a pixel the rows need no padding, so 21 × 21 pixels fill 1764 bytes in one run.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Set up first, so that a failed bitmap simply falls through with the all-zero image.
  std::vector<std::uint8_t> image = magnifier_image_from_bitmap({});
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    const ScreenPoint origin = magnifier_origin(centre);
    // A failed copy leaves the section's zeros, which still read as black pixels.
    ::BitBlt(memory, 0, 0, kMagnifierSide, kMagnifierSide, screen.dc, origin.x, origin.y, SRCCOPY);
    ::GdiFlush();
    // The bits belong to the bitmap, so they are converted before it is deleted, and after
    // GdiFlush, as GDI may still hold the copy in its batch.
    image = magnifier_image_from_bitmap({static_cast<const std::uint8_t*>(bits), kMagnifierBytes});
    ::SelectObject(memory, previous);
  }
  // Deleted only after the old bitmap is selected back, because a bitmap still selected into a
  // device context cannot be deleted.
  if (bitmap != nullptr) ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  return image;
}

}  // namespace th::windows
