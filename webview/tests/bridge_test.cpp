// The bridge shared by the platforms: page requests, messages to the page, one answer per call, routing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support/version.hpp"
#include "webview/detail/bridge.hpp"
#include "webview/headless_web_view.hpp"
#include "webview/tests/stand_in_dispatcher.hpp"

namespace th::webview {
namespace {

using namespace std::chrono_literals;

// Checks the bridge in two layers: first the functions that read page requests, build messages for
// the page and guard the single answer, then whole calls through a HeadlessWebView. For the second
// layer the Routing fixture runs the loop on its own thread, and answer_text calls invoke from the
// test thread and waits. Each test gets a fresh fixture, but within a test the window state
// carries over from call to call, so the order of the calls matters.
TEST(PageRequest, ReadsCallsAndTheirChannels) {
  auto request = detail::parse_page_request(
      R"({"id":7,"cmd":"import_toggl_csv","args":{"path":"/x.csv","onProgress":{"__channel":3},"other":{"__channel":"4"},"deep":{"__channel":5,"x":1}}})");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->id, 7u);
  EXPECT_EQ(request->command, "import_toggl_csv");
  // Only "onProgress" is a channel: the id of "other" is a string, and "deep" has a second member
  // beside its id.
  ASSERT_EQ(request->channels.size(), 1u);
  EXPECT_EQ(request->channels[0], (std::pair<std::string, std::int64_t>("onProgress", 3)));
  EXPECT_EQ(request->args["path"], "/x.csv");

  // A request needs to be an object with a non-negative id and a text command, and its args may
  // not be an array.
  for (const char* bad : {"", "[]", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":1})",
                          R"({"id":1,"cmd":"x","args":[1]})", R"({"id":1,"cmd":5})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(detail::parse_page_request(bad).has_value());
  }
  // Null args are accepted and read as an object, so commands can look up members without a check
  // of their own.
  auto without_args = detail::parse_page_request(R"({"id":1,"cmd":"x","args":null})");
  ASSERT_TRUE(without_args.has_value());
  EXPECT_TRUE(without_args->args.is_object());
}

// An answer's value is already JSON text and goes in unquoted, while an error is plain text and
// gets its quotes escaped.
TEST(PageMessages, AnswersChannelsAndEvents) {
  EXPECT_EQ(detail::answer_message(3, Answer(std::string(R"({"a":1})"))), R"({"kind":"answer","id":3,"ok":true,"value":{"a":1}})");
  // An empty answer would leave a gap in the JSON, so it is sent as null.
  EXPECT_EQ(detail::answer_message(3, Answer(std::string())), R"({"kind":"answer","id":3,"ok":true,"value":null})");
  EXPECT_EQ(detail::answer_message(4, Answer(std::unexpected(std::string("bad \"x\"")))),
            R"({"kind":"answer","id":4,"ok":false,"error":"bad \"x\""})");
  EXPECT_EQ(detail::channel_message(-2, R"({"processed":1})"), R"({"kind":"channel","id":-2,"message":{"processed":1}})");
  EXPECT_EQ(detail::event_message("single-instance", json::Value("Tallyhour is already running")),
            R"({"kind":"event","event":"single-instance","payload":"Tallyhour is already running"})");
}

TEST(OnceResponder, AnswersOnceAndAnswersWhenDropped) {
  std::vector<Answer> delivered;
  {
    Responder respond = detail::once_responder([&](Answer answer) { delivered.push_back(std::move(answer)); });
    // Copies share one state: after the first answer the second, given through the copy, is
    // ignored.
    Responder copy = respond;
    respond(std::string("1"));
    copy(std::string("2"));
  }
  // The block has destroyed both responders by now, so one entry also shows that dropping an
  // answered responder adds nothing.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].value(), "1");
  delivered.clear();
  { Responder dropped = detail::once_responder([&](Answer answer) { delivered.push_back(std::move(answer)); }); }
  // The only responder was dropped unanswered, and its destruction delivered the error.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].error(), detail::kUnansweredText);
}

// The member order counts: stand_in_ is initialised from web_view_, so web_view_ must be declared
// before it. loop_ has to be joined in TearDown, because destroying a joinable std::thread ends
// the process.
class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the loop thread starts, so no call meets a missing dispatcher. Two commands are
    // caught here to test the bridge itself: an exception must turn into an error answer, and a
    // command that claims the call but never responds must still be answered.
    web_view_.set_dispatcher([this](Call& call) -> bool {
      if (call.command == "throws") throw std::runtime_error("body failed");
      if (call.command == "forgets") return true;  // drops the responder unanswered
      return stand_in_(call);
    });
    loop_ = std::thread([this] { (void)web_view_.run(context_, ui::embedded_assets()); });
    // Without this wait the first invoke could come too early and get "the program is not
    // running".
    ASSERT_TRUE(web_view_.wait_until_running(5s));
  }
  // exit only queues the closing of the windows; join waits until the loop has done it and
  // returned.
  void TearDown() override {
    web_view_.exit(0);
    loop_.join();
  }
  // Puts outcome and text into one string, so a table row can expect a success or a refusal in a
  // single comparison.
  std::string answer_text(std::string_view window, std::string_view command, const json::Value& args = json::Value::object()) {
    auto invoked = web_view_.invoke(window, command, args, 5s);
    return invoked.answer ? "ok " + *invoked.answer : "error " + invoked.answer.error();
  }
  ui::AppContext context_ = ui::build_app_context();
  HeadlessWebView web_view_;
  Dispatcher stand_in_ = make_stand_in_dispatcher(web_view_);
  std::thread loop_;
};

