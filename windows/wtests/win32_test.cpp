// The Win32 layer against the real system calls (run under wine on Linux hosts, with a virtual display).
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "records/text/text.hpp"
#include "windows/probes.hpp"
#include "windows/win32/picker_win32.hpp"

namespace th::windows {
namespace {

using namespace std::chrono_literals;

// Three different channel values, so swapped red and blue would show. In hex they are c8, 1e and
// 07, the "#c81e07" expected below.
constexpr COLORREF kPaint = RGB(200, 30, 7);

// A top-level window filled with one colour, shown and brought forward.
class PaintedWindow {
 public:
  // The class stays registered after the window is gone, so later windows in this process use the
  // one the first registered, with the same colour.
  explicit PaintedWindow(const wchar_t* title) {
    WNDCLASSW type{};
    type.lpfnWndProc = ::DefWindowProcW;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hbrBackground = ::CreateSolidBrush(kPaint);
    type.lpszClassName = L"TallyhourTestPaint";
    ::RegisterClassW(&type);
    // A popup has no frame, so the paint covers pixels 100 to 299 both ways, and the points the
    // tests read all lie inside. Topmost keeps other windows from covering them.
    window_ = ::CreateWindowExW(WS_EX_TOPMOST, L"TallyhourTestPaint", title, WS_POPUP | WS_VISIBLE, 100, 100, 200, 200,
                                nullptr, nullptr, type.hInstance, nullptr);
    ::SetForegroundWindow(window_);
    pump(300ms);
  }
  ~PaintedWindow() { ::DestroyWindow(window_); }
  HWND handle() const { return window_; }

  // Runs this thread's messages for a while, so the window paints.
  static void pump(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      MSG message;
      // Empties the queue on each round, then sleeps briefly so the wait does not spin.
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  HWND window_ = nullptr;
};

TEST(Win32Screen, PixelAndMagnifierReadThePaintedWindow) {
  PaintedWindow painted(L"paint");
  EXPECT_EQ(sample_screen_colour({200, 200}), "#c81e07");

  const std::vector<std::uint8_t> image = capture_magnifier({200, 200});
  ASSERT_EQ(image.size(), kMagnifierBytes);
  // The 21-pixel square around 200 spans 190 to 210, all within the window, so every pixel must
  // match. The order is red, green, blue, alpha, although the bitmap section stores blue first.
  for (std::size_t at = 0; at < image.size(); at += 4) {
    ASSERT_EQ(image[at], 200) << at;
    ASSERT_EQ(image[at + 1], 30) << at;
    ASSERT_EQ(image[at + 2], 7) << at;
    ASSERT_EQ(image[at + 3], 255) << at;
  }
  // Near the screen's corner the answer keeps its size.
  EXPECT_EQ(capture_magnifier({0, 0}).size(), kMagnifierBytes);
}

TEST(Win32Screen, VirtualScreenHasASize) {
  const VirtualScreen screen = read_virtual_screen();
  EXPECT_GT(screen.width, 0);
  EXPECT_GT(screen.height, 0);
}

TEST(Win32Probes, ForegroundWindowTitleAndProgram) {
  PaintedWindow painted(L"Отчёт — Tallyhour probe");
  const std::optional<ActiveWindow> window = active_window_probe();
  ASSERT_TRUE(window.has_value());
  // Letters beyond ASCII show that the title comes through the UTF-16 conversion whole.
  EXPECT_EQ(window->title, "Отчёт — Tallyhour probe");
  ASSERT_TRUE(window->app.has_value());
  // The window belongs to this process, so the program is the test's own executable; lowering it
  // makes the check independent of how the path is capitalised.
  EXPECT_EQ(records::unicode_lowercase(*window->app), "th_windows_win32_tests.exe");
}

TEST(Win32Probes, IdleSecondsAfterInputAndDriveTypes) {
  // A one-pixel move resets the system's last-input time, so the idle time must start again from
  // about 0.
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = 1;
  input.mi.dwFlags = MOUSEEVENTF_MOVE;
  ::SendInput(1, &input, sizeof(input));
  PaintedWindow::pump(50ms);
  EXPECT_LE(idle_seconds(), 1u);

  EXPECT_EQ(drive_type_probe("C:\\"), static_cast<std::uint32_t>(DRIVE_FIXED));
  EXPECT_EQ(drive_storage_kind("C:\\users\\ann\\Tallyhour"), std::nullopt);
  play_system_sound();  // no answer to check: it must only return
}

// The interface thread's side as the shell would have it: jobs arrive as
// thread messages and are carried out here.
constexpr UINT kJobMessage = WM_APP + 7;

// Jobs may be posted from the hook thread, so the queue is guarded by the mutex. The thread
// message only wakes the receiver; the job itself travels in the queue.
struct ThreadHost : PickerHost {
  // Taken when the host is built, so messages go to whichever thread first calls test_host().
  DWORD thread = ::GetCurrentThreadId();
  std::mutex mutex;
  std::deque<PickerJob> jobs;
  void post(PickerJob job) override {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(job);
    }
    ::PostThreadMessageW(thread, kJobMessage, 0, 0);
  }
};

// The picker is process-wide and keeps the host it was first made with.
ThreadHost& test_host() {
  // Static because the picker keeps using it after a test ends. The tests ask for it before the
  // picker, so it is also destroyed later.
  static ThreadHost host;
  return host;
}

// Reads the real screen but writes down the window's events as text, so a test can check their
// order. Window placement is left out of that list.
struct Win32Ops : PickerWindowOps {
  std::vector<std::string> events;
  std::optional<std::string> sample_colour(ScreenPoint p) override { return sample_screen_colour(p); }
  VirtualScreen virtual_screen() override { return read_virtual_screen(); }
  void place_window(ScreenPoint) override {}
  void hide_window() override { events.push_back("hide"); }
  void emit_pick_move(ScreenPoint, const std::string& c) override { events.push_back("pick-move " + c); }
  void emit_color_picked(const std::string& c) override { events.push_back("color-picked " + c); }
  void emit_pick_canceled() override { events.push_back("pick-canceled"); }
};

void send_mouse(DWORD flags, LONG x = 0, LONG y = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    // Absolute input runs from 0 to 65535 over the primary screen, so the last pixel maps to
    // 65535. On a screen 1920 wide, x = 210 becomes 210 × 65535 / 1919 = 7171.
    input.mi.dx = x * 65535 / (::GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (::GetSystemMetrics(SM_CYSCREEN) - 1);
  }
  ::SendInput(1, &input, sizeof(input));
}

// Real input goes through the hook, which queues jobs on the host; the test then carries them out
// itself on this thread. The cursor is placed before the start because the first job samples the
// colour there.
TEST(Win32Picker, HookPicksTheColourUnderALeftRelease) {
  PaintedWindow painted(L"pick");
  ThreadHost& host = test_host();
  Win32Ops ops;
  ColorPicker& picker = win32_color_picker(host);
  ::SetCursorPos(150, 150);
  const StartResult start = picker.start();
  ASSERT_EQ(start.outcome, StartOutcome::started) << start.error_code;
  EXPECT_NE(picker.hook_thread_id(), 0u);

  send_mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 210, 220);
  // Gives the hook thread time to see the move before the button events follow.
  PaintedWindow::pump(100ms);
  send_mouse(MOUSEEVENTF_LEFTDOWN);
  send_mouse(MOUSEEVENTF_LEFTUP);
  PaintedWindow::pump(300ms);

