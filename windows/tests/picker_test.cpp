// The colour picker's portable half: magnifier maths, placement, the move rate limit and the start protocol.
#include "windows/picker.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace th::windows {
namespace {

using namespace std::chrono_literals;
using Clock = MoveRateLimit::Clock;

// Checks the colour picker without a desktop or a real mouse hook. The pure functions are compared
// with worked numbers, often from tables whose case name SCOPED_TRACE adds to a failure. The
// stateful tests run a ColorPicker over FakeSystem, whose loop turns on the picker's own hook
// thread until a quit is posted, and QueueHost, which collects the posted jobs. carry_out is
// tested apart from them, with RecordingOps. The fakes are declared before the picker because its
// destructor may still call the system while it waits for its threads.
TEST(Magnifier, SquareAroundThePointerStartsTenPixelsUpAndLeft) {
  EXPECT_EQ(magnifier_origin({100, 50}), (ScreenPoint{90, 40}));
  EXPECT_EQ(magnifier_origin({0, 3}), (ScreenPoint{-10, -7}));
  EXPECT_EQ(kMagnifierBytes, 1764u);
}

TEST(Magnifier, BitmapBytesBecomeRedGreenBlueOpaque) {
  std::vector<std::uint8_t> bitmap(kMagnifierBytes);
  for (std::size_t pixel = 0; pixel < kMagnifierPixels; ++pixel) {
    bitmap[pixel * 4] = 3;                                     // blue
    bitmap[pixel * 4 + 1] = 2;                                 // green
    // Red varies from pixel to pixel, modulo 256, so a shifted copy shows up. The centre is pixel
    // 10 * 21 + 10 = 220, which still fits in a byte.
    bitmap[pixel * 4 + 2] = static_cast<std::uint8_t>(pixel);  // red
    // The unused byte is 0 here, so the 255 checked below must have been set and not copied.
    bitmap[pixel * 4 + 3] = 0;
  }
  const auto image = magnifier_image_from_bitmap(bitmap);
  ASSERT_EQ(image.size(), kMagnifierBytes);
  // The pointer's pixel: row 10, column 10.
  const std::size_t centre = (10 * kMagnifierSide + 10) * 4;
  EXPECT_EQ(image[centre], 220);
  EXPECT_EQ(image[centre + 1], 2);
  EXPECT_EQ(image[centre + 2], 3);
  for (std::size_t at = 3; at < image.size(); at += 4) ASSERT_EQ(image[at], 255) << at;
}

TEST(Magnifier, UnreadableScreenGivesAllZeros) {
  // Nothing at all, one pixel short and one pixel over: each must be refused as a whole, not
  // converted in part.
  for (std::size_t size : {std::size_t{0}, kMagnifierBytes - 4, kMagnifierBytes + 4}) {
    // Filled with 7, so that any byte copied from the bitmap would break the all-zero result.
    std::vector<std::uint8_t> bitmap(size, 7);
    EXPECT_EQ(magnifier_image_from_bitmap(bitmap), std::vector<std::uint8_t>(kMagnifierBytes, 0)) << size;
  }
}

// Components are read from the lowest byte up: 0x030201 gives 01, 02, 03, hence "#010203". Each
// takes two digits, so the zeros stay.
TEST(ColourText, LowestByteIsRedAndLeadingZerosStay) {
  struct Case {
    const char* name;
    std::uint32_t pixel;
    std::optional<std::string> text;
  } cases[] = {
      {"pure red", 0x0000FF, "#ff0000"},
      {"pure blue", 0xFF0000, "#0000ff"},
      {"small components", 0x030201, "#010203"},
      {"top byte ignored", 0x02FFFFFF, "#ffffff"},
      {"invalid colour", kInvalidColour, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colour_text(c.pixel), c.text);
  }
}

// The window needs 123 + 18 = 141 pixels to the right and 145 + 18 = 163 below. At x = 1800 that
// reaches 1941, past 1920, so it flips to 1800 - 141 = 1659; at 1779 it ends exactly on 1920 and
// stays. On the 130-pixel screen the flip gives 20 - 141 = -121, which is clamped to 0. Where the
// screen is smaller than the window, the left and top edges win.
TEST(PickerPlacement, BesideThePointerFlippedAtTheEdgesAndClamped) {
  struct Case {
    const char* name;
    VirtualScreen screen;
    ScreenPoint cursor;
    ScreenPoint expected;
  } cases[] = {
      {"right and below", {0, 0, 1920, 1080}, {100, 100}, {118, 118}},
      {"flipped left near the right edge", {0, 0, 1920, 1080}, {1800, 100}, {1659, 118}},
      {"fits exactly on the right", {0, 0, 1920, 1080}, {1779, 100}, {1797, 118}},
      {"not flipped at 1700", {0, 0, 1920, 1080}, {1700, 100}, {1718, 118}},
      {"flipped above near the bottom", {0, 0, 1920, 1080}, {100, 1000}, {118, 837}},
      {"both flipped in the corner", {0, 0, 1920, 1080}, {1919, 1079}, {1778, 916}},
      {"monitor left of the primary", {-1280, 0, 3200, 1080}, {-1275, 5}, {-1257, 23}},
      {"flip past the left edge is clamped", {0, 0, 130, 1080}, {20, 100}, {0, 118}},
      {"screen narrower than the window", {0, 0, 100, 100}, {50, 50}, {0, 0}},
      {"screen offset and narrow", {-50, -40, 80, 90}, {0, 0}, {-50, -40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picker_window_position(c.screen, c.cursor), c.expected);
  }
}

TEST(MoveRateLimit, FirstMoveThenOnePerFortyMilliseconds) {
  MoveRateLimit limit;
  const Clock::time_point t0{std::chrono::seconds(1000)};
  EXPECT_TRUE(limit.admit(t0));
  EXPECT_FALSE(limit.admit(t0 + 10ms));
  EXPECT_FALSE(limit.admit(t0 + 39ms));
  EXPECT_TRUE(limit.admit(t0 + 40ms));
  // The interval runs from the last admitted move, at 40 ms, so 79 ms is one millisecond early.
  EXPECT_FALSE(limit.admit(t0 + 79ms));
  // A clock reading earlier than the last processed move is not processed.
  EXPECT_FALSE(limit.admit(t0));
  limit.forget();
  // Only 1 ms after the last admitted move: it passes solely because forget() cleared the memory.
  EXPECT_TRUE(limit.admit(t0 + 41ms));
}

// Refused moves must not renew the remembered time; if they did, a steady stream 10 ms apart would
// be admitted once and never again.
TEST(MoveRateLimit, MovesTenMillisecondsApart) {
  MoveRateLimit limit;
  const Clock::time_point t0{std::chrono::seconds(5)};
  int admitted = 0;
  for (int i = 0; i < 100; ++i) admitted += limit.admit(t0 + i * 10ms) ? 1 : 0;
  EXPECT_EQ(admitted, 25);  // one in every four: at 0, 40, 80, ... 960 ms
}

// Records what the interface thread is asked to do.
struct RecordingOps : PickerWindowOps {
  // What sample_colour answers; empty plays the unreadable pixel.
  std::optional<std::string> colour = "#102030";
  // Compared as a whole, so both the calls and their order count.
  std::vector<std::string> log;
  std::optional<std::string> sample_colour(ScreenPoint p) override {
    log.push_back("sample " + std::to_string(p.x) + "," + std::to_string(p.y));
    return colour;
  }
  // Leaves no entry in the log. The fixed size decides the placement expected in the move case.
  VirtualScreen virtual_screen() override { return {0, 0, 1920, 1080}; }
  void place_window(ScreenPoint p) override {
    log.push_back("place " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void hide_window() override { log.push_back("hide"); }
  void emit_pick_move(ScreenPoint p, const std::string& c) override {
    log.push_back("pick-move " + std::to_string(p.x) + "," + std::to_string(p.y) + " " + c);
  }
  void emit_color_picked(const std::string& c) override { log.push_back("color-picked " + c); }
  void emit_pick_canceled() override { log.push_back("pick-canceled"); }
};

// A move at 1800,10 is placed at 1800 - 141 = 1659 and 10 + 18 = 28. An unreadable pixel drops a
// move entirely, but a pick still hides the window, which would otherwise stay open after the pick
// has ended.
TEST(PickerJobs, EachJobsWorkOnTheInterfaceThread) {
  using Log = std::vector<std::string>;
  struct Case {
    const char* name;
    PickerJob job;
    bool picking;
    std::optional<std::string> colour;
    Log expected;
  } cases[] = {
      {"move while picking",
       {PickWork::move, {1800, 10}},
       true,
       "#102030",
       {"sample 1800,10", "pick-move 1800,10 #102030", "place 1659,28"}},
      {"move after the pick ended is not placed",
       {PickWork::move, {5, 6}},
       false,
       "#102030",
       {"sample 5,6", "pick-move 5,6 #102030"}},
      {"unreadable pixel on a move", {PickWork::move, {5, 6}}, true, std::nullopt, {"sample 5,6"}},
      {"left release", {PickWork::picked, {7, 8}}, false, "#ff0000", {"sample 7,8", "color-picked #ff0000", "hide"}},
      {"left release on an unreadable pixel", {PickWork::picked, {7, 8}}, false, std::nullopt, {"sample 7,8", "hide"}},
      {"right release", {PickWork::canceled, {7, 8}}, false, "#ff0000", {"pick-canceled", "hide"}},
      {"cancel", {PickWork::hide, {}}, false, "#ff0000", {"hide"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingOps ops;
    ops.colour = c.colour;
    carry_out(c.job, c.picking, ops);
    EXPECT_EQ(ops.log, c.expected);
  }
}

// The system side, absent here: a hook "installed" on the calling thread
// whose loop waits for a posted quit.
struct FakeSystem : PickerSystem {
  // Becomes the first move job of a start; tests reset it to keep that job out of the queue.
  std::optional<ScreenPoint> cursor = ScreenPoint{40, 50};
  // When set, installing fails with this code and is not counted in installs.
  std::optional<std::uint32_t> install_error;
  std::atomic<int> installs{0};
  // One flag for every loop run on this fake, so a test must let an old loop see it before the
  // next install clears it.
  std::atomic<bool> quit{false};
  std::atomic<std::uint32_t> quits_posted{0};

  std::optional<ScreenPoint> cursor_position() override { return cursor; }
  std::expected<std::uint32_t, std::uint32_t> install_mouse_hook() override {
    if (install_error) return std::unexpected(*install_error);
    ++installs;
    // Cleared before the id is handed out, so a quit sent with the returned id is not wiped by
    // this line.
    quit = false;
    // Must not be 0, which ColorPicker reads as "no hook thread". post_quit counts and obeys this
    // id alone.
    return 4242u;
  }
  void run_hook_loop() override {
    while (!quit.load()) std::this_thread::sleep_for(1ms);
  }
  void post_quit(std::uint32_t thread) override {
    if (thread == 4242u) {
      ++quits_posted;
      quit = true;
    }
  }
};

struct QueueHost : PickerHost {
  // Jobs can arrive from a cancelling thread while the test thread is inside start(), so every
  // access takes the lock.
  std::mutex mutex;
  std::deque<PickerJob> jobs;
  void post(PickerJob job) override {
    std::lock_guard lock(mutex);
    jobs.push_back(job);
  }
  // Empties the queue as well, so each check sees only the jobs posted since the one before.
  std::vector<PickerJob> taken() {
    std::lock_guard lock(mutex);
    std::vector<PickerJob> out(jobs.begin(), jobs.end());
    jobs.clear();
    return out;
  }
};

// Polls the thread id, because picking() turns false at once on a cancel while the loop may still
// run. The bound of 2000 rounds turns a stuck loop into a failed check instead of a hang.
void wait_until_idle(const ColorPicker& picker) {
  for (int i = 0; i < 2000 && picker.hook_thread_id() != 0; ++i) std::this_thread::sleep_for(1ms);
}

TEST(ColorPickerStart, StartsTheHookAfterTheFirstMoveAtTheCursor) {
  FakeSystem system;
  QueueHost host;
  ColorPicker picker(system, host);
  const StartResult result = picker.start(1ms);
  EXPECT_EQ(result.outcome, StartOutcome::started);
  EXPECT_TRUE(picker.picking());
  // Can be read straight after start(): the hook thread stores its id before it reports.
  EXPECT_EQ(picker.hook_thread_id(), 4242u);
  EXPECT_EQ(host.taken(), (std::vector<PickerJob>{{PickWork::move, {40, 50}}}));

  // A second start while one runs does nothing.
  EXPECT_EQ(picker.start(1ms).outcome, StartOutcome::already_running);
  EXPECT_EQ(system.installs.load(), 1);
  // The second start returns before it would post the move at the cursor.
  EXPECT_TRUE(host.taken().empty());

  // Cancel: no event, the window is hidden, the loop told to quit.
  picker.cancel();
  EXPECT_FALSE(picker.picking());
  EXPECT_EQ(host.taken(), (std::vector<PickerJob>{{PickWork::hide, {}}}));
  wait_until_idle(picker);
  EXPECT_EQ(picker.hook_thread_id(), 0u);
  // One quit, from cancel() itself; the hook thread posts its own only when the pick ended before
  // its report.
  EXPECT_EQ(system.quits_posted.load(), 1u);
}

TEST(ColorPickerStart, WithoutACursorNoFirstMove) {
  FakeSystem system;
  system.cursor.reset();
  QueueHost host;
  ColorPicker picker(system, host);
  EXPECT_EQ(picker.start(1ms).outcome, StartOutcome::started);
  // A missing cursor position costs the first move only; the hook is installed all the same.
  EXPECT_TRUE(host.taken().empty());
}

TEST(ColorPickerStart, CancelDuringTheDelayEndsTheStart) {
  FakeSystem system;
  QueueHost host;
  ColorPicker picker(system, host);
  // The cancel needs its own thread, since start() blocks until the hook thread reports.
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    picker.cancel();
  });
  // The cancel comes at about 20 ms, when no thread id is known and no quit can be posted. The
  // hook thread finds the flag cleared after its 200 ms and reports canceled, well inside the
  // default time-out.
  const StartResult result = picker.start(200ms);
  canceller.join();
  EXPECT_EQ(result.outcome, StartOutcome::canceled);
  EXPECT_EQ(system.installs.load(), 0);
  EXPECT_FALSE(picker.picking());
}

TEST(ColorPickerStart, HookFailureCarriesTheSystemCode) {
  FakeSystem system;
  system.install_error = 1428;
  QueueHost host;
  ColorPicker picker(system, host);
  const StartResult result = picker.start(1ms);
  EXPECT_EQ(result.outcome, StartOutcome::capture_failed);
  // The code must come through unchanged from the system's error to the result.
  EXPECT_EQ(result.error_code, 1428u);
  EXPECT_FALSE(picker.picking());
}

TEST(ColorPickerStart, NoReportInTimeClearsThePickAndTheLateHookQuits) {
  FakeSystem system;
  QueueHost host;
  ColorPicker picker(system, host);
  // The wait of 20 ms runs out long before the delay of 150 ms. The thread's late report is
  // harmless, because it shares ownership of the promise.
  const StartResult result = picker.start(/*install_delay=*/150ms, /*report_timeout=*/20ms);
  EXPECT_EQ(result.outcome, StartOutcome::timed_out);
  EXPECT_FALSE(picker.picking());
  // The thread wakes after the delay, sees the pick over and installs nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(system.installs.load(), 0);
}

// The old thread may finish after the second start has set the flag again. It clears the flag only
// if the generation is still its own: here it holds 1 and finds 2.
TEST(ColorPickerStart, ANewPickRightAfterACancelIsNotEndedByTheOldThread) {
  FakeSystem system;
  QueueHost host;
  ColorPicker picker(system, host);
  ASSERT_EQ(picker.start(1ms).outcome, StartOutcome::started);
  picker.cancel();
  // The 30 ms delay also lets the old loop, which polls every millisecond, see its quit before the
  // new install clears the fake's flag.
  ASSERT_EQ(picker.start(30ms).outcome, StartOutcome::started);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(picker.picking());
  picker.cancel();
}

TEST(ColorPickerHook, WhatIsPassedOnSwallowedAndPosted) {
  const Clock::time_point t0{std::chrono::seconds(77)};
  // The double click lies within the accepted message range and falls to the default branch; the
  // wheel's 0x20A lies above it and is turned away earlier, as is a negative code. A press is
  // swallowed without ending the pick, since the release decides.
  struct Case {
    const char* name;
    int code;
    std::uint32_t message;
    HookVerdict verdict;
    std::vector<PickerJob> jobs;
    bool picking_after;
  } cases[] = {
      {"move", 0, kMouseMove, HookVerdict::pass_on, {{PickWork::move, {3, 4}}}, true},
      {"left press", 0, kLeftDown, HookVerdict::swallow, {}, true},
      {"right press", 0, kRightDown, HookVerdict::swallow, {}, true},
      {"left release picks", 0, kLeftUp, HookVerdict::swallow, {{PickWork::picked, {3, 4}}}, false},
      {"right release cancels", 0, kRightUp, HookVerdict::swallow, {{PickWork::canceled, {3, 4}}}, false},
      {"double click passes", 0, kLeftDoubleClick, HookVerdict::pass_on, {}, true},
      {"wheel passes", 0, 0x20A, HookVerdict::pass_on, {}, true},
      {"negative code passes", -1, kLeftDown, HookVerdict::pass_on, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    QueueHost host;
    ColorPicker picker(system, host);
    // Reset before the start, so the queue holds only what the event itself posts.
    system.cursor.reset();
    ASSERT_EQ(picker.start(1ms).outcome, StartOutcome::started);
    // Called straight from the test thread, with no real hook behind it. The move is admitted
    // because the start forgot any earlier one.
    EXPECT_EQ(picker.on_mouse_event(c.code, c.message, {3, 4}, t0), c.verdict);
    EXPECT_EQ(host.taken(), c.jobs);
    EXPECT_EQ(picker.picking(), c.picking_after);
    picker.cancel();
  }
}

TEST(ColorPickerHook, EverythingPassesWhenNoPickRuns) {
  FakeSystem system;
  QueueHost host;
  ColorPicker picker(system, host);
  // The six codes are consecutive. Even presses and releases must pass, or clicks would be lost to
  // the desktop while no pick runs.
  for (std::uint32_t message = kMouseMove; message <= kRightUp; ++message) {
    EXPECT_EQ(picker.on_mouse_event(0, message, {1, 1}, Clock::now()), HookVerdict::pass_on);
  }
  EXPECT_TRUE(host.taken().empty());
}

TEST(ColorPickerHook, MovesAreRateLimitedAndTheFirstAfterAStartAlwaysCounts) {
  FakeSystem system;
  system.cursor.reset();
  QueueHost host;
  ColorPicker picker(system, host);
  const Clock::time_point t0{std::chrono::seconds(9)};
  ASSERT_EQ(picker.start(1ms).outcome, StartOutcome::started);
  // The move at 90 ms is refused, being only 10 ms after the one at 80.
  for (int i = 0; i < 10; ++i) picker.on_mouse_event(0, kMouseMove, {i, i}, t0 + i * 10ms);
  EXPECT_EQ(host.taken().size(), 3u);  // at 0, 40 and 80 ms
  picker.cancel();
  // Without this wait the next install could clear the shared quit flag before the old loop had
  // seen it, and that loop would run on.
  wait_until_idle(picker);
  ASSERT_EQ(picker.start(1ms).outcome, StartOutcome::started);
  // Discards the hide job left by the cancel.
  host.taken();
  // Only 5 ms after the last admitted move at 80 ms, so it counts only because start() made the
  // limit forget.
  picker.on_mouse_event(0, kMouseMove, {1, 1}, t0 + 85ms);
  EXPECT_EQ(host.taken().size(), 1u);
  picker.cancel();
}

}  // namespace
}  // namespace th::windows
