// The desktop window under Xvfb over the real start-up: the page from memory, real commands, progress order, events, refusals, closing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/desktop.hpp"
#include "app/gtests/window_test_support.hpp"
#include "test_support/version.hpp"
#include "webview/gtk_testing.hpp"
#include "webview/window_commands.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using namespace window_test;

// A loopback port that was free a moment ago.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// What a second start does to the first: one connection to its guard port.
void knock(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, "show\n", 5, MSG_NOSIGNAL);
  }
  ::close(fd);
}

bool visible(webview::WebView& view) {
  auto state = view.window_state("main");
  return state && state->visible;
}

TEST(DesktopWindow, PageBridgeEventsRefusalsAndClose) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  const std::string shot = std::string(TH_BINARY_DIR) + "/app/gui-main-window.png";
  std::filesystem::remove(shot);
  const std::filesystem::path data_dir = private_folder("th_desktop_gui");
  ASSERT_FALSE(data_dir.empty());
  const std::uint16_t guard_port = free_port();
  // The program's own start-up, over a private data folder as if the program lived there, with the guard
  // against a second start. Whatever fails in the driver, the program ends so the test does too.
  window_test::WindowSetup setup;
  setup.adjust_startup = [&](StartupOptions& startup) {
    startup.single_instance_guard = true;
    startup.instance_port = guard_port;
  };
  const int status = run_window(
      data_dir,
      [&](webview::WebView& view) {
        // The page comes from the program's own scheme and mounts into #app.
        ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s));
        EXPECT_EQ(page(view, "return location.href"), "\"thapp://localhost/index.html\"");
        EXPECT_EQ(page(view, "return window.__TALLYHOUR__.windowLabel"), "\"main\"");
        // The start-up report is offered only to a start that asks for it (the start-up benchmark).
        EXPECT_EQ(page(view, "return typeof window.__TALLYHOUR__.firstScreen"), "\"undefined\"");

        // One command, one answer, from the command layer over the store start-up opened.
        EXPECT_EQ(page(view, "return await window.__TALLYHOUR__.invoke('app_version', {})"),
                  th::test_support::version_json());
        EXPECT_EQ(page(view, "return (await window.__TALLYHOUR__.invoke('db_health', {})).corrupt"), "false");
        EXPECT_EQ(page(view,
                       "try { await window.__TALLYHOUR__.invoke('Read_Config', {}); return 'answered'; }"
                       " catch (e) { return String(e); }"),
                  "\"Command Read_Config not found\"");

        // A real command's progress messages arrive in order, all before the answer.
        EXPECT_EQ(page(view, R"(
        const bridge = window.__TALLYHOUR__;
        await bridge.invoke('start_timer', { userId: 'u1', task: 'One', tagIds: [] });
        await bridge.invoke('start_timer', { userId: 'u1', task: 'Two', tagIds: [] });
        await bridge.invoke('stop_timer', { userId: 'u1' });
        const seen = [];
        const channel = { id: 41, deliver: (m) => seen.push(m.processed + '/' + m.total), toJSON: () => ({ __channel: 41 }) };
        const answer = await bridge.invoke('bulk_delete_period', { userId: 'u1', preset: 'all', onProgress: channel });
        seen.push('answer ' + answer);
        return seen;)"),
                  R"(["0/2","2/2","answer 2"])");

        // An event from the back end reaches the page's listener: a second start knocks at the guard.
        EXPECT_EQ(page(view, R"(
        window.__th_got = new Promise((resolve) => window.__TALLYHOUR__.listen('single-instance', resolve));
        return 1;)"),
                  "1");
        knock(guard_port);
        EXPECT_EQ(page(view, "return await window.__th_got"), "\"Tallyhour уже запущен\"");

        // Shell commands: on the allow list they run, off it they are refused.
        EXPECT_EQ(page(view, "return await window.__TALLYHOUR__.invoke('plugin:window|is_visible', {})"), "true");
        for (const char* refused : {"plugin:window|close", "plugin:window|hide", "plugin:window|set_title"}) {
          SCOPED_TRACE(refused);
          EXPECT_EQ(page(view, std::string("try { await window.__TALLYHOUR__.invoke('") + refused +
                                   "', {}); return 'ran'; } catch (e) { return String(e); }"),
                    std::string("\"") + refused + " not allowed on window \\\"main\\\"\"");
        }
        EXPECT_TRUE(visible(view));

        // Navigation to another origin is refused; the page stays ours.
        (void)page(view, "setTimeout(() => { location.href = 'http://127.0.0.1:9/'; }, 0); return 1");
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(page(view, "return location.origin + ' ' + !!window.__TALLYHOUR__"), "\"thapp://localhost true\"");

        EXPECT_TRUE(snapshot_saved(view, shot));

        // The close button hides the window; showing it again brings it back.
        ASSERT_TRUE(webview::testing::request_window_close(view, "main").has_value());
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(view.has_window("main"));
        EXPECT_FALSE(visible(view));
        webview::show_main_window(view);
        EXPECT_TRUE(visible(view));
      },
      std::move(setup));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(data_dir / "tallyhour.db"));
  std::filesystem::remove_all(data_dir);
  EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0u, 2000u);
}

}  // namespace
}  // namespace th::app
