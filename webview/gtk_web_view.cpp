// The GTK 3 + WebKitGTK 4.1 platform layer: windows with web views, the in-memory scheme, the bridge, desktop services.
//
// Pages get two events of their own window besides the program's:
// "window-moved:<label>" {x, y} and "window-resized:<label>" {width, height}, physical pixels.
//
// With TALLYHOUR_REPORT_FIRST_SCREEN=1 in the environment the page is asked to report its first
// settled screen once painted, and the layer writes "first-screen <name>" to standard output
// (the start-up benchmark waits for that line); otherwise the page reports nothing.
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <linux/close_range.h>
#include <sys/syscall.h>

#include "webview/accelerator.hpp"
#include "webview/detail/bridge.hpp"
#include "webview/detail/gtk_compat.hpp"
#include "webview/detail/gtk_testing.hpp"
#include "webview/detail/linux_desktop.hpp"
#include "webview/web_view.hpp"
#include "store/atomic_file.hpp"

namespace th::webview {
namespace detail {
std::string_view bridge_script();  // generated from bridge.js
}

namespace {

using detail::GObjectPtr;

// Shared by with_window, so an unknown label gives the same error text from whichever window
// method was asked.
Error no_window(std::string_view label) { return Error::message("no window \"" + std::string(label) + "\""); }

// The closing slash matters to is_own_page: without it, an address whose host merely begins with
// the origin's text would match the prefix too.
std::string own_page_prefix() { return std::string(kAssetOrigin) + "/"; }

// A null URI, which WebKit gives for a view that has loaded nothing, counts as foreign.
bool is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with(own_page_prefix()); }

// Exactly "1" turns the report on; an unset variable, an empty one or "true" leaves it off.
bool first_screen_wanted() {
  const char* value = std::getenv("TALLYHOUR_REPORT_FIRST_SCREEN");
  return value != nullptr && std::string_view(value) == "1";
}

// Compared with the raw message before any JSON is parsed, so the page has to send this key first
// and without spaces.
constexpr std::string_view kFirstScreenPrefix = R"({"firstScreen":)";

// One object holds the windows and the main loop that serves them. GTK is touched on the thread
// that called run(). Window queries and changes from other threads go through on_loop, which waits
// for the result, while events, answers and dialogs go through post, which does not. Window
// signals carry a raw Window pointer and queued tasks carry a label, because a window can close
// before its task runs.
class GtkWebView final : public WebView {
 public:
  // The arguments are copied, program name included: start_links skips that first entry, while
  // restart hands the whole list to the new image.
  GtkWebView(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  }
  ~GtkWebView() override { close_all(); }

  // The setters store their handler without taking mutex_, and the loop reads it without one. They
  // belong before run(), when no other thread is at work on this object.
  void set_dispatcher(Dispatcher dispatcher) override { dispatcher_ = std::move(dispatcher); }
  void set_close_handler(std::function<CloseDecision(std::string_view)> handler) override {
    close_handler_ = std::move(handler);
  }
  void set_deep_link_handler(std::function<void(const json::Value&)> handler) override {
    deep_link_handler_ = std::move(handler);
  }
  void set_setup(std::function<Status(WebView&)> setup) override { setup_ = std::move(setup); }

  Result<int> run(const ui::AppContext& context, const ui::AssetTable& assets) override;
  bool exit(int code) override;
  [[noreturn]] void restart() override;

