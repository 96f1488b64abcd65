// The screen colour picker: magnifier maths, the picker window's placement, the
// pointer-move rate limit and the pick's start, hook and stop, over a narrow
// system interface so everything but the system calls runs on every build.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/base/owned_thread.hpp"

namespace th::windows {

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The magnifier shows a square of this many pixels a side, the pointer's pixel
// in its middle (row and column 10).
inline constexpr int kMagnifierSide = 21;
inline constexpr int kMagnifierRadius = kMagnifierSide / 2;
inline constexpr std::size_t kMagnifierPixels = kMagnifierSide * kMagnifierSide;
inline constexpr std::size_t kMagnifierBytes = kMagnifierPixels * 4;

// The top-left screen pixel of the magnifier's square around (cx, cy).
ScreenPoint magnifier_origin(ScreenPoint centre);

// The magnifier image as the interface reads it (red, green, blue, 255 a pixel)
// from a 32-bit top-down bitmap's bytes (blue, green, red, unused). Anything
// but exactly one full square answers the zeros: the screen could not be read.
std::vector<std::uint8_t> magnifier_image_from_bitmap(std::span<const std::uint8_t> blue_green_red_x);

// The pixel value the system answers (red in the lowest byte) as "#rrggbb";
// none for the system's "invalid colour" value.
inline constexpr std::uint32_t kInvalidColour = 0xFFFFFFFFu;
std::optional<std::string> colour_text(std::uint32_t pixel);

// The virtual screen spanning every monitor, in physical pixels.
struct VirtualScreen {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The picker window's inner size and its gap to the pointer.
inline constexpr std::int32_t kPickerWindowWidth = 123;
inline constexpr std::int32_t kPickerWindowHeight = 145;
inline constexpr std::int32_t kPickerWindowGap = 18;

// Where the picker window goes for a pointer at `cursor`: right of and below
// it, flipped to the left or above where it would cross the virtual screen's
// right or bottom edge, and kept inside the screen where it can be.
ScreenPoint picker_window_position(const VirtualScreen& screen, ScreenPoint cursor);

// A low-level mouse hook delays every mouse event of the desktop, so moves
// closer together than this are passed on without any work.
inline constexpr std::chrono::milliseconds kPickMoveInterval{40};

// The pick's start: the hook goes in only after this delay, so the click that
// started the pick is not taken as the pick itself; the start waits this long
// for the hook thread's report.
inline constexpr std::chrono::milliseconds kHookInstallDelay{200};
inline constexpr std::chrono::milliseconds kStartReportTimeout{1500};

// When the last pointer move was processed. Lock-free: the hook thread asks,
// the start forgets, neither ever waits for the other.
class MoveRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // True when a move at `now` is to be processed (and then remembered): the
  // first one after forget(), or one at least the interval after the last.
  bool admit(Clock::time_point now);
  void forget();

 private:
  static constexpr std::int64_t kNone = INT64_MIN;
  std::atomic<std::int64_t> last_{kNone};
};

// What the interface thread is asked to do for the pick.
enum class PickWork {
  move,      // sample at the point, emit "pick-move", place the window while the pick runs
  picked,    // sample at the point, emit "color-picked" when it could be read, hide the window
  canceled,  // emit "pick-canceled", hide the window
  hide,      // hide the window
};
struct PickerJob {
  PickWork work = PickWork::move;
  ScreenPoint point;
  bool operator==(const PickerJob&) const = default;
};

// The interface thread's side. post() is called from the hook thread inside
// the hook procedure: it must only queue the job and return.
class PickerHost {
 public:
  virtual ~PickerHost() = default;
  virtual void post(PickerJob job) = 0;
};

// What the interface thread carries out a job with: the screen, the picker
// window and the events to every window. Failures are the layer's to drop.
class PickerWindowOps {
 public:
  virtual ~PickerWindowOps() = default;
  virtual std::optional<std::string> sample_colour(ScreenPoint point) = 0;
  virtual VirtualScreen virtual_screen() = 0;
  // Moves the window "picker" (physical pixels) and shows it; nothing without one.
  virtual void place_window(ScreenPoint top_left) = 0;
  virtual void hide_window() = 0;
  virtual void emit_pick_move(ScreenPoint point, const std::string& colour) = 0;
  virtual void emit_color_picked(const std::string& colour) = 0;
  virtual void emit_pick_canceled() = 0;
};

// Runs one job on the interface thread; `picking` is whether a pick still runs.
void carry_out(const PickerJob& job, bool picking, PickerWindowOps& ops);

// The system side of the hook thread; the Win32 one in the Windows build.
class PickerSystem {
 public:
  virtual ~PickerSystem() = default;
  virtual std::optional<ScreenPoint> cursor_position() = 0;
  // Installs the desktop-wide low-level mouse hook for the calling thread:
  // that thread's id, or the system's error code.
  virtual std::expected<std::uint32_t, std::uint32_t> install_mouse_hook() = 0;
  // The calling thread's message loop until its quit message; then the hook goes.
  virtual void run_hook_loop() = 0;
  virtual void post_quit(std::uint32_t thread_id) = 0;
};

// The message codes a low-level mouse hook is called with.
enum MouseMessage : std::uint32_t {
  kMouseMove = 0x200,
  kLeftDown = 0x201,
  kLeftUp = 0x202,
  kLeftDoubleClick = 0x203,
  kRightDown = 0x204,
  kRightUp = 0x205,
};
enum class HookVerdict { pass_on, swallow };

enum class StartOutcome {
  started,          // the hook runs
  already_running,  // a pick was running: nothing done
  canceled,         // ended before the hook went in
  capture_failed,   // the hook could not be installed (error_code holds why)
  timed_out,        // no report in time
};
struct StartResult {
  StartOutcome outcome = StartOutcome::started;
  std::uint32_t error_code = 0;
};

// One process-wide picker. start() runs on a worker thread, cancel() on the
// interface thread, on_mouse_event() on the hook thread; no lock is shared.
class ColorPicker {
 public:
  ColorPicker(PickerSystem& system, PickerHost& host) : system_(system), host_(host) {}
  // Ends a pick and waits for its hook thread, which uses this object.
  ~ColorPicker();
  ColorPicker(const ColorPicker&) = delete;
  ColorPicker& operator=(const ColorPicker&) = delete;

  StartResult start(std::chrono::milliseconds install_delay = kHookInstallDelay,
                    std::chrono::milliseconds report_timeout = kStartReportTimeout);
  // Ends a running pick (no event) and has the window hidden; harmless when idle.
  void cancel();
  bool picking() const { return active_.load(); }
  // Nonzero while a hook thread runs its loop.
  std::uint32_t hook_thread_id() const { return hook_thread_id_.load(); }

  // The hook procedure's logic: what to pass on, what to post to the host.
  HookVerdict on_mouse_event(int code, std::uint32_t message, ScreenPoint point, MoveRateLimit::Clock::time_point now);

 private:
  void stop_hook();
  void hook_thread_body(std::uint64_t generation, std::chrono::milliseconds install_delay,
                        std::shared_ptr<void> report);

  PickerSystem& system_;
  PickerHost& host_;
  std::atomic<bool> active_{false};
  std::atomic<std::uint32_t> hook_thread_id_{0};
  MoveRateLimit last_move_;
  std::atomic<int> threads_{0};
  std::atomic<std::uint64_t> generation_{0};
  records::ThreadSet hook_threads_;  // last: its end comes before the fields its threads use
};

}  // namespace th::windows
