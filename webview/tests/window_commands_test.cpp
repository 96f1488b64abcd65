// Deep links, the tray's handlers and the main window's operations, over the headless layer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "state/messages.hpp"
#include "webview/headless_web_view.hpp"
#include "webview/window_commands.hpp"

namespace th::webview {
namespace {

using namespace std::chrono_literals;

// The accepted rows fix what the parser leaves alone: %20 is not decoded and "#frag" stays in the
// code. They also show that an empty code is passed over, so "code=&code=Z" gives Z, and that
// slashes around "join" do not count while its letter case does.
TEST(DeepLink, ParsesInvitationCodes) {
  struct Case {
    const char* url;
    std::optional<std::string> code;
  } cases[] = {
      // accepted
      {"tallyhour://join?code=ABC123", "ABC123"},
      {"tallyhour:///join/?x=1&code=%20Q1%20", "%20Q1%20"},
      {"tallyhour://join?code=&code=Z", "Z"},
      {"tallyhour://join?code=A#frag", "A#frag"},
      {"tallyhour://join?code= \tB \t", "B"},
      {"tallyhour://join//?code=C", "C"},
      // refused
      {"tallyhour://join/extra?code=A", std::nullopt},
      {"tallyhour://JOIN?code=A", std::nullopt},
      {"tallyhour://join", std::nullopt},
      {"tallyhour://join?code=", std::nullopt},
      {"tallyhour://join?code=   ", std::nullopt},
      {"tallyhour://join?Code=A", std::nullopt},
      {"tallyhour://", std::nullopt},
      {"tallyhour:/join?code=A", std::nullopt},
      {"TALLYHOUR://join?code=A", std::nullopt},  // parse alone compares bytes
      {"https://join?code=A", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Both sides are optionals, so a refused link must give no value at all; an empty string would
    // fail the row.
    EXPECT_EQ(parse_deep_link(c.url), c.code);
  }
}

TEST(DeepLink, NormalisingLowersTheSchemeOnly) {
  EXPECT_EQ(normalize_url("TALLYHOUR://join?code=A"), "tallyhour://join?code=A");
  // Only the text before the first colon is lowered. "Join" keeps its capital here, so
  // parse_deep_link would still refuse this link afterwards.
  EXPECT_EQ(normalize_url("  TallyHour://Join?code=Ab\n"), "tallyhour://Join?code=Ab");
  EXPECT_EQ(normalize_url("no scheme"), std::nullopt);
  // A scheme has to begin with a letter, and the next row has a colon with no scheme before it.
  EXPECT_EQ(normalize_url("1abc://x"), std::nullopt);
  EXPECT_EQ(normalize_url(":x"), std::nullopt);
}

TEST(DeepLink, EveryAcceptedLinkOfAnEventGivesItsCode) {
  // The second and fourth links are well-formed URLs that carry no invitation, so they add no code
  // and do not spoil the list. The third is accepted only because normalising runs before parsing.
  const json::Value payload = {"tallyhour://join?code=ONE", "https://example.invalid/", "TALLYHOUR://join?code=TWO",
                               "tallyhour://join"};
  EXPECT_EQ(deep_link_codes(payload), (std::vector<std::string>{"ONE", "TWO"}));

  // A payload that is not a list of URL texts is dropped whole.
  for (const json::Value& bad :
       {json::Value("tallyhour://join?code=A"), json::Value{{"url", "x"}}, json::Value{"tallyhour://join?code=A", 5},
        json::Value{"tallyhour://join?code=A", "??"}}) {
    SCOPED_TRACE(json::write(bad));
    // The last two payloads each hold a valid link beside a bad element, the number 5 or a text
    // without a colon. An empty result shows that the valid link is not kept on its own.
    EXPECT_TRUE(deep_link_codes(bad).empty());
  }
}

TEST(DeepLink, StartArgumentsOfTheScheme) {
  const ui::AppContext context = ui::build_app_context();
  const std::vector<std::string> args = {"--verbose", "tallyhour://join?code=A", "TallyHour:x", "tallyhourx://y",
                                         "/tmp/tallyhour:z"};
  EXPECT_EQ(json::write(deep_links_in_args(context, args)), R"(["tallyhour://join?code=A","TallyHour:x"])");
}

// The headless layer running its loop on a thread of its own.
class HeadlessLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // run() blocks until the loop ends, so it needs a thread of its own while the test body acts
    // as another caller.
    loop_ = std::thread([this] { (void)web_view_.run(context_, ui::embedded_assets()); });
    ASSERT_TRUE(web_view_.wait_until_running(5s));
  }
  void TearDown() override {
    // The exit has to come before the join, which would otherwise wait for a loop that nobody
    // ends.
    web_view_.exit(0);
    loop_.join();
  }
  // Declared before the web view so that it is destroyed after it: run() stores a pointer to this
  // context, not a copy.
  ui::AppContext context_ = ui::build_app_context();
  HeadlessWebView web_view_;
  std::thread loop_;
};

TEST_F(HeadlessLoop, ToggleShowsHiddenOrMinimisedWindowsAndHidesOthers) {
  struct Case {
    const char* name;
    bool visible;
    bool minimized;
    bool visible_after;
  } cases[] = {
      {"visible, minimised", true, true, true},
      {"visible", true, false, false},
      {"hidden", false, false, true},
      {"hidden, minimised", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row sets both visibility and the minimised flag, because the window carries over the
    // state the previous row left.
    ASSERT_TRUE(web_view_.apply("main", c.visible ? WindowAction::show : WindowAction::hide).has_value());
    web_view_.set_minimized("main", c.minimized);
    toggle_main_window(web_view_);
    const WindowState state = web_view_.window_state("main").value();
    EXPECT_EQ(state.visible, c.visible_after);
    // Focus and the minimised flag are checked only where the window is shown, since the hiding
    // branch applies nothing but the hide.
    if (c.visible_after) {
      EXPECT_FALSE(state.minimized);
      EXPECT_TRUE(state.focused);
    }
  }
}

TEST_F(HeadlessLoop, TrayShowsOnALeftDoubleClickAndTheShowItem) {
  struct Case {
    const char* name;
    TrayEvent event;
    bool shows;
  } cases[] = {
      {"left double click", {TrayEventKind::double_click, MouseButton::left, true}, true},
      {"left click", {TrayEventKind::click, MouseButton::left, true}, false},
      {"right double click", {TrayEventKind::double_click, MouseButton::right, true}, false},
      {"pointer enters", {TrayEventKind::enter, MouseButton::left, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hiding first means that a visible window afterwards can only come from the handler.
    ASSERT_TRUE(web_view_.apply("main", WindowAction::hide).has_value());
    handle_tray_click(web_view_, c.event);
    EXPECT_EQ(web_view_.window_state("main").value().visible, c.shows);
  }
  std::atomic<bool> quit{false};
  ASSERT_TRUE(web_view_.apply("main", WindowAction::hide).has_value());
  // The empty function stands for no exit clean-up. An id that is not known must change neither
  // the window nor the flag.
  handle_menu_event(web_view_, "unknown", quit, {});
  EXPECT_FALSE(web_view_.window_state("main").value().visible);
  handle_menu_event(web_view_, "show", quit, {});
  EXPECT_TRUE(web_view_.window_state("main").value().visible);
  EXPECT_FALSE(quit.load());
}

TEST(HeadlessQuit, TheQuitItemSetsTheFlagAndTheCloseHandlingSeesIt) {
  const ui::AppContext context = ui::build_app_context();
  HeadlessWebView web_view;
  std::atomic<bool> quit{false};
  std::vector<bool> seen_by_close;
  LoopHooks hooks;
  // Records the flag as it stood at each close request, then decides as a program would that stays
  // in the tray until it is told to quit.
  hooks.close = [&](std::string_view) {
    seen_by_close.push_back(quit.load());
    return quit.load() ? CloseDecision::close : CloseDecision::hide;
  };
  // value_or(-1) turns a failed run into a number that cannot equal the expected exit code 0.
  std::thread loop([&] { EXPECT_EQ(web_view.run(context, ui::embedded_assets(), hooks).value_or(-1), 0); });
  ASSERT_TRUE(web_view.wait_until_running(5s));
  web_view.request_close("main");
  web_view.invoke("main", "plugin:app|version", json::Value::object());  // a round trip: the close has run
  // The hide decision keeps the window in existence, merely invisible, unlike the close at the end
  // of the test.
  EXPECT_TRUE(web_view.has_window("main"));
  EXPECT_FALSE(web_view.window_state("main").value().visible);
  // The item sets the flag and then calls exit, which raises a second close request. The hook
  // therefore sees true and lets the window close.
  handle_menu_event(web_view, "quit", quit, {});
  loop.join();
  EXPECT_TRUE(quit.load());
  // One entry comes from request_close and one from the quit item. The loop's thread wrote the
  // vector, and the join above makes it readable here without a lock.
  EXPECT_EQ(seen_by_close, (std::vector<bool>{false, true}));
  EXPECT_FALSE(web_view.has_window("main"));
}

TEST(FocusMainWindow, WithoutTheWindowNothingHappens) {
  HeadlessWebView web_view;  // not running: no window exists
  // Both calls find no window labelled "main" and return before they apply an action.
  show_main_window(web_view);
  toggle_main_window(web_view);
  EXPECT_FALSE(web_view.has_window("main"));
}

TEST(ReadFileBytes, WholeFilesAndOsErrors) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("th_read_bytes_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"three bytes", std::string("\x01\x02\xff", 3)}, {"large", std::string(200000, 'x')}};
  // An empty file must give a value with no bytes, not an error. The three-byte row holds 0xff,
  // which is not valid UTF-8, so it would show any treatment of the content as text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder / c.name;
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before it is read.
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto bytes = read_file_bytes(path.string());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes);
  }
  auto missing = read_file_bytes((folder / "missing").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), state::tr("error.not_found"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace th::webview