  bool has_window(std::string_view label) override {
    return on_loop([&] { return find(label) != nullptr; });
  }
  // Answers copies in the order the windows were opened, so the caller keeps nothing that points
  // into windows_.
  std::vector<std::string> window_labels() override {
    return on_loop([&] {
      std::vector<std::string> labels;
      for (const auto& window : windows_) labels.push_back(window->label);
      return labels;
    });
  }
  // The window methods from here on share one shape: with_window looks the label up on the loop,
  // runs the short body there and hands back its result, or the no_window error for an unknown
  // label.
  Status show(std::string_view label) override {
    return with_window(label, [](Window& w) -> Status {
      gtk_widget_show_all(w.widget);
      return {};
    });
  }
  Status hide(std::string_view label) override {
    return with_window(label, [](Window& w) -> Status {
      gtk_widget_hide(w.widget);
      return {};
    });
  }
  // Presenting raises the toplevel; the second call moves the keyboard focus inside it to the web
  // view, so that typing reaches the page.
  Status focus(std::string_view label) override {
    return with_window(label, [](Window& w) -> Status {
      gtk_window_present(GTK_WINDOW(w.widget));
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
      return {};
    });
  }
  Status unminimize(std::string_view label) override {
    return with_window(label, [](Window& w) -> Status {
      gtk_window_deiconify(GTK_WINDOW(w.widget));
      return {};
    });
  }
  Status maximize(std::string_view label) override {
    return with_window(label, [](Window& w) -> Status {
      gtk_window_maximize(GTK_WINDOW(w.widget));
      return {};
    });
  }
  Status unmaximize(std::string_view label) override {
    return with_window(label, [](Window& w) -> Status {
      gtk_window_unmaximize(GTK_WINDOW(w.widget));
      return {};
    });
  }
  Result<bool> is_visible(std::string_view label) override {
    return with_window(label, [](Window& w) -> Result<bool> { return gtk_widget_get_visible(w.widget) != FALSE; });
  }
  // GtkWindow has no getter for the iconified state, so this answers the flag that on_window_state
  // keeps up to date.
  Result<bool> is_minimized(std::string_view label) override {
    return with_window(label, [](Window& w) -> Result<bool> { return w.minimized; });
  }
  Result<bool> is_maximized(std::string_view label) override {
    return with_window(label,
                       [](Window& w) -> Result<bool> { return gtk_window_is_maximized(GTK_WINDOW(w.widget)) != FALSE; });
  }
  Result<bool> is_focused(std::string_view label) override {
    return with_window(label,
                       [](Window& w) -> Result<bool> { return gtk_window_is_active(GTK_WINDOW(w.widget)) != FALSE; });
  }
  // GTK refuses a width or height below 1, so both are raised to at least that: a request for 0 ×
  // 600 becomes 1 × 600.
  Status set_size(std::string_view label, Size size) override {
    return with_window(label, [&](Window& w) -> Status {
      gtk_window_resize(GTK_WINDOW(w.widget), std::max(size.width, 1), std::max(size.height, 1));
      return {};
    });
  }
  // The call replaces the window's earlier limits as a whole. Giving just a maximum drops a
  // minimum set before, and giving neither lifts both.
  Status set_min_size(std::string_view label, std::optional<Size> min, std::optional<Size> max) override {
    return with_window(label, [&](Window& w) -> Status {
      GdkGeometry geometry{};
      int hints = 0;
      if (min) {
        geometry.min_width = min->width;
        geometry.min_height = min->height;
        hints |= GDK_HINT_MIN_SIZE;
      }
      if (max) {
        geometry.max_width = max->width;
        geometry.max_height = max->height;
        hints |= GDK_HINT_MAX_SIZE;
      }
      // The hints say which fields of the geometry count; the zeros left in the other fields are
      // not read as limits.
      gtk_window_set_geometry_hints(GTK_WINDOW(w.widget), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
      return {};
    });
  }
  Status set_position(std::string_view label, Position position) override {
    return with_window(label, [&](Window& w) -> Status {
      gtk_window_move(GTK_WINDOW(w.widget), position.x, position.y);
      return {};
    });
  }
  // The size without the window manager's frame, in GTK's logical units. The resize event of
  // on_configure carries the same size multiplied by the scale factor.
  Result<Size> inner_size(std::string_view label) override {
    return with_window(label, [](Window& w) -> Result<Size> {
      Size size;
      gtk_window_get_size(GTK_WINDOW(w.widget), &size.width, &size.height);
      return size;
    });
  }
  Result<Size> outer_size(std::string_view label) override {
    return with_window(label, [](Window& w) -> Result<Size> {
      Size size;
      gtk_window_get_size(GTK_WINDOW(w.widget), &size.width, &size.height);
      // A window that was not realized yet has no GdkWindow and so no frame to measure; the inner
      // size stands in for it.
      if (GdkWindow* gdk = gtk_widget_get_window(w.widget)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        size = {frame.width, frame.height};
      }
      return size;
    });
  }
  Result<Position> outer_position(std::string_view label) override {
    return with_window(label, [](Window& w) -> Result<Position> {
      Position position;
      gtk_window_get_position(GTK_WINDOW(w.widget), &position.x, &position.y);
      return position;
    });
  }
  Result<double> scale_factor(std::string_view label) override {
    return with_window(label, [](Window& w) -> Result<double> { return gtk_widget_get_scale_factor(w.widget); });
  }
  Result<std::string> title(std::string_view label) override {
    return with_window(label, [](Window& w) -> Result<std::string> {
      const char* text = gtk_window_get_title(GTK_WINDOW(w.widget));
      return std::string(text ? text : "");
    });
  }
  Result<std::vector<Monitor>> monitors() override {
    return on_loop([]() -> Result<std::vector<Monitor>> {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return fail_message("no display");
      std::vector<Monitor> list;
      GdkMonitor* primary = gdk_display_get_primary_monitor(display);
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        // When the desktop names no primary monitor, the first in the list takes the flag. With
        // two monitors and no primary, index 0 is marked and index 1 is not.
        list.push_back(describe(monitor, monitor == primary || (!primary && i == 0)));
      }
      return list;
    });
  }
  Result<Monitor> current_monitor(std::string_view label) override {
    return with_window(label, [](Window& w) -> Result<Monitor> {
      GdkDisplay* display = gdk_display_get_default();
      GdkWindow* gdk = gtk_widget_get_window(w.widget);
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
      // A window that is not realized yet is on no monitor, so the display's first one answers for
      // it.
      if (!monitor) monitor = gdk_display_get_monitor(display, 0);
      if (!monitor) return fail_message("no monitor");
      return describe(monitor, monitor == gdk_display_get_primary_monitor(display));
    });
  }
  // The window's own choice comes first; without one the answer is the preference that run() read
  // from the desktop.
  Result<std::string> theme(std::string_view label) override {
    return with_window(label, [this](Window& w) -> Result<std::string> {
      if (w.theme) return *w.theme;
      return system_theme();
    });
  }
  // The choice is stored per window for theme() to answer, but how GTK draws is shared: the latest
  // call decides it for the other windows as well. An empty theme goes back to the system's.
  Status set_theme(std::string_view label, std::optional<std::string> theme) override {
    return with_window(label, [&](Window& w) -> Status {
      w.theme = theme;
      prefer_theme(theme);
      return {};
    });
  }

  // The message is built on the calling thread, so the payload reference is not needed once this
  // returns. The list of windows is read when the task runs: a window opened in between gets the
  // event too.
  void emit(std::string_view event, const json::Value& payload) override {
    post([this, message = detail::event_message(event, payload)] {
      for (const auto& window : windows_) deliver(*window, message);
    });
  }
  // The label is looked up when the task runs. If the window has closed by then, the event is
  // dropped without an error.
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override {
    post([this, label = std::string(label), message = detail::event_message(event, payload)] {
      if (Window* window = find(label)) deliver(*window, message);
    });
  }

