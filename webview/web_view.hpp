// The desktop's platform layer: windows by label, the page bridge, events, tray, shortcuts, notifications, dialogs.
//
// One implementation per platform, chosen by the build: GTK 3 + WebKitGTK
// (gtk_web_view.cpp), a headless one for tests and the test host
// (headless_web_view.cpp) and a Windows one (windows/, not built here).
// Something a platform cannot do answers an error, never a silent success.
//
// Threads: run() makes the calling thread the event loop's. Every other
// member may be called from any thread; window operations are carried out on
// the loop and their answers waited for.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.hpp"
#include "records/json.hpp"
#include "ui/app_context.hpp"
#include "ui/assets.hpp"

namespace th::webview {

// A command's one answer: the JSON text of its value, or its message text.
using Answer = std::expected<std::string, std::string>;
// Called exactly once, from any thread. Dropping every copy unanswered
// answers the page with an error rather than leaving its promise pending.
using Responder = std::function<void(Answer)>;
// One message of a progress channel (JSON text). Messages sent before the
// answer reach the page in order, before the answer.
using ProgressSink = std::function<void(std::string message_json)>;

// One call of the page: a command name and a JSON object of arguments.
struct Call {
  std::string command;
  json::Value args = json::Value::object();
  std::string window;  // label of the calling window
  // Argument key -> its channel, for every argument the page sent as a
  // channel object ({"__channel": N}); the argument itself stays in args.
  std::map<std::string, ProgressSink, std::less<>> channels;
  Responder respond;
};

// The program's commands: takes the call and answers it through
// call.respond (now or later, from any thread), answering true; false when
// the name is none of its commands, and the layer answers
// "Command <name> not found".
using Dispatcher = std::function<bool(Call& call)>;

enum class CloseDecision { hide, close };

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, middle, right };
struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  bool pressed = false;  // for clicks: the button went down (true) or up
};

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TrayConfig {
  std::string tooltip;
  std::vector<TrayMenuItem> items;
  std::function<void(std::string_view item_id)> on_menu;  // on the loop
  std::function<void(const TrayEvent& event)> on_icon;     // on the loop
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "csv"
};

struct FileDialogOptions {
  std::string title;
  std::string default_path;  // a folder, or for saving a file name or path
  std::vector<FileFilter> filters;
  bool directory = false;
  bool multiple = false;
};

// What a file dialog chose: nothing (cancelled) or one or more paths.
using DialogChoice = std::optional<std::vector<std::string>>;

struct Size {
  int width = 0;
  int height = 0;
};
struct Position {
  int x = 0;
  int y = 0;
};
struct Monitor {
  std::string name;
  Position position;  // logical pixels
  Size size;
  double scale_factor = 1;
  bool primary = false;
};

class WebView {
 public:
  virtual ~WebView() = default;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // --- before run() ---
  virtual void set_dispatcher(Dispatcher dispatcher) = 0;
  // A window's close button (or an exit) asks this; without a handler the window closes.
  virtual void set_close_handler(std::function<CloseDecision(std::string_view label)> handler) = 0;
  // Opened links of the deep-link schemes, as a JSON array of URL texts: the
  // links this process was started with, and links handed over by later starts.
  virtual void set_deep_link_handler(std::function<void(const json::Value& urls)> handler) = 0;
  // Runs once on the loop, after the windows exist; a failure ends run() with it.
  virtual void set_setup(std::function<Status(WebView& web_view)> setup) = 0;

  // Opens the context's windows, serves the assets under the program's own
  // scheme and runs the loop until exit(). Answers the exit code.
  virtual Result<int> run(const ui::AppContext& context, const ui::AssetTable& assets) = 0;

  // --- any thread, while running ---
  // Raises a close request for every window, then ends the loop with `code`.
  // False when no loop runs to take the request.
  virtual bool exit(int code) = 0;
  // Replaces the process with a fresh start of the same program (exec), never spawning a second one.
  [[noreturn]] virtual void restart() = 0;

