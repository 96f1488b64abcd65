// Start-up's shell over the headless layer: the real run_app, the tray it builds, closing, quitting, links, what it holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/startup.hpp"
#include "state/app_state.hpp"
#include "state/messages.hpp"
#include "store/sql.hpp"
#include "webview/app_shell_adapter.hpp"
#include "webview/headless_web_view.hpp"

namespace th::app {
namespace {

// The adapter and the headless layer it runs over, by their own names.
using namespace webview;

using namespace std::chrono_literals;

// One program run on a thread of its own, over a private data folder, without a guard or a sync worker.
class AdapterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = (std::filesystem::temp_directory_path() / "th_adapter_XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    data_dir_ = folder;
    options_.single_instance_guard = false;
    options_.start_worker = nullptr;
    options_.folder_sources = [dir = data_dir_] { return shell::FolderSources{dir / "tallyhour", dir}; };
    options_.diagnostics = [](std::string_view) {};
  }
  void TearDown() override {
    if (runner_.joinable()) {
      web_view_.exit(0);
      runner_.join();
    }
    state::quit_requested.store(false);
    std::filesystem::remove_all(data_dir_);
  }

  // What start-up's command registration would hand the shell: a resource to keep and the quit clean-up.
  void start(std::shared_ptr<int> held = std::make_shared<int>(1)) {
    InstallCommands install = [this, held](state::AppState& state, state::AppShell&) {
      shell_.set_quit_cleanup([&state] { shell::quit_cleanup(state); });
      shell_.hold_until_loop_ends(held);
    };
    runner_ = std::thread([this, install] { status_ = run_app(shell_, install, options_); });
    ASSERT_TRUE(web_view_.wait_until_running(30s));
  }
  int finish() {
    runner_.join();
    return status_;
  }
  bool visible() {
    auto state = web_view_.window_state("main");
    return state && state->visible;
  }
  // Closing is carried out on the loop; a round trip through it waits for that.
  void settle() { (void)web_view_.invoke("main", "plugin:window|is_visible", json::Value::object(), 5s); }

  std::filesystem::path data_dir_;
  StartupOptions options_;
  HeadlessWebView web_view_;
  WebViewAppShell shell_{web_view_};
  std::thread runner_;
  int status_ = -1;
};

TEST_F(AdapterRun, TheTrayOfStartUpHidesShowsAndQuitsThroughTheCleanUp) {
  std::weak_ptr<int> held;
  {
    auto resource = std::make_shared<int>(7);
    held = resource;
    start(std::move(resource));
  }
  const auto tray = web_view_.tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->tooltip, "Tallyhour");
  ASSERT_EQ(tray->items.size(), 2u);
  EXPECT_EQ(tray->items[0].id, "show");
  EXPECT_EQ(tray->items[1].id, "quit");
  EXPECT_TRUE(tray->items[0].enabled && tray->items[1].enabled);
  EXPECT_TRUE(std::filesystem::exists(data_dir_ / ".tallyhour.lock"));

  // The close button only hides; the program, its lock file and what it holds stay.
  web_view_.request_close("main");
  settle();
  EXPECT_TRUE(web_view_.has_window("main"));
  EXPECT_FALSE(visible());
  EXPECT_TRUE(std::filesystem::exists(data_dir_ / ".tallyhour.lock"));
  EXPECT_FALSE(held.expired());

  // A single left click leaves it hidden; a left double click and "show" bring it back.
  tray->on_icon(TrayEvent{TrayEventKind::click, MouseButton::left, false});
  EXPECT_FALSE(visible());
  tray->on_icon(TrayEvent{TrayEventKind::double_click, MouseButton::left, false});
  EXPECT_TRUE(visible());
  ASSERT_TRUE(web_view_.apply("main", WindowAction::hide).has_value());
  tray->on_menu("show");
  EXPECT_TRUE(visible());

  // "quit": the close goes ahead with the clean-up, the loop ends with 0 and lets go of what it held.
  tray->on_menu("quit");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(state::quit_requested.load());
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / ".tallyhour.lock"));
  EXPECT_TRUE(held.expired());
}

// While long work runs, quitting asks first. No keeps everything running; yes
// hides the window at once and quits only once the work has ended.
TEST_F(AdapterRun, QuittingDuringLongWorkAsksAndWaitsForTheWorkToEnd) {
  std::atomic<bool> busy{true};
  std::promise<void> work_ends;
  std::shared_future<void> ended = work_ends.get_future().share();
  std::atomic<bool> waited{false};
  // What stood when the work ended, read on the quitting thread before it goes on.
  std::atomic<bool> window_at_work_end{false};
  std::atomic<bool> lock_at_work_end{false};
  const std::filesystem::path lock_file = data_dir_ / ".tallyhour.lock";
  shell_.set_quit_guard(QuitGuard{[&] { return busy.load(); },
                                  [&, ended] {
                                    ended.wait();
                                    window_at_work_end = web_view_.has_window("main");
                                    lock_at_work_end = std::filesystem::exists(lock_file);
                                    waited = true;
                                  }});
  start();
  const auto tray = web_view_.tray();
  ASSERT_TRUE(tray.has_value());

  web_view_.set_confirm_answer(false);
  tray->on_menu("quit");
  settle();
  EXPECT_EQ(web_view_.questions_asked(), std::vector<std::string>{state::tr("tray.quit_busy")});
  EXPECT_TRUE(visible());
  EXPECT_FALSE(state::quit_requested.load());
  EXPECT_TRUE(std::filesystem::exists(data_dir_ / ".tallyhour.lock"));

  web_view_.set_confirm_answer(true);
  tray->on_menu("quit");
  settle();
  EXPECT_EQ(web_view_.questions_asked().size(), 2u);
  EXPECT_FALSE(visible());
  // No restart may follow the work any more, and the program waits for it.
  EXPECT_TRUE(state::quit_requested.load());

  busy = false;
  work_ends.set_value();
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(waited.load());
  EXPECT_TRUE(window_at_work_end.load()) << "the window closed before the work ended";
  EXPECT_TRUE(lock_at_work_end.load()) << "the clean-up ran before the work ended";
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / ".tallyhour.lock"));
}