  Status create_tray(TrayConfig config) override {
    return on_loop([&]() -> Status {
      GObjectPtr<GdkPixbuf> icon;
      // Before run() there is no context: the tray then gets a null icon and the fallback id
      // below.
      if (context_) {
        icon = detail::pixbuf_from_rgba(context_->default_window_icon, context_->icon_width, context_->icon_height);
      }
      const std::string id = context_ ? context_->package_name : "tallyhour";
      // The new tray is made before the assignment releases the former one, so a failed create
      // leaves the former tray in place.
      tray_ = TH_TRY(detail::Tray::create(std::move(config), icon.get(), id));
      return {};
    });
  }
  Status relabel_tray(const std::vector<TrayMenuItem>& items) override {
    return on_loop([&]() -> Status {
      // With no tray there is nothing to relabel, and that counts as success.
      if (tray_) tray_->relabel(items);
      return {};
    });
  }
  // Runs on the calling thread without a trip through the loop, since it touches no window.
  Status notify(std::string_view title, std::string_view body) override {
    const std::string app = context_ ? context_->product_name : "Tallyhour";
    return detail::send_notification(app, title, body);
  }
  // The options are copied and the callback moved into the task, because the dialog opens after
  // this call has returned. The callback later runs on the loop thread.
  void open_file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) override {
    post([this, options, done = std::move(done)]() mutable { file_dialog(options, false, std::move(done)); });
  }
  void save_file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) override {
    post([this, options, done = std::move(done)]() mutable { file_dialog(options, true, std::move(done)); });
  }
  void message_dialog(std::string_view title, std::string_view message, std::function<void()> done) override;

  Status register_shortcut(std::string_view accelerator, std::function<void(bool)> pressed) override {
    // Parsed on the calling thread first, so malformed text fails before the loop is asked and
    // before X11 is opened.
    const Accelerator parsed = TH_TRY(parse_accelerator(accelerator));
    return on_loop([&]() -> Status {
      // The X11 connection is opened by the first shortcut, not at start-up. If that fails,
      // shortcuts_ stays empty and the next registration tries again.
      if (!shortcuts_) shortcuts_ = TH_TRY(detail::X11Shortcuts::open());
      return shortcuts_->add(parsed, accelerator, std::move(pressed));
    });
  }
  // Fails just for text that does not parse; removing a shortcut that was not registered is a
  // success.
  Status unregister_shortcut(std::string_view accelerator) override {
    const Accelerator parsed = TH_TRY(parse_accelerator(accelerator));
    on_loop([&] {
      if (shortcuts_) shortcuts_->remove(parsed);
    });
    return {};
  }
  void unregister_all_shortcuts() override {
    on_loop([&] {
      if (shortcuts_) shortcuts_->clear();
    });
  }
  bool shortcut_registered(std::string_view accelerator) override {
    auto parsed = parse_accelerator(accelerator);
    // Text that is no accelerator cannot have been registered, so the answer is false rather than
    // an error.
    if (!parsed) return false;
    return on_loop([&] { return shortcuts_ && shortcuts_->has(*parsed); });
  }
  // The test seams of detail/gtk_testing.hpp.
  Result<std::string> evaluate(std::string_view label, std::string_view body);
  Status snapshot(std::string_view label, const std::string& png_path);
  // GTK delivers the delete event from an idle callback, so on_delete runs after this returns,
  // just as for a click on the button. Success means that the request was made, not that the
  // window is gone.
  Status close_request(std::string_view label) {
    return with_window(label, [](Window& w) -> Status {
      gtk_window_close(GTK_WINDOW(w.widget));
      return {};
    });
  }

  json::Value start_links() override {
    // The first argument is the program's own name, so fewer than two means no links. Without a
    // context the schemes to look for are unknown, and the list is empty as well.
    if (!context_ || args_.size() < 2) return json::Value::array();
    return deep_links_in_args(*context_, std::span(args_).subspan(1));
  }
  void confirm_dialog(std::string_view title, std::string_view question,
                      std::function<void(Result<bool>)> done) override;

 private:
  // What the layer keeps for one open window. The signal handlers hold this record's address, so
  // it lives in a unique_ptr: windows_ may grow and move its entries without moving the record.
  struct Window {
    GtkWebView* owner = nullptr;
    std::string label;
    GtkWidget* widget = nullptr;  // the toplevel; GTK owns it until we destroy it
    // Borrowed: the toplevel holds the view once gtk_container_add has taken it, and destroying
    // the toplevel releases it.
    WebKitWebView* view = nullptr;
    bool ready = false;             // the bridge script has announced itself
    std::vector<std::string> held;  // messages for the page until then
    bool minimized = false;
    Position last_position{-1, -1};
    // No real size is negative, so the first configure event differs from this start value and is
    // reported.
    Size last_size{-1, -1};
    // Empty while the window follows the system's theme.
    std::optional<std::string> theme;
    // Each connection's handler gets a raw pointer to this record, so destroy_window clears the
    // list before the record is freed.
    std::vector<detail::SignalConnection> signals;
  };

  // --- the loop's task queue: one FIFO, so every message keeps its order ---
  void post(std::function<void()> task) {
    {
      // One lock covers both the test of running_ and the push. finish_loop therefore cannot
      // switch running_ off in between, which would leave a task in the queue after the last
      // drain.
      std::lock_guard lock(mutex_);
      if (running_) {
        // A drain that is still running takes this task too; only without one is a new one due.
        const bool schedule = drain_source_ == 0;
        tasks_.push_back(std::move(task));
        // An idle source, never g_main_context_invoke: that runs the task on the calling
        // thread whenever the loop has not started yet.
        if (schedule) drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWebView::drain, this, nullptr);
        return;
      }
    }
    // Called outside the lock, because a task may post again and a std::mutex cannot be locked
    // twice by one thread.
    task();  // not running: no window exists, the task runs here
  }
  // Runs tasks until the queue is empty, including those that the tasks themselves add. The loop
  // calls it as an idle source, and finish_loop calls it directly for what is left over.
  static gboolean drain(gpointer self) {
    auto* web_view = static_cast<GtkWebView*>(self);
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(web_view->mutex_);
        if (web_view->tasks_.empty()) {
          // Cleared under the same lock as the empty test. A post from another thread thus either
          // lands before the test and is run here, or finds 0 and schedules a new drain; no task
          // is left waiting without one.
          web_view->drain_source_ = 0;
          break;
        }
        // Moved out and removed before it runs, so the lock is free while the task works and other
        // threads can go on posting.
        task = std::move(web_view->tasks_.front());
        web_view->tasks_.pop_front();
      }
      task();
    }
    return G_SOURCE_REMOVE;
  }
  // Before run() the stored id is the default one, which matches no thread, so the answer is
  // false.
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }
  // Runs `f` on the loop and waits for its value.
  template <class F>
  auto on_loop(F&& f) -> decltype(f()) {
    using T = decltype(f());
    // On the loop thread the call is made directly: waiting for a queued task there would block
    // the very loop that has to run it.
    if (on_loop_thread()) return f();
    {
      std::lock_guard lock(mutex_);
      if (!running_) return f();
    }
    std::promise<T> promise;
    auto future = promise.get_future();
    // Capturing this frame by reference works because the frame waits on the future below until
    // the task is done. The wait also ends when the loop does, as finish_loop still runs what is
    // queued.
    post([&] {
      if constexpr (std::is_void_v<T>) {
        f();
        promise.set_value();
      } else {
        promise.set_value(f());
      }
    });
    return future.get();
  }
  template <class F>
  auto with_window(std::string_view label, F&& f) -> decltype(f(std::declval<Window&>())) {
    // The lookup and the use happen in one call on the loop, so the window cannot be destroyed
    // between them by another task.
    return on_loop([&]() -> decltype(f(std::declval<Window&>())) {
      Window* window = find(label);
      if (!window) return fail(no_window(label));
      return f(*window);
    });
  }
  // For the loop thread. The pointer holds until that window is destroyed, so code that runs
  // handlers looks the label up again afterwards; null means that no such window is open.
  Window* find(std::string_view label) {
    for (const auto& window : windows_) {
      if (window->label == label) return window.get();
    }
    return nullptr;
  }

  // The preference is read once in run(), so a change of the desktop's theme while the program
  // runs does not alter this answer.
  std::string system_theme() const { return system_prefers_dark_ ? "dark" : "light"; }
  // GTK 3 has one dark preference for the whole program; no theme follows the system's.
  void prefer_theme(const std::optional<std::string>& theme) const {
    const gboolean dark = theme ? *theme == "dark" : system_prefers_dark_;
    // Setting it reloads GTK's theme even when it is unchanged, which holds up the loop for tens of milliseconds.
    gboolean now = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &now, nullptr);
    // A gboolean is an int, so both sides are reduced to a truth value before they are compared.
    // With dark already preferred and dark wanted the two are equal, and the costly reload is
    // skipped.
    if (!now != !dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  // Takes the monitor's full geometry, not the work area without panels. GDK may know no model,
  // and the name is then empty.
  static Monitor describe(GdkMonitor* monitor, bool primary) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{model ? model : "", {area.x, area.y}, {area.width, area.height},
                   static_cast<double>(gdk_monitor_get_scale_factor(monitor)), primary};
  }

  Status open_window(const ui::WindowConfig& config);
  void destroy_window(Window& window);
  void close_all();
  void deliver(Window& window, const std::string& message);
  // The way back to the page for answers and channel messages, which may come from a worker thread
  // long after the request. A reply to a window that has closed by then is dropped.
  void send(std::string label, std::string message) {
    post([this, label = std::move(label), message = std::move(message)] {
      if (Window* window = find(label)) deliver(*window, message);
    });
  }
  void on_page_message(Window& window, const std::string& text);
  void file_dialog(const FileDialogOptions& options, bool save, std::function<void(Result<DialogChoice>)> done);
  void start_dialog_in(GtkFileChooser* chooser, const FileDialogOptions& options, bool save);
  void remember_dialog_folder(const std::string& chosen, bool is_folder);
  void finish_loop(int code);

  // This handler gets the GtkWebView as its data, because the scheme belongs to the web context
  // that the windows share. The window handlers below are connected with their Window instead.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer window);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window);

  std::vector<std::string> args_;
  Dispatcher dispatcher_;
  std::function<CloseDecision(std::string_view)> close_handler_;
  std::function<void(const json::Value&)> deep_link_handler_;
  std::function<Status(WebView&)> setup_;

  // Borrowed from the caller of run() and null until then, which is why methods that may be called
  // earlier test it. The context and the assets have to stay alive while the loop runs and windows
  // load pages.
  const ui::AppContext* context_ = nullptr;
  const ui::AssetTable* assets_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<GdkPixbuf> icon_;
  std::vector<std::unique_ptr<Window>> windows_;  // loop thread only
  std::string last_dialog_folder_;                 // loop thread only
  std::unique_ptr<detail::Tray> tray_;
  std::unique_ptr<detail::X11Shortcuts> shortcuts_;
  std::unique_ptr<detail::DeepLinkBus> deep_link_bus_;
  // A gboolean and not a bool, because g_object_get writes an int through its address.
  gboolean system_prefers_dark_ = FALSE;
  const bool report_first_screen_ = first_screen_wanted();
  // One flag for the whole program: the first window to report wins, and later reports are
  // swallowed.
  bool first_screen_reported_ = false;

  // Guards tasks_, drain_source_ and running_. It is released before a queued task is run.
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  // The idle source that drains tasks_ on the loop, 0 when none is pending. It
  // lives in the process's default context, which outlives this object.
  guint drain_source_ = 0;
  // True from just before the first window opens until finish_loop. While it is true, post queues;
  // otherwise it runs the task at once. The loop object itself is made later, so exit() tests
  // both.
  bool running_ = false;
  std::thread::id loop_thread_;
  GMainLoop* loop_ = nullptr;
  // Set by exit() or by a failed start. It stays 0 when the loop ends because the last window was
  // closed.
  int exit_code_ = 0;
};

