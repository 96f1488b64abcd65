// The GTK 3 + WebKitGTK 4.1 platform layer, shared by its files: the loop and its signals
// (gtk_loop.cpp), the window operations (gtk_windows.cpp), the dialogs (gtk_dialogs.cpp) and the
// desktop's tray, shortcuts, notifications and links (gtk_desktop.cpp).
//
// Threads: the windows, the tray and the shortcuts belong to the loop. Another thread reaches them
// through post() (one FIFO, so every message keeps its order) or on_loop(), which waits.
#pragma once

#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "webview/gtk/gtk_compat.hpp"
#include "webview/gtk/linux_desktop.hpp"
#include "webview/web_view.hpp"

namespace th::webview::detail {

std::string_view bridge_script();  // generated from bridge.js

inline Error no_window(std::string_view label) { return Error::message("no window \"" + std::string(label) + "\""); }

// TALLYHOUR_REPORT_FIRST_SCREEN=1 asks for the "first-screen <name>" line (see gtk_loop.cpp).
bool first_screen_wanted();

class GtkWebView final : public WebView {
 public:
  GtkWebView(int argc, char** argv);
  ~GtkWebView() override { close_all(); }

  // The test seams of webview/gtk_testing.hpp.
  Result<std::string> evaluate(std::string_view label, std::string_view body);
  Status snapshot(std::string_view label, const std::string& png_path);
  Status close_request(std::string_view label);

 private:
  struct Window {
    GtkWebView* owner = nullptr;
    std::string label;
    GtkWidget* widget = nullptr;  // the toplevel; GTK owns it until we destroy it
    WebKitWebView* view = nullptr;
    bool ready = false;             // the bridge script has announced itself
    std::vector<std::string> held;  // messages for the page until then
    bool minimized = false;
    Position last_position{-1, -1};
    Size last_size{-1, -1};
    std::optional<std::string> theme;
    std::vector<SignalConnection> signals;
  };

  // --- the platform's part of WebView ---
  Result<int> run_loop(const ui::AssetTable& assets) override;
  bool exit_loop(int code) override;
  [[noreturn]] void restart_process() override;
  std::vector<std::string> labels() override;
  Status apply_action(std::string_view label, WindowAction action) override;
  Result<WindowState> read_state(std::string_view label) override;
  Status apply_placement(std::string_view label, const Placement& placement) override;
  Status apply_theme(std::string_view label, std::optional<std::string> theme) override;
  Result<std::vector<Monitor>> list_monitors() override;
  void send_event(std::optional<std::string_view> label, std::string_view event, const json::Value& payload) override;
  Status make_tray(TrayConfig config) override;
  Status relabel_tray_items(const std::vector<TrayMenuItem>& items) override;
  Status show_notification(std::string_view title, std::string_view body) override;
  void show_file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) override;
  void show_question(const Question& question, std::function<void(Result<bool>)> done) override;
  Status grab_shortcut(const Accelerator& accelerator, std::string_view text,
                       std::function<void(bool pressed)> pressed) override;
  void release_shortcuts(const std::optional<Accelerator>& accelerator) override;
  bool has_shortcut(const Accelerator& accelerator) override;

  // --- the loop's task queue ---
  void post(std::function<void()> task);
  static gboolean drain(gpointer self);
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }
  // Runs `f` on the loop and waits for its value.
  template <class F>
  auto on_loop(F&& f) -> decltype(f()) {
    using T = decltype(f());
    if (on_loop_thread()) return f();
    {
      std::lock_guard lock(mutex_);
      if (!running_) return f();
    }
    std::promise<T> promise;
    auto future = promise.get_future();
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
    return on_loop([&]() -> decltype(f(std::declval<Window&>())) {
      Window* window = find(label);
      if (!window) return fail(no_window(label));
      return f(*window);
    });
  }
  Window* find(std::string_view label) {
    for (const auto& window : windows_) {
      if (window->label == label) return window.get();
    }
    return nullptr;
  }

  // --- windows and their pages (gtk_loop.cpp) ---
  Status open_window(const ui::WindowConfig& config);
  void destroy_window(Window& window);
  void close_all();
  void finish_loop(int code);
  void deliver(Window& window, const std::string& message);
  void send(std::string label, std::string message) {
    post([this, label = std::move(label), message = std::move(message)] {
      if (Window* window = find(label)) deliver(*window, message);
    });
  }
  void on_page_message(Window& window, const std::string& text);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer window);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window);

  // --- themes (gtk_windows.cpp) ---
  std::string system_theme() const { return system_prefers_dark_ ? "dark" : "light"; }
  void prefer_theme(const std::optional<std::string>& theme) const;

  // --- file dialogs (gtk_dialogs.cpp) ---
  void file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done);
  void start_dialog_in(GtkFileChooser* chooser, const FileDialogOptions& options);
  void remember_dialog_folder(const std::string& chosen, bool is_folder);
  GtkWindow* dialog_parent() const { return windows_.empty() ? nullptr : GTK_WINDOW(windows_.front()->widget); }

  const ui::AssetTable* assets_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<GdkPixbuf> icon_;
  std::vector<std::unique_ptr<Window>> windows_;  // loop thread only
  std::string last_dialog_folder_;                // loop thread only
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::unique_ptr<DeepLinkBus> deep_link_bus_;
  gboolean system_prefers_dark_ = FALSE;
  const bool report_first_screen_ = first_screen_wanted();
  bool first_screen_reported_ = false;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  // The idle source that drains tasks_ on the loop, 0 when none is pending. It
  // lives in the process's default context, which outlives this object.
  guint drain_source_ = 0;
  bool running_ = false;
  std::thread::id loop_thread_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace th::webview::detail