  // Windows by label. A window that does not exist is an error.
  virtual bool has_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status maximize(std::string_view label) = 0;
  virtual Status unmaximize(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<bool> is_minimized(std::string_view label) = 0;
  virtual Result<bool> is_maximized(std::string_view label) = 0;
  virtual Result<bool> is_focused(std::string_view label) = 0;
  // Sizes and positions are in logical pixels; scale_factor() gives the physical ones.
  virtual Status set_size(std::string_view label, Size size) = 0;  // inner size
  virtual Status set_min_size(std::string_view label, std::optional<Size> min, std::optional<Size> max) = 0;
  virtual Status set_position(std::string_view label, Position position) = 0;  // outer position
  virtual Result<Size> inner_size(std::string_view label) = 0;
  virtual Result<Size> outer_size(std::string_view label) = 0;
  virtual Result<Position> outer_position(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  virtual Result<std::string> title(std::string_view label) = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Result<Monitor> current_monitor(std::string_view label) = 0;
  // "light" or "dark"; set_theme with nothing follows the system again.
  virtual Result<std::string> theme(std::string_view label) = 0;
  virtual Status set_theme(std::string_view label, std::optional<std::string> theme) = 0;

  // Events to the pages: every window, or one.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const json::Value& payload) = 0;

  // Desktop facilities.
  virtual Status create_tray(TrayConfig config) = 0;
  // New labels for the tray menu's items of those ids; without a tray nothing happens.
  virtual Status relabel_tray(const std::vector<TrayMenuItem>& items) = 0;
  virtual Status notify(std::string_view title, std::string_view body) = 0;
  // Dialogs answer through `done` on the loop; the call itself does not wait.
  virtual void open_file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) = 0;
  virtual void save_file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) = 0;
  virtual void message_dialog(std::string_view title, std::string_view message, std::function<void()> done) = 0;
  // Runs on the loop after each file dialog closes, before its answer goes to the page: a dialog
  // may have read the files of the folder it showed, and the program checks what that can undo.
  void set_file_dialog_closed(std::function<void()> handler) { file_dialog_closed_ = std::move(handler); }
  void file_dialog_closed() const {
    if (file_dialog_closed_) file_dialog_closed_();
  }
  // System-wide shortcuts in the accelerator form "Ctrl+Shift+T"; `pressed`
  // runs on the loop with true on press and false on release.
  virtual Status register_shortcut(std::string_view accelerator, std::function<void(bool pressed)> pressed) = 0;
  virtual Status unregister_shortcut(std::string_view accelerator) = 0;
  virtual void unregister_all_shortcuts() = 0;
  virtual bool shortcut_registered(std::string_view accelerator) = 0;
  // The deep links this process was started with (a JSON array, maybe empty).
  virtual json::Value start_links() = 0;
  // A question with a yes and a no button, over the main window; `done` gets
  // true for yes, on the loop. The call itself does not wait.
  virtual void confirm_dialog(std::string_view title, std::string_view question,
                              std::function<void(Result<bool>)> done) = 0;

 protected:
  WebView() = default;

 private:
  std::function<void()> file_dialog_closed_;
};

// The platform layers of this build. argv is kept for restart() and the start links.
std::unique_ptr<WebView> make_gtk_web_view(int argc, char** argv);

// Hands links to the program already running for this user (over the
// session bus); true when it took them.
bool hand_over_deep_links(const ui::AppContext& context, const json::Value& urls);
// Registers the deep-link schemes with the desktop: a .desktop file in the
// user's applications folder that opens them with `executable`.
Status register_url_schemes(const ui::AppContext& context, const std::string& executable);

// The program's own asset scheme: pages at kAssetOrigin + path.
inline constexpr std::string_view kAssetScheme = "thapp";
inline constexpr std::string_view kAssetOrigin = "thapp://localhost";

// The deep links among a process's arguments (texts beginning with a
// scheme of the context followed by ":"), as a JSON array.
json::Value deep_links_in_args(const ui::AppContext& context, std::span<const std::string> args);

}  // namespace th::webview