// Brings the program up in a fixed order: desktop settings, web context and scheme, windows, bus
// name, setup, links from the command line, and then the loop until it is quit. It returns the
// exit code, or an error if the display, a window or the setup fails; the last two first tear down
// what was already open.
Result<int> GtkWebView::run(const ui::AppContext& context, const ui::AssetTable& assets) {
  if (!gtk_init_check(nullptr, nullptr)) return fail_message("cannot open the display");
  // gtk_init took the user's locale for everything; numbers stay in the C form.
  setlocale(LC_NUMERIC, "C");
  context_ = &context;
  assets_ = &assets;
  // Set before windows open and setup runs, so that their calls to on_loop are recognised as
  // coming from the loop thread and run directly instead of waiting for a loop that has not
  // started.
  loop_thread_ = std::this_thread::get_id();
  g_set_prgname(context.package_name.c_str());
  g_set_application_name(context.product_name.c_str());
  // Read before prefer_theme can write the same setting; afterwards the desktop's own preference
  // could no longer be told from a window's choice.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &system_prefers_dark_, nullptr);
  // Some desktops pick a dark theme by name and leave the preference off: "Adwaita-dark" counts as
  // dark, "Adwaita" does not. The name is a copy owned by us and may be null.
  if (!system_prefers_dark_) {
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_name, nullptr);
    system_prefers_dark_ = theme_name && g_str_has_suffix(theme_name, "-dark");
    g_free(theme_name);
  }

  web_context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  // One local page that never navigates: no memory kept for pages left behind
  // or for a browser's worth of cached resources.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Registered before a window opens, because open_window starts loading through this scheme right
  // away.
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(kAssetScheme).c_str(),
                                         &GtkWebView::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
  icon_ = detail::pixbuf_from_rgba(context.default_window_icon, context.icon_width, context.icon_height);
  if (icon_) gtk_window_set_default_icon(icon_.get());

  {
    std::lock_guard lock(mutex_);
    // From here on post queues instead of calling, so events from windows being opened wait for
    // the loop to turn.
    running_ = true;
  }
  for (const ui::WindowConfig& config : context.windows) {
    if (auto opened = open_window(config); !opened) {
      // Closes the windows opened before the failing one and runs what they queued, so that the
      // error leaves nothing behind on the loop.
      finish_loop(1);
      return fail(std::move(opened).error());
    }
  }
  deep_link_bus_ = std::make_unique<detail::DeepLinkBus>(context.identifier, [this](const json::Value& urls) {
    if (deep_link_handler_) deep_link_handler_(urls);
  });
  if (setup_) {
    // Setup runs on the loop thread with the windows already open, so it can call the window
    // methods directly. Events that it emits are queued until the loop turns.
    if (auto status = setup_(*this); !status) {
      finish_loop(1);
      return fail(std::move(status).error());
    }
  }
  // Posted rather than called here, so the handler first hears of the links once the loop is
  // turning, after anything that setup has queued.
  if (const json::Value links = start_links(); !links.empty()) {
    post([this, links] {
      if (deep_link_handler_) deep_link_handler_(links);
    });
  }

  // Until this line exit() answers false, as there is no loop to quit yet.
  loop_ = g_main_loop_new(nullptr, FALSE);
  // Blocks until exit() or the closing of the last window quits the loop.
  g_main_loop_run(loop_);
  finish_loop(exit_code_);
  return exit_code_;
}

