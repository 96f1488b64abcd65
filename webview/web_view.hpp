// The desktop's platform layer: windows by label, the page bridge, events, tray, shortcuts, notifications, dialogs.
//
// One implementation per platform, chosen by the build: GTK 3 + WebKitGTK
// (gtk/) and a headless one for tests and the test host
// (headless_web_view.cpp). A Windows one would override the same hooks.
// Something a platform cannot do answers an error, never a silent success.
//
// Threads: run() makes the calling thread the event loop's. Every other
// member may be called from any thread; window operations are carried out on
// the loop and their answers waited for.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/encoding.hpp"
#include "records/json/json.hpp"
#include "ui/app_context.hpp"
#include "ui/assets.hpp"
#include "webview/accelerator.hpp"

namespace th::webview {

// A command's one answer: the JSON text of its value, or its message text.
using records::Answer;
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
  std::function<void(const TrayEvent& event)> on_icon;    // on the loop
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "csv"
};

struct FileDialogOptions {
  bool save = false;  // a file to write, else one or more to open
  std::string title;
  std::string default_path;  // a folder, or for saving a file name or path
  std::vector<FileFilter> filters;
  bool directory = false;
  bool multiple = false;
};

class WebView;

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

// Something done to a window.
enum class WindowAction { show, hide, focus, unminimize, maximize, unmaximize };

// A window as it is now. Sizes and positions are in logical pixels; scale_factor gives the physical ones.
struct WindowState {
  std::string title;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  Size inner_size;
  Size outer_size;
  Position outer_position;
  double scale_factor = 1;
  std::string theme;               // "light" or "dark"
  std::optional<Monitor> monitor;  // the one it is on
};

// A change of a window's frame; what is absent stays. The limits come first,
// so a size given with them already keeps to them.
struct Placement {
  struct Limits {
    std::optional<Size> min;
    std::optional<Size> max;
  };
  std::optional<Limits> limits = {};      // given: both limits replaced
  std::optional<Size> size = {};          // inner size
  std::optional<Position> position = {};  // outer position
};

// A message over the main window: one OK button, or a yes and a no.
struct Question {
  enum class Buttons { ok, yes_no };
  std::string title;
  std::string text;
  Buttons buttons = Buttons::ok;
};

// What run() calls back on the loop.
struct LoopHooks {
  // Once, after the windows exist; a failure ends run() with it.
  std::function<Status(WebView& web_view)> setup;
  // A window's close button (or an exit) asks this; without it the window closes.
  std::function<CloseDecision(std::string_view label)> close;
  // Opened links of the deep-link schemes, as a JSON array of URL texts: the
  // links this process was started with, and links handed over by later starts.
  std::function<void(const json::Value& urls)> deep_links;
};

// The public operations are this class's own; each platform supplies the
// private part below them. What every platform does alike (the start links,
// the routing of a call, shortcut texts, the file-dialog hook) is done here once.
class WebView {
 public:
  virtual ~WebView() = default;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // --- before run(), or in its set-up ---
  void set_dispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
  // Runs on the loop after each file dialog closes, before its answer goes on: a dialog may
  // have read the files of the folder it showed, and the program checks what that can undo.
  void set_file_dialog_closed(std::function<void()> handler) { file_dialog_closed_ = std::move(handler); }

  // Opens the context's windows, serves the assets under the program's own
  // scheme and runs the loop until exit(). Answers the exit code.
  Result<int> run(const ui::AppContext& context, const ui::AssetTable& assets, LoopHooks hooks = {});

  // --- any thread, while running ---
  // Raises a close request for every window, then ends the loop with `code`.
  // False when no loop runs to take the request.
  bool exit(int code) { return exit_loop(code); }
  // Replaces the process with a fresh start of the same program (exec), never spawning a second one.
  [[noreturn]] void restart();

