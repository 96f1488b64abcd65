// A platform layer without a display, for tests and the test host: windows are state, events are recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "webview/web_view.hpp"

namespace th::webview {

class HeadlessWebView final : public WebView {
 public:
  explicit HeadlessWebView(std::vector<std::string> start_args = {});
  ~HeadlessWebView() override;

  // What a call answered, with its channels' messages (JSON texts) in order.
  struct Invoked {
    Answer answer;
    std::vector<std::string> progress;
  };
  // Makes the call as the page of `window` would (a local page) on the loop
  // and waits for its answer; an error answer after `timeout`.
  Invoked invoke(std::string_view window, std::string_view command, const json::Value& args,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until run() has opened the windows and run the set-up (false on timeout).
  bool wait_until_running(std::chrono::milliseconds timeout);

  struct Event {
    std::string window;
    std::string event;
    std::string payload;  // JSON text
  };
  // The events emitted since the last call, in order.
  std::vector<Event> take_events();
  // Hands links to the deep-link handler, as a later start would.
  void deliver_deep_links(const json::Value& urls);
  // The page's close button: asks the close handler.
  void request_close(std::string_view label);

  void set_dispatcher(Dispatcher dispatcher) override;
  void set_close_handler(std::function<CloseDecision(std::string_view label)> handler) override;
  void set_deep_link_handler(std::function<void(const json::Value& urls)> handler) override;
  void set_setup(std::function<Status(WebView& web_view)> setup) override;
  Result<int> run(const ui::AppContext& context, const ui::AssetTable& assets) override;
  bool exit(int code) override;
  [[noreturn]] void restart() override;

  bool has_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status maximize(std::string_view label) override;
  Status unmaximize(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<bool> is_minimized(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<bool> is_focused(std::string_view label) override;
  Status set_size(std::string_view label, Size size) override;
  Status set_min_size(std::string_view label, std::optional<Size> min, std::optional<Size> max) override;
  Status set_position(std::string_view label, Position position) override;
  Result<Size> inner_size(std::string_view label) override;
  Result<Size> outer_size(std::string_view label) override;
  Result<Position> outer_position(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  Result<std::string> title(std::string_view label) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<Monitor> current_monitor(std::string_view label) override;
  Result<std::string> theme(std::string_view label) override;
  Status set_theme(std::string_view label, std::optional<std::string> theme) override;

  void emit(std::string_view event, const json::Value& payload) override;
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;

  Status create_tray(TrayConfig config) override;
  Status relabel_tray(const std::vector<TrayMenuItem>& items) override;
  Status notify(std::string_view title, std::string_view body) override;
  void open_file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) override;
  void save_file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) override;
  void message_dialog(std::string_view title, std::string_view message, std::function<void()> done) override;
  Status register_shortcut(std::string_view accelerator, std::function<void(bool pressed)> pressed) override;
  Status unregister_shortcut(std::string_view accelerator) override;
  void unregister_all_shortcuts() override;
  bool shortcut_registered(std::string_view accelerator) override;
  json::Value start_links() override;
  // Answers with the answer set by set_confirm_answer (no by default) and records the question.
  void confirm_dialog(std::string_view title, std::string_view question,
                      std::function<void(Result<bool>)> done) override;
  void set_confirm_answer(bool yes);
  std::vector<std::string> questions_asked();

  // Test views of the simulated state.
  void set_minimized(std::string_view label, bool minimized);

  // Test-only: the probes only the Windows build answers live ("idle_seconds",
  // "active_window_key", "match_active_rule") answer this JSON text instead of
  // the command layer; nullopt gives them back. False for any other command.
  bool stand_in_probe(std::string_view command, std::optional<std::string> answer_json);
  static bool is_probe(std::string_view command);
  std::optional<TrayConfig> tray();

 private:
  struct Window {
    std::string label;
    std::string title;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    Size size;
    Size min_size;
    Position position;
    std::optional<std::string> theme;
  };
  Window* find(std::string_view label);  // with mutex_ held
  void post(std::function<void()> task);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  bool set_up_ = false;
  std::optional<int> exit_code_;
  std::vector<Window> windows_;
  std::vector<Event> events_;
  std::set<std::string> shortcuts_;
  std::optional<TrayConfig> tray_;
  std::vector<std::string> start_args_;
  const ui::AppContext* context_ = nullptr;
  Dispatcher dispatcher_;
  std::function<CloseDecision(std::string_view)> close_handler_;
  std::function<void(const json::Value&)> deep_link_handler_;
  std::function<Status(WebView&)> setup_;
  std::map<std::string, std::string, std::less<>> probe_answers_;
  bool confirm_answer_ = false;
  std::vector<std::string> questions_;
};

}  // namespace th::webview
