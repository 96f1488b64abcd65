// Test-only scaffolding the window tests share: page scripts, polling, and one run of the real window.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop.hpp"
#include "records/json/json.hpp"
#include "webview/gtk_testing.hpp"

namespace th::app::window_test {

using namespace std::chrono_literals;

// The page has its bridge and has mounted into #app: the first thing every driver waits for.
inline constexpr std::string_view kPageMounted =
    "return !!window.__TALLYHOUR__ && document.getElementById('app')?.childElementCount > 0";

// A page script's answer as JSON text, or "error: ..." so a failed call shows in the assertion.
inline std::string page(webview::WebView& view, std::string_view body) {
  auto value = webview::testing::evaluate_in_page(view, "main", body);
  return value ? *value : "error: " + value.error().text();
}

// Polls a page script until it answers `expected` (the page mounts and repaints asynchronously).
// TH_GUI_TRACE=1 prints every other answer, for a person chasing a timeout.
inline bool wait_for(webview::WebView& view, std::string_view body, std::string_view expected,
                     std::chrono::milliseconds timeout, std::chrono::milliseconds poll = 100ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string answer = page(view, body);
    if (answer == expected) return true;
    if (std::getenv("TH_GUI_TRACE")) std::fprintf(stderr, "page: %s\n", answer.c_str());
    std::this_thread::sleep_for(poll);
  }
  return false;
}

// Saves what the main window shows to `file` (PNG), for a person to look at; whether that worked.
inline bool snapshot_saved(webview::WebView& view, const std::string& file) {
  return webview::testing::save_page_snapshot(view, "main", file).has_value();
}

// A string as a JavaScript (JSON) literal, for splicing values into page scripts.
inline std::string quoted(const std::string& text) { return json::write(json::Value(text)); }

// A page script that types `login` and `password` into the sign-in form and submits it a moment later,
// as a person would: the form reacts to its input events before the click.
inline std::string sign_in_form(const std::string& login, const std::string& password) {
  return R"(
  const put = (name, value) => {
    const field = document.querySelector(`input[name="${name}"]`);
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  put('login', )" +
         quoted(login) + R"();
  put('password', )" +
         quoted(password) + R"();
  setTimeout(() => document.querySelector('button[type="submit"]').click(), 50);
  return 1;)";
}

// A fresh private folder under the system's temporary one, named `prefix_XXXXXX`; empty if none
// could be made. The test removes it when done, after whatever it checks inside.
inline std::filesystem::path private_folder(std::string_view prefix) {
  std::string folder = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  if (::mkdtemp(folder.data()) == nullptr) return {};
  return folder;
}

// What a run of the window may change from the plain one.
struct WindowSetup {
  // Where the program lives and the home it sees; by default both are the data folder.
  std::optional<std::filesystem::path> home;
  // More start-up changes, made after the folders are set.
  std::function<void(StartupOptions&)> adjust_startup;
  // Called on the loop's thread as the window comes up, before the driver starts.
  std::function<void(webview::WebView&)> on_window;
  // The status the window exits with once the driver ends; none leaves the window running (for a
  // test that ends the program by other means, such as a kill).
  std::optional<int> exit_status = 0;
  // The command line the program sees.
  std::vector<std::string> arguments = {"tallyhour"};
};

// Runs the program's window standalone with its data in `data_dir`, as if the program lived there, and
// `drive` on a thread of its own once the window is up. The window is told to exit when `drive` ends
// however it ends (a failed ASSERT returns early), so a failing test cannot hang on an open window.
// Returns the program's status after the driver has been joined.
inline int run_window(const std::filesystem::path& data_dir, std::function<void(webview::WebView&)> drive,
                      WindowSetup setup = {}) {
  std::thread driver;
  DesktopOptions options;
  options.standalone = true;
  options.adjust_startup = [&](StartupOptions& startup) {
    startup.folder_sources = [data_dir, home = setup.home.value_or(data_dir)] {
      return shell::FolderSources{data_dir / "tallyhour", home};
    };
    if (setup.adjust_startup) setup.adjust_startup(startup);
  };
  options.on_running = [&](webview::WebView& view) {
    if (setup.on_window) setup.on_window(view);
    driver = std::thread([&view, &drive, exit_status = setup.exit_status] {
      struct ExitAtEnd {
        webview::WebView& view;
        std::optional<int> status;
        ~ExitAtEnd() {
          if (status) view.exit(*status);
        }
      } exit_at_end{view, exit_status};
      drive(view);
    });
  };
  std::vector<char*> argv;
  for (std::string& argument : setup.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int status = run_desktop(static_cast<int>(argv.size()) - 1, argv.data(), options);
  if (driver.joinable()) driver.join();
  return status;
}

}  // namespace th::app::window_test