  // Windows by label. A window that does not exist is an error.
  std::vector<std::string> window_labels() { return labels(); }
  bool has_window(std::string_view label);
  Status apply(std::string_view label, WindowAction action) { return apply_action(label, action); }
  Result<WindowState> window_state(std::string_view label) { return read_state(label); }
  Status place(std::string_view label, const Placement& placement) { return apply_placement(label, placement); }
  // Nothing follows the system's theme again.
  Status set_theme(std::string_view label, std::optional<std::string> theme) {
    return apply_theme(label, std::move(theme));
  }
  Result<std::vector<Monitor>> monitors() { return list_monitors(); }

  // Events to the pages: every window, or one.
  void emit(std::string_view event, const json::Value& payload) { send_event(std::nullopt, event, payload); }
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
    send_event(label, event, payload);
  }

  // Desktop facilities.
  Status create_tray(TrayConfig config) { return make_tray(std::move(config)); }
  // New labels for the tray menu's items of those ids; without a tray nothing happens.
  Status relabel_tray(const std::vector<TrayMenuItem>& items) { return relabel_tray_items(items); }
  Status notify(std::string_view title, std::string_view body) { return show_notification(title, body); }
  // Dialogs answer through `done` on the loop; the call itself does not wait.
  // A question answers true for OK or yes.
  void file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done);
  void ask(const Question& question, std::function<void(Result<bool>)> done) {
    show_question(question, std::move(done));
  }
  // System-wide shortcuts in the accelerator form "Ctrl+Shift+T"; `pressed`
  // runs on the loop with true on press and false on release.
  Status register_shortcut(std::string_view accelerator, std::function<void(bool pressed)> pressed);
  Status unregister_shortcut(std::string_view accelerator);
  void unregister_all_shortcuts() { release_shortcuts(std::nullopt); }
  bool shortcut_registered(std::string_view accelerator);
  // The deep links this process was started with (a JSON array, maybe empty).
  json::Value start_links() const;

 protected:
  // The arguments the process started with: restart() runs them again.
  explicit WebView(std::vector<std::string> start_args) : start_args_(std::move(start_args)) {}

  const std::vector<std::string>& start_args() const { return start_args_; }
  // The running context; nullptr before run().
  const ui::AppContext* context() const { return context_.load(); }
  const LoopHooks& hooks() const { return hooks_; }
  // The close verdict of the hook, close without one.
  CloseDecision close_decision(std::string_view label) const;
  void open_links(const json::Value& urls) const;
  // A call of one of the program's own pages, on the loop: to a shell command or the dispatcher.
  void route(Call& call);

 private:
  // --- what each platform supplies ---
  virtual Result<int> run_loop(const ui::AssetTable& assets) = 0;
  virtual bool exit_loop(int code) = 0;
  [[noreturn]] virtual void restart_process() = 0;
  virtual std::vector<std::string> labels() = 0;
  virtual Status apply_action(std::string_view label, WindowAction action) = 0;
  virtual Result<WindowState> read_state(std::string_view label) = 0;
  virtual Status apply_placement(std::string_view label, const Placement& placement) = 0;
  virtual Status apply_theme(std::string_view label, std::optional<std::string> theme) = 0;
  virtual Result<std::vector<Monitor>> list_monitors() = 0;
  // No label: every window.
  virtual void send_event(std::optional<std::string_view> label, std::string_view event,
                          const json::Value& payload) = 0;
  virtual Status make_tray(TrayConfig config) = 0;
  virtual Status relabel_tray_items(const std::vector<TrayMenuItem>& items) = 0;
  virtual Status show_notification(std::string_view title, std::string_view body) = 0;
  virtual void show_file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) = 0;
  virtual void show_question(const Question& question, std::function<void(Result<bool>)> done) = 0;
  // `text` is the accelerator as the caller wrote it, for messages.
  virtual Status grab_shortcut(const Accelerator& accelerator, std::string_view text,
                               std::function<void(bool pressed)> pressed) = 0;
  // Nothing: every shortcut.
  virtual void release_shortcuts(const std::optional<Accelerator>& accelerator) = 0;
  virtual bool has_shortcut(const Accelerator& accelerator) = 0;

  std::vector<std::string> start_args_;
  std::atomic<const ui::AppContext*> context_{nullptr};
  LoopHooks hooks_;
  Dispatcher dispatcher_;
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