// After the loop: nothing runs on it any more; queued work runs here without windows.
void GtkWebView::finish_loop(int code) {
  exit_code_ = code;
  // The windows go while running_ is still true. A post from another thread in the meantime is
  // queued, instead of running its task on that thread beside the teardown.
  close_all();
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // Left pending, the source would call into this object from a later loop
    // of the same process after it is gone.
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  // Threads that wait in on_loop get their value here. A window method among them finds no window
  // any more and answers the no_window error.
  drain(this);
  // Null when the start failed before the loop was made.
  if (loop_) {
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
}

// Takes everything down without asking the close handler. The destructor, finish_loop and restart
// all come through here, and a second call finds nothing left to do.
void GtkWebView::close_all() {
  while (!windows_.empty()) destroy_window(*windows_.back());
  tray_.reset();
  shortcuts_.reset();
  deep_link_bus_.reset();
}

// Answers false when there is no loop to quit. True means that the shutdown has been queued: this
// can return before the windows are closed.
bool GtkWebView::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || !loop_) return false;
  }
  post([this, code] {
    exit_code_ = code;
    // Each window hears a close request, so the close handler's clean-up runs.
    std::vector<std::string> labels;
    // The labels are copied first, because destroy_window and the close handler may change
    // windows_ during the walk.
    for (const auto& window : windows_) labels.push_back(window->label);
    for (const std::string& label : labels) {
      // The decision is ignored: a handler that would rather hide its window cannot hold up the
      // exit.
      if (close_handler_) (void)close_handler_(label);
      // Looked up again, since the handler may already have closed this window.
      if (Window* window = find(label)) destroy_window(*window);
    }
    if (loop_) g_main_loop_quit(loop_);
  });
  return true;
}

void GtkWebView::restart() {
  if (!on_loop_thread()) {
    // A command body on a worker asks for it: the windows close on the loop,
    // as they do for a restart from there, and this thread waits for the new image.
    bool posted = false;
    {
      std::lock_guard lock(mutex_);
      posted = running_;
    }
    if (posted) {
      post([this] { restart(); });
      // Waits for good: execv on the loop thread replaces the process and ends this thread with
      // it. pause() returns after a handled signal, hence the loop around it.
      for (;;) ::pause();
    }
  }
  // Off the loop thread this point is reached only when the loop is not running, and then there
  // are no windows to close.
  if (on_loop_thread()) close_all();
  // Every descriptor we hold (listeners, the store) must close in the new image.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    // For kernels without that call or flag, the descriptors are marked one by one; numbers that
    // are not open give -1 and are passed over. Both ways start at 3, so the new image keeps
    // standard input, output and error. Marking instead of closing leaves them usable up to execv.
    for (int fd = 3; fd < 65536; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  // The pointers lead into the strings of args_, which stay put until execv has copied them. The
  // closing null ends the list, as execv requires.
  std::vector<char*> argv;
  for (std::string& arg : args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The link names the running binary itself, whatever the first argument or the working folder
  // says. execv returns only on failure, so the lines below are the error path.
  execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "Tallyhour: restart failed: %s\n", std::strerror(errno));
  // Ends at once, without destructors or exit handlers.
  std::_Exit(101);
}

// Builds one window from the inside out: bridge script, web view, toplevel, then the page. The
// record is made first because the handlers need its address, and it joins windows_ last; until
// then find() does not know the label.
Status GtkWebView::open_window(const ui::WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->owner = this;
  window->label = config.label;
  window->theme = config.theme;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered on the next statement, so that no message arrives
  // unheard. The name after the double colon has to equal the registered one, or the signal does
  // not fire.
  window->signals.emplace_back(content, g_signal_connect(content, "script-message-received::tallyhour",
                                                         G_CALLBACK(&GtkWebView::on_script_message), window.get()));
  webkit_user_content_manager_register_script_message_handler(content, "tallyhour");
  // What the page learns about its window. The report key is added only when wanted, and
  // json::write does the quoting, so a label with a quote mark in it does not break the script.
  json::Value description = {{"label", config.label}};
  if (report_first_screen_) description["reportFirstScreen"] = true;
  // The window's description comes first in the source, so it is in place when the bridge script
  // below it runs.
  const std::string source =
      "window.__TALLYHOUR_WINDOW__ = " + json::write(description) + ";\n" + std::string(detail::bridge_script());
  const std::string pattern = own_page_prefix() + "*";
  // The pattern is the page prefix followed by a star, which limits the script to the program's
  // own pages; the array ends with a null.
  const gchar* const allow[] = {pattern.c_str(), nullptr};
  // Injected at document start, ahead of the page's own scripts, which can therefore count on the
  // bridge. Top frame means that an embedded frame does not get one.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // Made with g_object_new because both properties can be set only during construction. The shared
  // context brings the scheme, while the content manager belongs to this window alone and so ties
  // its messages to it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  // Kept without a reference of our own; gtk_container_add below takes over the new view's
  // floating one.
  window->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is forms and lists: compositing on the GPU buys it nothing and
  // gives the page's process a GL context and buffers of its own, which over
  // a software GL (Xvfb, a VM) are nearly half of that process's memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  window->signals.emplace_back(view, g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWebView::on_decide_policy),
                                                      window.get()));
  window->signals.emplace_back(view, g_signal_connect(view, "load-changed", G_CALLBACK(&GtkWebView::on_load_changed),
                                                      window.get()));
  window->signals.emplace_back(view, g_signal_connect(view, "web-process-terminated",
                                                      G_CALLBACK(&GtkWebView::on_web_process_terminated), window.get()));

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->widget = widget;
  gtk_window_set_title(GTK_WINDOW(widget), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(widget), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(widget), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(widget), config.decorations);
  // One positive side is enough to set the hint. A minimum of 400 × 0 limits the width and asks
  // for nothing on the height.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (icon_) gtk_window_set_icon(GTK_WINDOW(widget), icon_.get());
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  window->signals.emplace_back(widget, g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkWebView::on_delete),
                                                        window.get()));
  window->signals.emplace_back(widget, g_signal_connect(widget, "configure-event",
                                                        G_CALLBACK(&GtkWebView::on_configure), window.get()));
  window->signals.emplace_back(widget, g_signal_connect(widget, "window-state-event",
                                                        G_CALLBACK(&GtkWebView::on_window_state), window.get()));

  // The prefix ends in a slash and the page is appended as it stands, so "index.html" becomes the
  // origin followed by "/index.html".
  const std::string page = own_page_prefix() + config.page;
  webkit_web_view_load_uri(view, page.c_str());
  // GTK's theme reload (10-20 ms) runs while the page's process starts, and before the first frame,
  // when nothing is shown yet to restyle.
  if (config.theme) prefer_theme(config.theme);
  // A window configured as hidden is built and loads its page all the same; show() can bring it up
  // later.
  if (config.visible) {
    gtk_widget_show_all(widget);
    if (config.focused) gtk_window_present(GTK_WINDOW(widget));
  }
  // Moving the unique_ptr leaves the record where it is, so the pointers given to the handlers
  // above stay good.
  windows_.push_back(std::move(window));
  return {};
}

// The order matters. The handlers go first, so that destroying the widget cannot call one with a
// freed record. The widget pointer is copied because erase_if frees the record, and the reference
// passed in is dead from then on. No close handler is asked here.
void GtkWebView::destroy_window(Window& window) {
  window.signals.clear();
  GtkWidget* widget = window.widget;
  std::erase_if(windows_, [&](const auto& entry) { return entry.get() == &window; });
  gtk_widget_destroy(widget);
}

