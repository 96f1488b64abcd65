// The application shell of start-up carried out by a WebView: set-up, close verdicts, tray, links, window and events.
#include "webview/app_shell_adapter.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "state/app_state.hpp"
#include "state/messages.hpp"
#include "webview/window_commands.hpp"

namespace th::webview {

WebViewAppShell::WebViewAppShell(WebView& web_view) : web_view_(web_view) {}

WebViewAppShell::~WebViewAppShell() = default;

void WebViewAppShell::set_quit_cleanup(std::function<void()> cleanup) { quit_cleanup_ = std::move(cleanup); }

void WebViewAppShell::set_quit_guard(QuitGuard guard) { quit_guard_ = std::move(guard); }

void WebViewAppShell::add_setup(std::function<Status(WebView& web_view)> step) {
  setup_steps_.push_back(std::move(step));
}

void WebViewAppShell::hold_until_loop_ends(std::shared_ptr<void> resource) { held_.push_back(std::move(resource)); }

Result<int> WebViewAppShell::run(state::ShellHooks hooks, const ui::AppContext& context, const ui::AssetTable& assets) {
  LoopHooks loop;
  loop.setup = [this, setup = std::move(hooks.setup)](WebView& view) -> Status {
    if (setup) TH_TRY_VOID(setup());
    for (const auto& step : setup_steps_) TH_TRY_VOID(step(view));
    return {};
  };
  loop.close = [window_event = std::move(hooks.window_event)](std::string_view label) {
    if (!window_event) return CloseDecision::close;
    const state::CloseVerdict verdict = window_event(label, state::WindowEvent::close_requested);
    return verdict == state::CloseVerdict::prevent ? CloseDecision::hide : CloseDecision::close;
  };
  loop.deep_links = [this](const json::Value& urls) { deliver_deep_links(urls); };

  Result<int> ran = web_view_.run(context, assets, std::move(loop));
  quitting_.join();
  program_waiters_.request_stop_all();
  program_waiters_.join_all();
  // The loop is over and the layer has run what was queued: nothing calls in any more.
  quit_guard_ = {};
  held_.clear();
  return ran;
}

bool WebViewAppShell::exit(int code) { return web_view_.exit(code); }

void WebViewAppShell::restart() {
  web_view_.restart();
  // Not reached: the layer's restart replaces the process or ends it.
  std::abort();
}

void WebViewAppShell::show_main_window() { webview::show_main_window(web_view_); }

Status WebViewAppShell::hide_window(std::string_view window) { return web_view_.apply(window, WindowAction::hide); }

void WebViewAppShell::emit(std::string_view event, const json::Value& payload) { web_view_.emit(event, payload); }

Status WebViewAppShell::build_tray(const state::TraySpec& tray) {
  TrayConfig config;
  config.tooltip = tray.tooltip;
  for (const state::TrayEntry& entry : tray.entries) config.items.push_back({entry.id, entry.label, true});
  config.on_menu = [this](std::string_view item_id) {
    if (item_id == "quit" && quit_guard_.long_work_running && quit_guard_.long_work_running()) {
      ask_before_quitting();
      return;
    }
    handle_menu_event(web_view_, item_id, state::quit_requested, quit_cleanup_);
  };
  config.on_icon = [this](const TrayEvent& event) { handle_tray_click(web_view_, event); };
  return web_view_.create_tray(std::move(config));
}

Status WebViewAppShell::relabel_tray(const state::TraySpec& tray) {
  std::vector<TrayMenuItem> items;
  for (const state::TrayEntry& entry : tray.entries) items.push_back({entry.id, entry.label, true});
  return web_view_.relabel_tray(items);
}

void WebViewAppShell::listen_for_deep_links() { listening_.store(true); }

// On the loop thread. A no, or a question the platform cannot ask, keeps the program and its work.
void WebViewAppShell::ask_before_quitting() {
  webview::show_main_window(web_view_);
  const Question question{state::tr("tray.quit_busy_title"), state::tr("tray.quit_busy"), Question::Buttons::yes_no};
  web_view_.ask(question, [this](Result<bool> yes) {
    if (!yes || !*yes || quitting_.joinable()) return;
    // From here no restart follows the work: the user asked to quit.
    state::quit_requested.store(true);
    (void)web_view_.apply(kMainWindow, WindowAction::hide);
    quitting_ = records::OwnedThread("th-quitting", [this] {
      if (quit_guard_.wait_for_long_work) quit_guard_.wait_for_long_work();
      handle_menu_event(web_view_, "quit", state::quit_requested, quit_cleanup_);
    });
  });
}

// On the loop thread. A link opened from any web page must not join by itself:
// the window comes forward and the page asks the user about each code.
void WebViewAppShell::deliver_deep_links(const json::Value& urls) {
  if (!listening_.load()) return;
  std::vector<std::string> codes = deep_link_codes(urls);
  if (codes.empty()) return;
  {
    std::lock_guard lock(links_mutex_);
    for (std::string& code : codes) {
      if (std::find(pending_links_.begin(), pending_links_.end(), code) == pending_links_.end()) {
        pending_links_.push_back(std::move(code));
      }
    }
  }
  webview::show_main_window(web_view_);
  web_view_.emit(kJoinLinkEvent, json::Value(nullptr));
}

std::vector<std::string> WebViewAppShell::take_join_links() {
  std::lock_guard lock(links_mutex_);
  return std::exchange(pending_links_, {});
}

}  // namespace th::webview
