// The desktop window under Xvfb: the page from memory, the bridge, progress order, events, refusals, closing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/desktop.hpp"
#include "shell/webview/detail/gtk_testing.hpp"
#include "shell/webview/window_commands.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using shell::detail::evaluate_in_page;

// Polls a page script until it answers `expected` (the page mounts asynchronously).
bool wait_for(shell::WebView& view, std::string_view body, std::string_view expected,
              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = evaluate_in_page(view, "main", body);
    if (value && *value == expected) return true;
    if (std::getenv("TH_GUI_TRACE")) std::fprintf(stderr, "page: %s\n", value ? value->c_str() : value.error().text().c_str());
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string page(shell::WebView& view, std::string_view body) {
  auto value = evaluate_in_page(view, "main", body);
  return value ? *value : "error: " + value.error().text();
}

TEST(DesktopWindow, PageBridgeEventsRefusalsAndClose) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  const std::string shot = std::string(TH_BINARY_DIR) + "/app/gui-main-window.png";
  std::filesystem::remove(shot);
  std::thread driver;
  DesktopOptions options;
  options.standalone = true;
  options.on_running = [&](shell::WebView& view) {
    driver = std::thread([&view, shot] {
      // Whatever fails below, the program ends so the test does too.
      struct ExitAtEnd {
        shell::WebView& view;
        ~ExitAtEnd() { view.exit(0); }
      } exit_at_end{view};
      // The page comes from the program's own scheme and mounts into #app.
      ASSERT_TRUE(wait_for(view, "return !!window.__TALLYHOUR__ && document.getElementById('app')?.childElementCount > 0",
                           "true", 60s));
      EXPECT_EQ(page(view, "return location.href"), "\"thapp://localhost/index.html\"");
      EXPECT_EQ(page(view, "return window.__TALLYHOUR__.windowLabel"), "\"main\"");

      // One command, one answer.
      EXPECT_EQ(page(view, "return await window.__TALLYHOUR__.invoke('app_version', {})"), "\"0.11.28\"");
      EXPECT_EQ(page(view, "try { await window.__TALLYHOUR__.invoke('Read_Config', {}); return 'answered'; }"
                           " catch (e) { return String(e); }"),
                "\"Command Read_Config not found\"");

      // Progress messages arrive in order, all before the answer.
      EXPECT_EQ(page(view, R"(
        const seen = [];
        const channel = { id: 41, deliver: (m) => seen.push(m.processed + '/' + m.total), toJSON: () => ({ __channel: 41 }) };
        const answer = await window.__TALLYHOUR__.invoke('demo_progress', { count: 5, onProgress: channel });
        seen.push('answer ' + answer);
        return seen;)"),
                R"(["1/5","2/5","3/5","4/5","5/5","answer 5"])");

      // An event from the back end reaches the page's listener.
      EXPECT_EQ(page(view, R"(
        const bridge = window.__TALLYHOUR__;
        const got = new Promise((resolve) => bridge.listen('demo-event', resolve));
        await bridge.invoke('demo_emit', { event: 'demo-event', payload: { n: 7 } });
        return await got;)"),
                R"({"n":7})");

      // Shell commands: on the allow list they run, off it they are refused.
      EXPECT_EQ(page(view, "return await window.__TALLYHOUR__.invoke('plugin:window|is_visible', {})"), "true");
      for (const char* refused : {"plugin:window|close", "plugin:window|hide", "plugin:window|set_title"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(page(view, std::string("try { await window.__TALLYHOUR__.invoke('") + refused +
                                 "', {}); return 'ran'; } catch (e) { return String(e); }"),
                  std::string("\"") + refused + " not allowed on window \\\"main\\\"\"");
      }
      EXPECT_TRUE(view.is_visible("main").value_or(false));

      // Navigation to another origin is refused; the page stays ours.
      (void)page(view, "setTimeout(() => { location.href = 'http://127.0.0.1:9/'; }, 0); return 1");
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(page(view, "return location.origin + ' ' + !!window.__TALLYHOUR__"), "\"thapp://localhost true\"");

      EXPECT_TRUE(shell::detail::save_page_snapshot(view, "main", shot).has_value());

      // The close button hides the window; showing it again brings it back.
      ASSERT_TRUE(shell::detail::request_window_close(view, "main").has_value());
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(view.has_window("main"));
      EXPECT_FALSE(view.is_visible("main").value_or(true));
      shell::show_main_window(view);
      EXPECT_TRUE(view.is_visible("main").value_or(false));

    });
  };
  char name[] = "tallyhour";
  char* argv[] = {name, nullptr};
  const int status = run_desktop(1, argv, options);
  if (driver.joinable()) driver.join();
  EXPECT_EQ(status, 0);
  EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0u, 2000u);
}

}  // namespace
}  // namespace th::app
