// The desktop's own start-up over the headless layer: its threads carry their names, and its end joins them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/program.hpp"
#include "app/startup.hpp"
#include "state/app_state.hpp"
#include "test_support/temp_folder.hpp"
#include "webview/app_shell_adapter.hpp"
#include "webview/headless_web_view.hpp"

namespace {

using namespace std::chrono_literals;

// The names of this process's threads as the kernel keeps them.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

TEST(DesktopThreads, StartUpNamesItsThreadsAndTheEndJoinsThem) {
  th::test_support::TempFolder folder("th_desktop_threads");
  th::webview::HeadlessWebView web_view;
  th::webview::WebViewAppShell app_shell(web_view);
  th::app::StartupOptions startup = th::app::program_startup_options();
  startup.single_instance_guard = false;
  startup.folder_sources = [dir = folder.path()] { return th::shell::FolderSources{dir / "tallyhour", dir}; };
  startup.diagnostics = [](std::string_view) {};

  // The worker keeps its own references to the wake signal while it runs.
  std::weak_ptr<th::state::SyncWake> wake;
  const th::app::InstallCommands program = th::app::install_program_commands(app_shell);
  const th::app::InstallCommands install = [&](th::state::AppState& state, th::state::AppShell& shell) {
    wake = state.sync_wake;
    program(state, shell);
  };
  int status = -1;
  std::thread runner([&] { status = th::app::run_app(app_shell, install, startup); });
  ASSERT_TRUE(web_view.wait_until_running(30s));

  const std::multiset<std::string> names = thread_names();
  for (const char* name : {"th-sync-worker", "th-store-pool", "th-net-pool", "th-serial"}) {
    SCOPED_TRACE(name);
    EXPECT_GE(names.count(name), 1u);
  }

  web_view.exit(0);
  runner.join();
  EXPECT_EQ(status, 0);
  // Only a joined worker has let go of its handles.
  EXPECT_TRUE(wake.expired());
}

}  // namespace
