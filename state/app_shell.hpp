// The application shell as start-up sees it: the few platform operations that start-up and its hooks use.
//
// The platform layer (GTK + WebKit, the headless one of the test host, the
// Windows one) implements this; nothing beneath it sees the window toolkit.
// Everything but run() may be called from any thread; window operations are
// requests that the layer carries out on its event loop.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"

namespace th::ui {
struct AppContext;
struct AssetTable;
}  // namespace th::ui

namespace th::state {

struct TrayEntry {
  std::string id;
  std::string label;
  std::string key;  // the label's message key: the label is made again when the language changes
};

// The tray icon start-up asks for: its tooltip and its menu, in order.
struct TraySpec {
  std::string tooltip;
  std::vector<TrayEntry> entries;
};

// Only a close request reaches the window-event handler; others are ignored.
enum class WindowEvent { close_requested, other };
enum class CloseVerdict { prevent, allow };

// What run() registers with the shell besides the windows and the page.
struct ShellHooks {
  // Runs once on the loop, after the windows exist and before anything else;
  // a failure ends run() with that error.
  std::function<Status()> setup;
  // Asked for every window event; `prevent` keeps the window open.
  std::function<CloseVerdict(std::string_view window, WindowEvent event)> window_event;
};

class AppShell {
 public:
  virtual ~AppShell() = default;

  // Builds the shell (plugins, windows, page, hooks) and runs its event loop
  // on the calling thread until exit(). Answers the exit code, or the error
  // that stopped building or running it (a failed set-up hook included).
  virtual Result<int> run(ShellHooks hooks, const ui::AppContext& context, const ui::AssetTable& assets) = 0;
  // Ends the loop with `code` (close requests first). False when no loop runs.
  virtual bool exit(int code) = 0;
  // Replaces the process with a fresh start of the same program.
  [[noreturn]] virtual void restart() = 0;

  // Unminimise, show and focus the window "main"; a failing step is skipped.
  virtual void show_main_window() = 0;
  virtual Status hide_window(std::string_view window) = 0;
  // An event to every window; a failure to deliver is the layer's to drop.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // The tray icon with that menu; its menu and click handlers are the layer's.
  virtual Status build_tray(const TraySpec& tray) = 0;
  // The built tray's items (by id) under the spec's labels; without a tray nothing happens.
  virtual Status relabel_tray(const TraySpec& tray) = 0;
  // Starts handing opened links of the program's scheme to the layer's deep-link handler.
  virtual void listen_for_deep_links() = 0;

 protected:
  AppShell() = default;
  AppShell(const AppShell&) = default;
  AppShell& operator=(const AppShell&) = default;
};

}  // namespace th::state
