// Start-up's application shell over a platform layer: hooks, close requests, tray, deep links and events map onto WebView.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/base/owned_thread.hpp"
#include "state/app_shell.hpp"
#include "webview/web_view.hpp"

namespace th::webview {

// Tells the page that invitation links wait for it (no payload): it takes them with take_join_links.
inline constexpr std::string_view kJoinLinkEvent = "join-link";

// What the tray's quit asks before it ends the program during long work.
struct QuitGuard {
  std::function<bool()> long_work_running;
  // Blocks until the long work under way when quitting was confirmed has ended.
  std::function<void()> wait_for_long_work;
};

class WebViewAppShell final : public state::AppShell {
 public:
  explicit WebViewAppShell(WebView& web_view);
  ~WebViewAppShell() override;
  WebViewAppShell(const WebViewAppShell&) = delete;
  WebViewAppShell& operator=(const WebViewAppShell&) = delete;

  WebView& web_view() { return web_view_; }
  // The waiters of the programs the window starts (open_path); stopped and
  // joined when the loop ends.
  records::ThreadSet& program_waiters() { return program_waiters_; }

  // --- before run() ---
  // What the tray's quit runs when no loop takes the exit request (start-up's quit clean-up).
  void set_quit_cleanup(std::function<void()> cleanup);
  // While long work runs, the tray's quit asks first; on yes the window goes,
  // the work ends as it would have, and then the program quits. A restore
  // thus completes (or leaves the old data), never stops half way.
  void set_quit_guard(QuitGuard guard);
  // Runs on the loop after start-up's set-up hook, in the order added; a failure ends run() like the hook's.
  void add_setup(std::function<Status(WebView& web_view)> step);
  // Kept alive until the loop has ended and dropped before run() returns, so
  // what start-up installed (the command layer) never outlives its state.
  void hold_until_loop_ends(std::shared_ptr<void> resource);

  Result<int> run(state::ShellHooks hooks, const ui::AppContext& context, const ui::AssetTable& assets) override;
  bool exit(int code) override;
  [[noreturn]] void restart() override;

  void show_main_window() override;
  Status hide_window(std::string_view window) override;
  void emit(std::string_view event, const json::Value& payload) override;
  Status build_tray(const state::TraySpec& tray) override;
  Status relabel_tray(const state::TraySpec& tray) override;
  void listen_for_deep_links() override;

  // The invitation codes of links that arrived since the last call, oldest
  // first, each once. Nothing joins by itself: the page asks the user first.
  std::vector<std::string> take_join_links();

 private:
  void deliver_deep_links(const json::Value& urls);
  void ask_before_quitting();

  WebView& web_view_;
  std::function<void()> quit_cleanup_;
  std::vector<std::function<Status(WebView&)>> setup_steps_;
  std::vector<std::shared_ptr<void>> held_;
  // Links that arrive before the set-up hook asked for them are dropped.
  std::atomic<bool> listening_{false};
  std::mutex links_mutex_;
  std::vector<std::string> pending_links_;
  QuitGuard quit_guard_;
  records::OwnedThread quitting_;  // waits for the long work, then quits
  records::ThreadSet program_waiters_;
};

}  // namespace th::webview
