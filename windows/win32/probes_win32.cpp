// The probes on Windows: the foreground window, the last input, the information sound and the drive type.
#include <windows.h>

#include "windows/probes.hpp"

namespace th::windows {
namespace {

std::string utf8_of(const wchar_t* units, std::size_t count) {
  // wchar_t is UTF-16 on Windows.
  return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(units), count));
}

std::optional<std::string> image_path_of(DWORD process_id) {
  if (process_id == 0) return std::nullopt;
  // The limited right is enough for the image path and is granted for more processes than the full
  // query right.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return std::nullopt;
  wchar_t path[kImagePathBufferUnits];
  // In: the room in the buffer. Out: the units written, without the terminator.
  DWORD length = kImagePathBufferUnits;
  const BOOL read = ::QueryFullProcessImageNameW(process, 0, path, &length);
  ::CloseHandle(process);
  if (!read || length == 0) return std::nullopt;
  return utf8_of(path, std::min<std::size_t>(length, kImagePathBufferUnits));
}

}  // namespace

std::optional<ActiveWindow> active_window_probe() {
  HWND window = ::GetForegroundWindow();
  if (window == nullptr) return std::nullopt;
  wchar_t title[kTitleBufferUnits];
  const int length = ::GetWindowTextW(window, title, static_cast<int>(kTitleBufferUnits));
  // The length leaves out the terminator, so it is at most one less than the buffer; longer titles
  // are cut. A length of 0 means an empty title or a failed read, and both become "".
  std::string text = length > 0 ? utf8_of(title, std::min<std::size_t>(length, kTitleBufferUnits - 1)) : std::string();
  // Stays 0 if the lookup fails, which image_path_of() turns into no program.
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  return active_window_from(std::move(text), image_path_of(process_id));
}

std::uint32_t idle_seconds() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetLastInputInfo(&info)) return 0;
  // Both ticks are 32-bit and wrap together, which the unsigned difference relies on.
  return idle_seconds_from_ticks(::GetTickCount(), info.dwTime);
}

void play_system_sound() { ::MessageBeep(MB_ICONINFORMATION); }

std::uint32_t drive_type_probe(std::string_view root) {
  // The view need not end in a zero, but this copy does.
  std::u16string wide = utf16_from_utf8(root);
  return ::GetDriveTypeW(reinterpret_cast<const wchar_t*>(wide.c_str()));
}

}  // namespace th::windows