// For the loop thread. Messages for a page whose bridge is not up yet are held in order; later
// ones go straight to the page.
void GtkWebView::deliver(Window& window, const std::string& message) {
  if (!window.ready) {
    window.held.push_back(message);
    return;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The message travels as the argument m and is not pasted into the script, so quotes and line
  // breaks in it need no escaping.
  g_variant_dict_insert(&arguments, "m", "s", message.c_str());
  static constexpr char kBody[] = "window.__TALLYHOUR__._receive(m)";
  // The call consumes the floating variant, and -1 says that the body ends at its null. With no
  // callback given, the layer neither waits for the page nor hears whether the script failed.
  webkit_web_view_call_async_javascript_function(window.view, kBody, -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// Sorts a page's message into one of three kinds: the bridge's announcement, the first-screen
// report when that is wanted, and otherwise a request for a command, which is routed to the
// dispatcher.
void GtkWebView::on_page_message(Window& window, const std::string& text) {
  // Only the program's own pages reach the back end; anything else is not answered.
  if (!is_own_page(webkit_web_view_get_uri(window.view))) return;
  // Compared as exact text, so the announcement has to be written just like this; other spacing
  // would make it an ordinary request.
  if (text == R"({"ready":true})") {
    // Set before the held messages go out, since deliver would otherwise put them back on hold.
    // The exchange empties the list first and keeps their order.
    window.ready = true;
    for (const std::string& message : std::exchange(window.held, {})) deliver(window, message);
    return;
  }
  if (report_first_screen_ && std::string_view(text).starts_with(kFirstScreenPrefix)) {
    // The exchange answers the earlier value, so the first report passes and later ones stop here.
    if (std::exchange(first_screen_reported_, true)) return;
    // A report that does not parse becomes an empty object, and a name that is missing or no
    // string is printed as "?". The line appears in each case, so a reader waiting for it is not
    // left hanging.
    const json::Value message = json::parse(text).value_or(json::Value::object());
    const auto screen = message.is_object() ? message.find("firstScreen") : message.end();
    const bool named = screen != message.end() && screen->is_string();
    std::printf("first-screen %s\n", named ? screen->get_ref<const std::string&>().c_str() : "?");
    // Standard output into a pipe is buffered in blocks; without the flush the line could sit
    // there until the program ends.
    std::fflush(stdout);
    return;
  }
  auto request = detail::parse_page_request(text);
  // A malformed request is logged and goes no further; the page gets no answer to it.
  if (!request) {
    std::fprintf(stderr, "Tallyhour: a page request was dropped: %s\n", request.error().text().c_str());
    return;
  }
  Call call;
  call.command = std::move(request->command);
  call.args = std::move(request->args);
  call.window = window.label;
  for (const auto& [key, channel] : request->channels) {
    // Captures the window's label and not its address: the command may still send on this channel
    // after the window has closed, and send() then finds nobody and drops the message.
    call.channels.emplace(key, [this, label = window.label, channel](std::string message) {
      send(label, detail::channel_message(channel, message));
    });
  }
  // The answer carries the request's id, which lets the page match it to its call. As with
  // channels, the label is captured because the answer may outlast the window.
  call.respond = detail::once_responder([this, label = window.label, id = request->id](Answer answer) {
    send(label, detail::answer_message(id, answer));
  });
  detail::route_call(*this, *context_, dispatcher_, call, true);
}

void GtkWebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* web_view = static_cast<GtkWebView*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Just the path goes to the asset table, so a query after it does not change which asset is
  // served. A foreign address ends as the same kind of error as a missing asset.
  auto served = is_own_page(uri) ? ui::serve_asset(*web_view->assets_, webkit_uri_scheme_request_get_path(request))
                                 : Result<ui::ServedAsset>(fail_message("not a page of this program"));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().text().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Taken before the next statement moves the bytes away.
  const auto size = static_cast<gint64>(served->bytes.size());
  // The asset's text moves to the heap and the GBytes becomes its owner. The free function deletes
  // it when the last reference goes, which may be long after this handler returns, and the text is
  // not copied again.
  auto* bytes = new std::string(std::move(served->bytes));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer text) { delete static_cast<std::string*>(text); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The stream holds its own reference to the data, so ours can go; the response does the same for
  // the stream below.
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, std::string(served->content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean GtkWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  // Other decisions, such as whether to show a response, are left to WebKit; FALSE means not
  // handled here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // No other origin ever loads in a window, and no page opens windows of its own.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_own_page(uri)) {
    // Ignoring cancels the navigation, and TRUE tells WebKit that the decision has been made. An
    // allowed address returns FALSE below, and WebKit's default lets it load.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void GtkWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // A new document: its bridge announces itself again.
    window->ready = false;
    // Held messages were meant for the document that is going away, so they are dropped with it.
    window->held.clear();
  }
}

// The window itself survives the loss of its page process. The reload starts a new load,
// on_load_changed then resets the bridge state, and later messages are held until the new page
// announces itself.
void GtkWebView::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  std::fprintf(stderr, "Tallyhour: the page's process ended; reloading\n");
  webkit_web_view_reload(view);
}

void GtkWebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->owner->on_page_message(*window, detail::script_message_text(result));
}

// Both paths answer TRUE, because GTK would otherwise go on to destroy the toplevel itself: a
// hidden window has to stay, and a closed one is already gone by then. Without a handler the
// window closes.
gboolean GtkWebView::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Fetched now, since destroy_window frees the record and self is still needed after it.
  GtkWebView* self = window->owner;
  const CloseDecision decision =
      self->close_handler_ ? self->close_handler_(window->label) : CloseDecision::close;
  if (decision == CloseDecision::hide) {
    // The page keeps running in the hidden window, and the window still counts as open, so the
    // loop goes on.
    gtk_widget_hide(window->widget);
    return TRUE;
  }
  self->destroy_window(*window);
  // Closing the last window ends the program; run() then returns exit_code_.
  if (self->windows_.empty() && self->loop_) g_main_loop_quit(self->loop_);
  return TRUE;
}