// Plugin commands are checked against what the calling window may use, so "show" is refused for
// "settings" and "close" for "main". The refusals differ in wording for an unknown command, one
// not allowed on the window and one the platform lacks.
TEST_F(Routing, ProgramCommandsShellCommandsAndRefusals) {
  struct Case {
    const char* window;
    const char* command;
    std::string answer;
  } cases[] = {
      {"main", "app_version", "ok " + th::test_support::version_json()},
      {"picker", "app_version", "ok " + th::test_support::version_json()},  // the program's own commands need no entry
      {"main", "cleanup_keychain_orphans", "error Command cleanup_keychain_orphans not found"},
      {"main", "throws", "error body failed"},
      {"main", "forgets", "error the command ended without an answer"},
      {"main", "plugin:app|version", "ok " + th::test_support::version_json()},
      {"main", "plugin:window|title", "ok \"Tallyhour\""},
      {"main", "plugin:window|inner_size", "ok {\"height\":720,\"width\":1024}"},
      {"main", "plugin:window|close", "error plugin:window|close not allowed on window \"main\""},
      {"main", "plugin:window|minimize", "error plugin:window|minimize not allowed on window \"main\""},
      {"settings", "plugin:window|show", "error plugin:window|show not allowed on window \"settings\""},
      {"main", "plugin:tray|new", "error plugin:tray|new is not available on this platform"},
      {"main", "plugin:deep-link|get_current", "ok null"},
      {"main", "plugin:notification|request_permission", "ok \"granted\""},
      {"main", "plugin:global-shortcut|is_registered", "ok false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.window);
    EXPECT_EQ(answer_text(c.window, c.command), c.answer);
  }
}

TEST_F(Routing, StoodInProbesAnswerTheirValuesUntilGivenBack) {
  const std::string before = answer_text("main", "idle_seconds");
  ASSERT_TRUE(web_view_.stand_in_probe("idle_seconds", "600"));
  ASSERT_TRUE(web_view_.stand_in_probe("match_active_rule", R"({"task":"Code"})"));
  EXPECT_EQ(answer_text("main", "idle_seconds"), "ok 600");
  EXPECT_EQ(answer_text("main", "match_active_rule", {{"userId", "u"}}), R"(ok {"task":"Code"})");
  EXPECT_FALSE(web_view_.stand_in_probe("app_version", "\"9\""));
  EXPECT_EQ(answer_text("main", "app_version"), "ok " + th::test_support::version_json());
  ASSERT_TRUE(web_view_.stand_in_probe("idle_seconds", std::nullopt));
  EXPECT_EQ(answer_text("main", "idle_seconds"), before);
}

// The id 9 only marks onProgress as a channel; invoke collects the messages itself. It copies the
// list once the answer is there, so a message sent after the answer could be missing from it.
TEST_F(Routing, ProgressComesInOrderBeforeTheAnswer) {
  auto invoked = web_view_.invoke("main", "demo_progress", {{"count", 4}, {"onProgress", {{"__channel", 9}}}}, 5s);
  EXPECT_EQ(invoked.answer.value(), "4");
  EXPECT_EQ(invoked.progress, (std::vector<std::string>{R"({"processed":1,"total":4})", R"({"processed":2,"total":4})",
                                                         R"({"processed":3,"total":4})", R"({"processed":4,"total":4})"}));
}

TEST_F(Routing, WindowCommandsTakeThePagesPhysicalForms) {
  // Sizes are taken wrapped in "value" with a type, as here, or as a bare width and height, as
  // further down.
  EXPECT_EQ(answer_text("main", "plugin:window|set_size", {{"value", {{"type", "Physical"}, {"width", 800}, {"height", 600}}}}),
            "ok null");
  EXPECT_EQ(answer_text("main", "plugin:window|inner_size"), "ok {\"height\":600,\"width\":800}");
  // The minimum size of the context holds.
  EXPECT_EQ(answer_text("main", "plugin:window|set_size", {{"width", 100}, {"height", 100}}), "ok null");
  // Both sides of 100x100 are raised to the minimum of 400, and the call still reports success.
  EXPECT_EQ(answer_text("main", "plugin:window|inner_size"), "ok {\"height\":400,\"width\":400}");
  EXPECT_EQ(answer_text("main", "plugin:window|set_size", {{"width", 100}}),
            "error a size needs a width and a height");
  EXPECT_EQ(answer_text("main", "plugin:window|set_theme", {{"value", "dark"}}), "ok null");
  EXPECT_EQ(answer_text("main", "plugin:window|theme"), "ok \"dark\"");
  EXPECT_EQ(answer_text("main", "plugin:window|set_theme", {{"value", "sepia"}}),
            "error a theme is \"light\" or \"dark\"");
  // The "label" argument names the window to read, which need not be the calling one.
  EXPECT_EQ(answer_text("main", "plugin:window|is_visible", {{"label", "nowhere"}}), "error no window \"nowhere\"");
}

// The rows build on one another: the position set first is read back by the next two, and toggling
// twice brings the window back to unmaximized.
TEST_F(Routing, WindowReadingsFollowTheWindowsChanges) {
  struct Case {
    const char* command;
    json::Value args;
    const char* answer;
  } cases[] = {
      {"plugin:window|set_position", {{"value", {{"type", "Physical"}, {"x", 30}, {"y", 40}}}}, "ok null"},
      {"plugin:window|outer_position", json::Value::object(), "ok {\"x\":30,\"y\":40}"},
      {"plugin:window|inner_position", json::Value::object(), "ok {\"x\":30,\"y\":40}"},
      {"plugin:window|is_maximized", json::Value::object(), "ok false"},
      {"plugin:window|internal_toggle_maximize", json::Value::object(), "ok null"},
      {"plugin:window|is_maximized", json::Value::object(), "ok true"},
      {"plugin:window|internal_toggle_maximize", json::Value::object(), "ok null"},
      {"plugin:window|is_maximized", json::Value::object(), "ok false"},
      {"plugin:window|set_focus", json::Value::object(), "ok null"},
      {"plugin:window|is_focused", json::Value::object(), "ok true"},
      {"plugin:window|scale_factor", json::Value::object(), "ok 1.0"},
      {"plugin:window|current_monitor", json::Value::object(),
       R"(ok {"name":"headless","position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920}})"},
      {"plugin:window|current_monitor", {{"label", "nowhere"}}, "error no window \"nowhere\""},
  };
  for (const Case& c : cases) {
    // The inner parentheses make a std::string first; two plain character pointers could not be
    // added.
    SCOPED_TRACE(c.command + (" " + json::write(c.args)));
    EXPECT_EQ(answer_text("main", c.command, c.args), c.answer);
  }
}

