// The colour picker's portable half: maths, rate limit, the start protocol and the hook's decisions.
#include "windows/picker.hpp"

#include <algorithm>
#include <future>
#include <thread>

namespace th::windows {

ScreenPoint magnifier_origin(ScreenPoint centre) { return {centre.x - kMagnifierRadius, centre.y - kMagnifierRadius}; }

std::vector<std::uint8_t> magnifier_image_from_bitmap(std::span<const std::uint8_t> bitmap) {
  std::vector<std::uint8_t> image(kMagnifierBytes, 0);
  if (bitmap.size() != kMagnifierBytes) return image;
  for (std::size_t pixel = 0; pixel < kMagnifierPixels; ++pixel) {
    const std::size_t at = pixel * 4;
    image[at] = bitmap[at + 2];
    image[at + 1] = bitmap[at + 1];
    image[at + 2] = bitmap[at];
    image[at + 3] = 255;
  }
  return image;
}

std::optional<std::string> colour_text(std::uint32_t pixel) {
  if (pixel == kInvalidColour) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "#";
  for (int shift : {0, 8, 16}) {
    const unsigned component = (pixel >> shift) & 0xFFu;
    text += kDigits[component >> 4];
    text += kDigits[component & 0xFu];
  }
  return text;
}

ScreenPoint picker_window_position(const VirtualScreen& screen, ScreenPoint cursor) {
  // 64-bit sums: a pointer near the 32-bit edge must not wrap into the far side.
  const std::int64_t left = screen.left, top = screen.top;
  const std::int64_t right = left + screen.width, bottom = top + screen.height;
  const std::int64_t flip_x = kPickerWindowWidth + kPickerWindowGap;
  const std::int64_t flip_y = kPickerWindowHeight + kPickerWindowGap;
  std::int64_t x = cursor.x + flip_x <= right ? std::int64_t{cursor.x} + kPickerWindowGap : cursor.x - flip_x;
  std::int64_t y = cursor.y + flip_y <= bottom ? std::int64_t{cursor.y} + kPickerWindowGap : cursor.y - flip_y;
  x = std::clamp(x, left, std::max(left, right - kPickerWindowWidth));
  y = std::clamp(y, top, std::max(top, bottom - kPickerWindowHeight));
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

bool MoveRateLimit::admit(Clock::time_point now) {
  const std::int64_t at = now.time_since_epoch().count();
  const std::int64_t interval = std::chrono::duration_cast<Clock::duration>(kPickMoveInterval).count();
  std::int64_t last = last_.load();
  // A clock reading earlier than the last one is not admitted either.
  if (last != kNone && (at < last || at - last < interval)) return false;
  return last_.compare_exchange_strong(last, at);
}

void MoveRateLimit::forget() { last_.store(kNone); }

void carry_out(const PickerJob& job, bool picking, PickerWindowOps& ops) {
  switch (job.work) {
    case PickWork::move:
      if (auto colour = ops.sample_colour(job.point)) {
        ops.emit_pick_move(job.point, *colour);
        if (picking) ops.place_window(picker_window_position(ops.virtual_screen(), job.point));
      }
      return;
    case PickWork::picked:
      if (auto colour = ops.sample_colour(job.point)) ops.emit_color_picked(*colour);
      ops.hide_window();
      return;
    case PickWork::canceled:
      ops.emit_pick_canceled();
      ops.hide_window();
      return;
    case PickWork::hide: ops.hide_window(); return;
  }
}

namespace {
using Report = std::promise<StartResult>;
}  // namespace

ColorPicker::~ColorPicker() {
  stop_hook();
  // A hook thread may install its hook after a stop: it is stopped again until none runs.
  while (threads_.load() != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop_hook();
  }
  hook_threads_.join_all();
}

StartResult ColorPicker::start(std::chrono::milliseconds install_delay, std::chrono::milliseconds report_timeout) {
  if (active_.exchange(true)) return {StartOutcome::already_running};
  last_move_.forget();
  if (auto cursor = system_.cursor_position()) host_.post({PickWork::move, *cursor});

  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  auto report = std::make_shared<Report>();
  std::future<StartResult> answer = report->get_future();
  const auto deadline = std::chrono::steady_clock::now() + report_timeout;
  threads_.fetch_add(1);
  try {
    hook_threads_.start("th-pick-hook", [this, generation, install_delay, handle = std::shared_ptr<void>(report)] {
      hook_thread_body(generation, install_delay, handle);
    });
  } catch (...) {
    threads_.fetch_sub(1);
    active_.store(false);
    return {StartOutcome::timed_out};
  }
  if (answer.wait_until(deadline) == std::future_status::ready) {
    try {
      return answer.get();
    } catch (...) {
      // The thread ended without a report: the same as none in time.
    }
  }
  // A thread that still runs sees the flag cleared once its hook is in, and quits.
  active_.store(false);
  return {StartOutcome::timed_out};
}

void ColorPicker::hook_thread_body(std::uint64_t generation, std::chrono::milliseconds install_delay,
                                   std::shared_ptr<void> report_handle) {
  auto& report = *static_cast<Report*>(report_handle.get());
  struct Leave {
    std::atomic<int>& threads;
    ~Leave() { threads.fetch_sub(1); }
  } leave{threads_};
  std::uint32_t own_thread = 0;
  try {
    std::this_thread::sleep_for(install_delay);
    if (!active_.load()) {
      report.set_value({StartOutcome::canceled});
      return;
    }
    auto installed = system_.install_mouse_hook();
    if (!installed) {
      active_.store(false);
      report.set_value({StartOutcome::capture_failed, installed.error()});
      return;
    }
    own_thread = *installed;
    hook_thread_id_.store(own_thread);
    // A cancel or a time-out between the check above and here found no
    // thread to stop: end the loop at once rather than keep a hook nobody needs.
    if (!active_.load()) {
      system_.post_quit(*installed);
      report.set_value({StartOutcome::canceled});
    } else {
      report.set_value({StartOutcome::started});
    }
    system_.run_hook_loop();
  } catch (...) {
    // A report nobody waits for any more is dropped; a missing one reads as a time-out.
  }
  // The loop ended. Only this pick's flag is cleared: a new pick may already
  // have begun once a stop cleared it, and it is not this thread's to end.
  if (own_thread != 0) hook_thread_id_.compare_exchange_strong(own_thread, 0);
  if (generation_.load() == generation) active_.store(false);
}

void ColorPicker::stop_hook() {
  active_.store(false);
  if (const std::uint32_t thread = hook_thread_id_.load(); thread != 0) system_.post_quit(thread);
}

void ColorPicker::cancel() {
  stop_hook();
  host_.post({PickWork::hide, {}});
}

HookVerdict ColorPicker::on_mouse_event(int code, std::uint32_t message, ScreenPoint point,
                                        MoveRateLimit::Clock::time_point now) {
  if (code < 0 || !active_.load() || message < kMouseMove || message > kRightUp) return HookVerdict::pass_on;
  switch (message) {
    case kMouseMove:
      if (last_move_.admit(now)) host_.post({PickWork::move, point});
      return HookVerdict::pass_on;
    case kLeftDown:
    case kRightDown: return HookVerdict::swallow;
    case kLeftUp:
      stop_hook();
      host_.post({PickWork::picked, point});
      return HookVerdict::swallow;
    case kRightUp:
      stop_hook();
      host_.post({PickWork::canceled, point});
      return HookVerdict::swallow;
    default: return HookVerdict::pass_on;
  }
}

}  // namespace th::windows