// One configure event can mean a move, a resize or neither, so position and size are compared with
// the last ones seen, and only a real change becomes an event for the page.
gboolean GtkWebView::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  Position position;
  Size size;
  gtk_window_get_position(GTK_WINDOW(widget), &position.x, &position.y);
  gtk_window_get_size(GTK_WINDOW(widget), &size.width, &size.height);
  if (position.x != window->last_position.x || position.y != window->last_position.y) {
    window->last_position = position;
    // GTK measures in logical pixels, and the page is told physical ones. At scale 2 a window at
    // (100, 50) is reported as (200, 100), and a size of 800 × 600 as 1600 × 1200.
    const int scale = gtk_widget_get_scale_factor(widget);
    window->owner->emit_to(window->label, "window-moved:" + window->label,
                           {{"x", position.x * scale}, {"y", position.y * scale}});
  }
  if (size.width != window->last_size.width || size.height != window->last_size.height) {
    window->last_size = size;
    const int scale = gtk_widget_get_scale_factor(widget);
    window->owner->emit_to(window->label, "window-resized:" + window->label,
                           {{"width", size.width * scale}, {"height", size.height * scale}});
  }
  // FALSE lets GTK carry on with the event, which it needs for laying out the window's content.
  return FALSE;
}

gboolean GtkWebView::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // The new state holds the full set of flags, so minimizing and restoring both come out right,
  // and a change of some other flag leaves the answer as it was.
  static_cast<Window*>(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void GtkWebView::message_dialog(std::string_view title, std::string_view message, std::function<void()> done) {
  // The texts are copied because the views may end before the task runs. The lambda is mutable so
  // that the callback can be moved on out of it.
  post([this, title = std::string(title), message = std::string(message), done = std::move(done)]() mutable {
    GtkWindow* parent = windows_.empty() ? nullptr : GTK_WINDOW(windows_.front()->widget);
    // The message goes through "%s", so a percent sign in it is shown as text and not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // On the heap because the dialog outlives this task. The closure's destroy function below
    // deletes it together with the signal connection.
    auto* callback = new std::function<void()>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
          auto* finished = static_cast<std::function<void()>*>(data);
          // The dialog goes first, so the callback runs with it out of the way. GLib keeps the
          // closure until the handler returns, which keeps the function valid for the call after
          // this.
          gtk_widget_destroy(GTK_WIDGET(self));
          (*finished)();
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        G_CONNECT_DEFAULT);
    // Shown without gtk_dialog_run: no nested loop starts, and the task ends here while the dialog
    // stays open.
    gtk_widget_show_all(dialog);
  });
}

namespace {

// The user's documents folder, or the home folder when the desktop names none.
std::string documents_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  // The desktop can name a folder that has since been removed, so its existence is tested as well.
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

}  // namespace

// A dialog opens where the page says when it names an absolute folder, else in the last folder the
// user chose this run, else in the documents folder. Never in the working folder GTK would take
// by default: a portable start runs in the program's folder, beside the store's files, and a
// dialog that lists them reads each one (see store/file_hold.hpp).
void GtkWebView::start_dialog_in(GtkFileChooser* chooser, const FileDialogOptions& options, bool save) {
  // Picks the starting folder from the suggested path. When saving, "/data/out.csv" opens /data
  // with the name out.csv filled in. A bare "out.csv" has "." as its parent, which is not
  // absolute, so the name is still filled in but the folder comes from the fallback below.
  const std::string& path = options.default_path;
  std::string folder;
  if (!path.empty() && g_path_is_absolute(path.c_str()) && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    folder = path;
  } else if (!path.empty() && save) {
    gchar* parent = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    if (g_path_is_absolute(parent) && g_file_test(parent, G_FILE_TEST_IS_DIR)) folder = parent;
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(parent);
    g_free(name);
  } else if (!path.empty() && g_path_is_absolute(path.c_str()) &&
             g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    // Opening with a file named: its folder, with the file selected.
    gtk_file_chooser_set_filename(chooser, path.c_str());
    return;
  }
  // Reached with no folder for an empty path, a relative one or one that does not exist.
  if (folder.empty()) folder = last_dialog_folder_.empty() ? documents_folder() : last_dialog_folder_;
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
}

// Stores where the next dialog starts: a chosen folder as it is, or the folder of a chosen file.
// Picking "/data/out.csv" leaves "/data".
void GtkWebView::remember_dialog_folder(const std::string& chosen, bool is_folder) {
  if (is_folder) {
    last_dialog_folder_ = chosen;
    return;
  }
  gchar* parent = g_path_get_dirname(chosen.c_str());
  last_dialog_folder_ = parent;
  g_free(parent);
}

void GtkWebView::file_dialog(const FileDialogOptions& options, bool save,
                             std::function<void(Result<DialogChoice>)> done) {
  GtkWindow* parent = windows_.empty() ? nullptr : GTK_WINDOW(windows_.front()->widget);
  // Saving wins over the directory option; the multiple and directory settings below are likewise
  // switched off for a save.
  const GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent, action, nullptr,
                                  nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      // Extensions come without their dot: "csv" becomes the pattern "*.csv".
      gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);  // takes the floating reference
  }
  start_dialog_in(chooser, options, save);
  // What the response handler needs, carried through GTK's single data pointer. The handler takes
  // ownership and frees it after the one answer.
  struct Pending {
    GtkWebView* self;
    bool directory;
    std::function<void(Result<DialogChoice>)> done;
  };
  auto* pending = new Pending{this, options.directory && !save, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Pending> finished(static_cast<Pending*>(data));
                     // Stays as it is when the user cancels, so the callback gets an empty choice
                     // and not an error.
                     DialogChoice choice;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       std::vector<std::string> paths;
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* file = files; file; file = file->next) {
                         paths.emplace_back(static_cast<char*>(file->data));
                         // The names and the list that carries them are freed separately.
                         g_free(file->data);
                       }
                       g_slist_free(files);
                       if (!paths.empty()) finished->self->remember_dialog_folder(paths.front(), finished->directory);
                       choice = std::move(paths);
                     }
                     // Releases the reference from gtk_file_chooser_native_new, which has kept the
                     // dialog alive since file_dialog returned.
                     g_object_unref(dialog);
                     finished->done(std::move(choice));
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

Result<std::string> GtkWebView::evaluate(std::string_view label, std::string_view body) {
  // The wait at the end would block the loop that has to run the script, so the loop thread is
  // turned away.
  if (on_loop_thread()) return fail_message("evaluate_in_page waits for the loop; call it from another thread");
  // Shared, because the script finishes in a later callback: this function and the callback each
  // hold a reference.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  const std::string script(body);
  auto started = with_window(label, [&](Window& w) -> Status {
    // A C callback takes a plain pointer, so a copy of the shared pointer travels on the heap and
    // the callback deletes it on either path.
    auto* holder = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
    webkit_web_view_call_async_javascript_function(
        w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<std::string>>>> owner(
              static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          // Null when the script threw or could not run; the error's text becomes the result.
          if (!value) {
            (*owner)->set_value(fail_message(error ? error->message : "the script failed"));
            g_clear_error(&error);
            return;
          }
          // Undefined has no JSON form, so a script that returns nothing answers "null".
          gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          (*owner)->set_value(std::string(text ? text : "null"));
          g_free(text);
          g_object_unref(value);
        },
        holder);
    return {};
  });
  // With no such window the script was not started and no callback will come; waiting on the
  // future would not end.
  if (!started) return fail(std::move(started).error());
  return future.get();
}