TEST_F(AdapterRun, QuittingWithoutLongWorkDoesNotAsk) {
  shell_.set_quit_guard(QuitGuard{[] { return false; }, [] { ADD_FAILURE() << "waited for no work"; }});
  start();
  web_view_.tray()->on_menu("quit");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(web_view_.questions_asked().empty());
}

// A program the window started may outlive the loop: its waiter is stopped and
// joined when the loop ends, so nothing of the shell's runs after it.
TEST_F(AdapterRun, TheLoopsEndStopsAndJoinsTheWaitersOfStartedPrograms) {
  std::atomic<bool> ended{false};
  start();
  shell_.program_waiters().start("th-test-wait", [&ended](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::yield();
    ended = true;
  });
  web_view_.exit(0);
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(ended.load());
}

// A link from any web page joins nothing by itself: the window comes forward,
// the page is told, and it takes each accepted code once to ask the user.
TEST_F(AdapterRun, AcceptedLinksWaitForThePageAndBringTheWindowForward) {
  start();
  ASSERT_TRUE(web_view_.apply("main", WindowAction::hide).has_value());
  (void)web_view_.take_events();
  web_view_.deliver_deep_links(json::Value::array({"tallyhour://join?code=A1", "https://example.invalid/join?code=X",
                                                   "TALLYHOUR://join?code=B2", "tallyhour://join?code=A1"}));
  settle();
  EXPECT_TRUE(visible());
  const auto events = web_view_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kJoinLinkEvent);
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_EQ(shell_.take_join_links(), (std::vector<std::string>{"A1", "B2"}));
  EXPECT_TRUE(shell_.take_join_links().empty());

  // Links without a code neither show the window nor tell the page.
  ASSERT_TRUE(web_view_.apply("main", WindowAction::hide).has_value());
  web_view_.deliver_deep_links(json::Value::array({"tallyhour://join", "tallyhour://other?code=Z"}));
  settle();
  EXPECT_FALSE(visible());
  EXPECT_TRUE(web_view_.take_events().empty());
  EXPECT_TRUE(shell_.take_join_links().empty());
}

// The store is checked beside the shell's start; a call of the page that
// comes while the check still waits for the file runs only once the checked
// file is the store, and answers from it.
TEST_F(AdapterRun, ACallThatComesWhileTheStoreIsCheckedWaitsAndAnswersFromTheFile) {
  const std::filesystem::path file = data_dir_ / "tallyhour.db";
  auto other = store::open_with_flags(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(other);
  // A rollback journal, so the exclusive lock below keeps the check's reads out until it goes.
  ASSERT_TRUE(store::execute_batch(*other,
                                   "PRAGMA journal_mode = DELETE; CREATE TABLE marks (n INTEGER);"
                                   "INSERT INTO marks VALUES (7); BEGIN EXCLUSIVE;"));

  // Set just before the file is let go: a call that runs without seeing it ran early.
  std::atomic<bool> released = false;
  std::atomic<bool> ran_early = false;
  InstallCommands install = [&](state::AppState& state, state::AppShell&) {
    web_view_.set_dispatcher([&state, &released, &ran_early](Call& call) {
      if (!released.load()) ran_early = true;
      auto db = state.db.lock();
      call.respond(std::to_string(store::query_one_integer(*db, "SELECT n FROM marks").value_or(-1)));
      return true;
    });
  };
  runner_ = std::thread([this, install] { status_ = run_app(shell_, install, options_); });
  Answer answered = std::unexpected(std::string("not asked"));
  std::thread page([&] {
    for (;;) {
      HeadlessWebView::Invoked invoked = web_view_.invoke("main", "read_mark", json::Value::object(), 30s);
      if (invoked.answer || invoked.answer.error() != "the program is not running") {
        answered = invoked.answer;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  // The window stands and the call is queued while the file is still locked.
  for (int i = 0; i < 3000 && !web_view_.has_window("main"); ++i) std::this_thread::sleep_for(1ms);
  const bool window_up = web_view_.has_window("main");
  released = true;
  ASSERT_TRUE(store::execute_batch(*other, "COMMIT;"));
  page.join();
  EXPECT_TRUE(window_up) << "the window waited for the store";
  EXPECT_FALSE(ran_early) << "a call ran before the store was checked";
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, "7");
  EXPECT_TRUE(web_view_.wait_until_running(30s));
}

TEST_F(AdapterRun, AFailingSetUpStepStopsStartUpAndDropsWhatItHeld) {
  shell_.add_setup([](WebView&) -> Status { return fail_message("no tray here"); });
  std::vector<std::string> lines;
  options_.diagnostics = [&](std::string_view line) { lines.emplace_back(line); };
  std::weak_ptr<int> held;
  {
    auto resource = std::make_shared<int>(7);
    held = resource;
    InstallCommands install = [&](state::AppState&, state::AppShell&) { shell_.hold_until_loop_ends(resource); };
    EXPECT_EQ(run_app(shell_, install, options_), shell::kFatalExitStatus);
  }
  EXPECT_TRUE(held.expired());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "error while running Tallyhour: no tray here");
}

}  // namespace
}  // namespace th::app