// The program's check after a file dialog runs before the page hears the dialog's answer, error or not.
TEST_F(Routing, TheFileDialogHookRunsBeforeTheAnswer) {
  // Calls are routed on the loop thread while this thread reads the count, hence the atomic.
  std::atomic<int> closed{0};
  web_view_.set_file_dialog_closed([&] { ++closed; });
  EXPECT_EQ(answer_text("main", "plugin:dialog|open"), "error a file dialog needs a display");
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(answer_text("main", "plugin:dialog|save", {{"defaultPath", "report.csv"}}),
            "error a file dialog needs a display");
  EXPECT_EQ(closed.load(), 2);
  EXPECT_EQ(answer_text("main", "plugin:dialog|message", {{"title", "T"}, {"message", "M"}}), "ok null");
  // A message box is no file dialog, so the hook stays silent and the count remains 2.
  EXPECT_EQ(closed.load(), 2);
}

TEST_F(Routing, ShortcutsRegisterOnceEach) {
  const json::Value args = {{"shortcuts", {"Ctrl+Shift+T"}}, {"handler", {{"__channel", 1}}}};
  EXPECT_EQ(answer_text("main", "plugin:global-shortcut|register", args), "ok null");
  // Another spelling finds the shortcut, because the lookup compares canonical texts.
  EXPECT_EQ(answer_text("main", "plugin:global-shortcut|is_registered", {{"shortcut", "CmdOrCtrl+shift+t"}}), "ok true");
  EXPECT_EQ(answer_text("main", "plugin:global-shortcut|register", args),
            "error the shortcut Ctrl+Shift+T is already registered");
  // The shortcut is still registered at this point, yet the missing handler is what gets reported,
  // so that check comes first.
  EXPECT_EQ(answer_text("main", "plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Shift+T"}}}),
            "error a shortcut needs a handler");
  EXPECT_EQ(answer_text("main", "plugin:global-shortcut|unregister_all"), "ok null");
  EXPECT_EQ(answer_text("main", "plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+T"}}), "ok false");
}

}  // namespace
}  // namespace th::webview