// Works like evaluate: the loop starts the snapshot, this thread waits, and the callback writes
// the file on the loop before it fulfils the promise.
Status GtkWebView::snapshot(std::string_view label, const std::string& png_path) {
  if (on_loop_thread()) return fail_message("save_page_snapshot waits for the loop; call it from another thread");
  auto promise = std::make_shared<std::promise<Status>>();
  auto future = promise->get_future();
  // Carries its own copy of the path to the callback, beside a reference to the promise.
  struct Pending {
    std::shared_ptr<std::promise<Status>> promise;
    std::string path;
  };
  auto started = with_window(label, [&](Window& w) -> Status {
    webkit_web_view_get_snapshot(
        w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!surface) {
            pending->promise->set_value(fail_message(error ? error->message : "no snapshot"));
            g_clear_error(&error);
            return;
          }
          const cairo_status_t written = cairo_surface_write_to_png(surface, pending->path.c_str());
          cairo_surface_destroy(surface);
          pending->promise->set_value(written == CAIRO_STATUS_SUCCESS ? Status() : fail_message("PNG not written"));
        },
        new Pending{promise, png_path});
    return {};
  });
  if (!started) return fail(std::move(started).error());
  return future.get();
}

}  // namespace

namespace detail {

// The three functions here reach past the WebView interface to GtkWebView, so another
// implementation of it gets an error instead of a wrong cast.
Result<std::string> evaluate_in_page(WebView& web_view, std::string_view label, std::string_view body) {
  auto* gtk = dynamic_cast<GtkWebView*>(&web_view);
  if (!gtk) return fail_message("not a GTK window layer");
  return gtk->evaluate(label, body);
}

Status save_page_snapshot(WebView& web_view, std::string_view label, const std::string& png_path) {
  auto* gtk = dynamic_cast<GtkWebView*>(&web_view);
  if (!gtk) return fail_message("not a GTK window layer");
  return gtk->snapshot(label, png_path);
}

Status request_window_close(WebView& web_view, std::string_view label) {
  auto* gtk = dynamic_cast<GtkWebView*>(&web_view);
  if (!gtk) return fail_message("not a GTK window layer");
  return gtk->close_request(label);
}

}  // namespace detail

// GtkWebView is private to this source, so callers hold it through the interface.
std::unique_ptr<WebView> make_gtk_web_view(int argc, char** argv) { return std::make_unique<GtkWebView>(argc, argv); }

// Offers the links to a running copy of the program over the session bus. True means that a copy
// answered the call; no links, no bus, no owner of the name or no answer in time gives false.
bool hand_over_deep_links(const ui::AppContext& context, const json::Value& urls) {
  if (!urls.is_array() || urls.empty()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& url : urls) {
    // Entries that are not strings are skipped.
    if (url.is_string()) g_variant_builder_add(&list, "s", url.get_ref<const std::string&>().c_str());
  }
  // Open takes a dictionary of platform data beside the links; it is sent empty, but the signature
  // requires it.
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  // Blocks for up to 2000 ms. The no-auto-start flag keeps the bus from launching a program just
  // to receive the links. g_variant_new uses up both builders, so they need no clearing.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, context.identifier.c_str(), detail::bus_object_path(context.identifier).c_str(),
      "org.freedesktop.Application", "Open", g_variant_new("(asa{sv})", &list, &platform), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Writes a desktop entry that opens the links with this executable, then makes it the default for
// each scheme. Trouble with the folder or the file is returned; trouble with xdg-mime is not.
Status register_url_schemes(const ui::AppContext& context, const std::string& executable) {
  const char* data_home = g_get_user_data_dir();
  const std::string folder = std::string(data_home) + "/applications";
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return fail(Error::from_errno("mkdir", errno));
  // The Exec value quotes the path as the desktop entry format wants it.
  std::string quoted = "\"";
  for (char c : executable) {
    // Inside the quotes these four characters take a backslash, and a percent sign is doubled
    // because it starts a field code. The path /opt/a$b/50% is written as "/opt/a\$b/50%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  std::string mime_types;
  // Each entry ends in a semicolon, as lists in a desktop entry do: the scheme "demo" gives
  // "x-scheme-handler/demo;".
  for (const std::string& scheme : context.deep_link_schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  // The %u stands outside the quoted path, where the desktop replaces it with the link. NoDisplay
  // keeps the entry out of the menus.
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + context.product_name +
                            "\nExec=" + quoted + " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n";
  const std::string name = context.package_name + "-url-handler.desktop";
  const std::string path = folder + "/" + name;
  // Written again only when it changed: every start would otherwise sync a file to disk for nothing.
  gchar* found = nullptr;
  gsize found_size = 0;
  // The comparison runs only after a successful read, so a missing file, which leaves the pointer
  // null, counts as changed and is written.
  const bool same = g_file_get_contents(path.c_str(), &found, &found_size, nullptr) &&
                    std::string_view(found, found_size) == entry;
  g_free(found);
  if (!same) TH_TRY_VOID(store::replace_file_atomically(path, entry));
  // The desktop's default for the scheme; xdg-mime may be missing on minimal systems.
  gchar* xdg_mime = g_find_program_in_path("xdg-mime");
  if (xdg_mime) {
    // Done even when the entry was unchanged, so a default that was switched elsewhere is set
    // again at the next call.
    for (const std::string& scheme : context.deep_link_schemes) {
      const std::string mime = "x-scheme-handler/" + scheme;
      const gchar* argv[] = {xdg_mime, "default", name.c_str(), mime.c_str(), nullptr};
      // Started and not waited for, with its output discarded. GLib copies the arguments before
      // this returns, so the strings may go at the end of the round.
      g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, nullptr);
    }
    g_free(xdg_mime);
  }
  return {};
}

// Asks a yes-or-no question in the manner of message_dialog: the task shows the dialog and ends,
// and the answer comes later on the loop thread.
void GtkWebView::confirm_dialog(std::string_view title, std::string_view question,
                                std::function<void(Result<bool>)> done) {
  post([this, title = std::string(title), question = std::string(question), done = std::move(done)]() mutable {
    GtkWindow* parent = windows_.empty() ? nullptr : GTK_WINDOW(windows_.front()->widget);
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                               "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    using Done = std::function<void(Result<bool>)>;
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
          // Only the Yes button gives true; No, Escape and closing the dialog all come out as
          // false. The function is deleted with the closure, after this handler has returned.
          auto* answered = static_cast<Done*>(data);
          gtk_widget_destroy(GTK_WIDGET(self));
          (*answered)(response == GTK_RESPONSE_YES);
        }),
        new Done(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
        G_CONNECT_DEFAULT);
    gtk_widget_show_all(dialog);
  });
}

}  // namespace th::webview
