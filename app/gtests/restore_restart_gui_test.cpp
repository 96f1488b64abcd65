// The desktop window under Xvfb: a restore, run off the window's loop, restarts the program into the restored data.
//
// The restart replaces this test's process with a fresh start of the test
// program that runs only the second half (it finds the data folder in the
// environment), so the exit status seen by CTest is that of the second half.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/desktop.hpp"
#include "app/gtests/window_test_support.hpp"
#include "webview/gtk_testing.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using namespace window_test;

constexpr const char* kRestoredDirVariable = "TH_GUI_RESTORED_DIR";

constexpr std::string_view kTasks = R"(
  const entries = await window.__TALLYHOUR__.invoke('list_time_entries', { userId: 'u1', from: null, to: null, preset: null });
  return entries.map((e) => e.task).sort().join(' ');)";

TEST(RestoreInTheWindow, RestartsIntoTheBackedUpData) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  if (std::getenv(kRestoredDirVariable)) GTEST_SKIP() << "the second half runs after the restart";
  const std::filesystem::path data_dir = private_folder("th_restore_gui");
  ASSERT_FALSE(data_dir.empty());
  ::setenv(kRestoredDirVariable, data_dir.c_str(), 1);

  const std::string archive = (data_dir / "kept.zip").string();
  // The fresh start runs only the second half of this test.
  window_test::WindowSetup setup;
  setup.exit_status = 1;
  setup.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_filter=RestoreInTheWindow.SecondHalfSeesTheBackedUpData"};
  run_window(
      data_dir,
      [&](webview::WebView& view) {
        ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s));
        const std::string path = quoted(archive);
        EXPECT_EQ(page(view, R"(
          const bridge = window.__TALLYHOUR__;
          await bridge.invoke('start_timer', { userId: 'u1', task: 'Kept', tagIds: [] });
          await bridge.invoke('stop_timer', { userId: 'u1' });
          const backup = await bridge.invoke('backup_database', { path: )" +
                                 path + R"( });
          await bridge.invoke('start_timer', { userId: 'u1', task: 'Later', tagIds: [] });
          await bridge.invoke('stop_timer', { userId: 'u1' });
          return backup.size > 0;)"),
                  "true");
        EXPECT_EQ(page(view, kTasks), "\"Kept Later\"");
        // The restore never answers: the process is replaced. The page's call is left pending.
        (void)page(view, R"(window.__TALLYHOUR__.invoke('restore_database', { path: )" + path + R"( }); return 1;)");
        std::this_thread::sleep_for(30s);
        ADD_FAILURE() << "the restore did not restart the program";
      },
      std::move(setup));
  std::filesystem::remove_all(data_dir);
  FAIL() << "the program ended without the restart";
}

TEST(RestoreInTheWindow, SecondHalfSeesTheBackedUpData) {
  const char* restored = std::getenv(kRestoredDirVariable);
  if (!restored) GTEST_SKIP() << "runs only after the restart of RestartsIntoTheBackedUpData";
  const std::filesystem::path data_dir = restored;
  EXPECT_EQ(run_window(data_dir,
                       [](webview::WebView& view) {
                         ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s));
                         EXPECT_EQ(page(view, kTasks), "\"Kept\"");
                       }),
            0);
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace th::app
