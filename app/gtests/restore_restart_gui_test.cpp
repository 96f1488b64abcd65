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
#include "records/json.hpp"
#include "webview/detail/gtk_testing.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using webview::detail::evaluate_in_page;

constexpr const char* kRestoredDirVariable = "TH_GUI_RESTORED_DIR";

bool wait_for_page(webview::WebView& view) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = evaluate_in_page(
        view, "main", "return !!window.__TALLYHOUR__ && document.getElementById('app')?.childElementCount > 0");
    if (value && *value == "true") return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string page(webview::WebView& view, std::string_view body) {
  auto value = evaluate_in_page(view, "main", body);
  return value ? *value : "error: " + value.error().text();
}

DesktopOptions options_over(const std::filesystem::path& data_dir, std::function<void(webview::WebView&)> drive,
                            std::thread& driver) {
  DesktopOptions options;
  options.standalone = true;
  options.adjust_startup = [data_dir](shell::StartupOptions& startup) {
    startup.folder_sources = [data_dir] { return shell::FolderSources{data_dir / "tallyhour", data_dir}; };
  };
  options.on_running = [&driver, drive = std::move(drive)](webview::WebView& view) {
    driver = std::thread([&view, drive] { drive(view); });
  };
  return options;
}

constexpr std::string_view kTasks = R"(
  const entries = await window.__TALLYHOUR__.invoke('list_time_entries', { userId: 'u1', from: null, to: null, preset: null });
  return entries.map((e) => e.task).sort().join(' ');)";

TEST(RestoreInTheWindow, RestartsIntoTheBackedUpData) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  if (std::getenv(kRestoredDirVariable)) GTEST_SKIP() << "the second half runs after the restart";
  std::string folder = (std::filesystem::temp_directory_path() / "th_restore_gui_XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path data_dir = folder;
  ::setenv(kRestoredDirVariable, folder.c_str(), 1);

  std::thread driver;
  const std::string archive = (data_dir / "kept.zip").string();
  DesktopOptions options = options_over(
      data_dir,
      [archive](webview::WebView& view) {
        struct ExitAtEnd {
          webview::WebView& view;
          ~ExitAtEnd() { view.exit(1); }
        } exit_at_end{view};
        ASSERT_TRUE(wait_for_page(view));
        const std::string path = json::write(json::Value(archive));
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
      driver);
  // The fresh start runs only the second half of this test.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=RestoreInTheWindow.SecondHalfSeesTheBackedUpData";
  char* argv[] = {self.data(), filter.data(), nullptr};
  run_desktop(2, argv, options);
  if (driver.joinable()) driver.join();
  std::filesystem::remove_all(data_dir);
  FAIL() << "the program ended without the restart";
}

TEST(RestoreInTheWindow, SecondHalfSeesTheBackedUpData) {
  const char* restored = std::getenv(kRestoredDirVariable);
  if (!restored) GTEST_SKIP() << "runs only after the restart of RestartsIntoTheBackedUpData";
  const std::filesystem::path data_dir = restored;
  std::thread driver;
  DesktopOptions options = options_over(
      data_dir,
      [](webview::WebView& view) {
        struct ExitAtEnd {
          webview::WebView& view;
          ~ExitAtEnd() { view.exit(0); }
        } exit_at_end{view};
        ASSERT_TRUE(wait_for_page(view));
        EXPECT_EQ(page(view, kTasks), "\"Kept\"");
      },
      driver);
  char name[] = "tallyhour";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(run_desktop(1, argv, options), 0);
  if (driver.joinable()) driver.join();
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace th::app
