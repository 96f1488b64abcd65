// Start-up's application shell over a platform layer: hooks, close requests, tray, deep links and events map onto WebView.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/webview/web_view.hpp"
#include "state/app_shell.hpp"

namespace th::shell {

class WebViewAppShell final : public state::AppShell {
 public:
  explicit WebViewAppShell(WebView& web_view);
  ~WebViewAppShell() override;
  WebViewAppShell(const WebViewAppShell&) = delete;
  WebViewAppShell& operator=(const WebViewAppShell&) = delete;

  WebView& web_view() { return web_view_; }

  // --- before run() ---
  // What the tray's quit runs when no loop takes the exit request (start-up's quit clean-up).
  void set_quit_cleanup(std::function<void()> cleanup);
  // The body of each accepted invitation link, on a thread of its own. Unset:
  // the link is only recognised and a diagnostic line says so.
  void set_deep_link_join(std::function<void(std::string code)> join);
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
  void listen_for_deep_links() override;

 private:
  void deliver_deep_links(const json::Value& urls);

  WebView& web_view_;
  std::function<void()> quit_cleanup_;
  std::function<void(std::string)> join_;
  std::vector<std::function<Status(WebView&)>> setup_steps_;
  std::vector<std::shared_ptr<void>> held_;
  // Links that arrive before the set-up hook asked for them are dropped.
  std::atomic<bool> listening_{false};
};

}  // namespace th::shell