  std::deque<PickerJob> jobs;
  {
    std::lock_guard lock(host.mutex);
    // Takes the whole queue under the lock, so the jobs run without holding it.
    jobs.swap(host.jobs);
  }
  for (const PickerJob& job : jobs) carry_out(job, picker.picking(), ops);
  ASSERT_FALSE(ops.events.empty());
  EXPECT_EQ(ops.events.front(), "pick-move #c81e07");  // the start's move at the cursor
  // Guards the index below: at least one move, the picked colour and the hide.
  ASSERT_GE(ops.events.size(), 3u);
  EXPECT_EQ(ops.events[ops.events.size() - 2], "color-picked #c81e07");
  EXPECT_EQ(ops.events.back(), "hide");
  EXPECT_FALSE(picker.picking());
  // The hook thread ends on its own after the pick, so its id is polled for up to about one second
  // until it is 0.
  for (int i = 0; i < 100 && picker.hook_thread_id() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(picker.hook_thread_id(), 0u);
}

// Uses the same process-wide picker as the test above, which is why each of them waits for the
// hook thread to be gone before it ends. The cancel comes right after a successful start, with no
// mouse input at all.
TEST(Win32Picker, CancelAfterTheHookIsInEndsThePick) {
  ThreadHost& host = test_host();
  ColorPicker& picker = win32_color_picker(host);
  ASSERT_EQ(picker.start().outcome, StartOutcome::started);
  picker.cancel();
  for (int i = 0; i < 100 && picker.hook_thread_id() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(picker.hook_thread_id(), 0u);
  EXPECT_FALSE(picker.picking());
}

}  // namespace
}  // namespace th::windows
