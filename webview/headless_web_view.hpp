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

  // Questions with a yes and a no answer what set_confirm_answer set (no by default) and are recorded.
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
  std::map<std::string, std::string, std::less<>> probe_answers_;
  bool confirm_answer_ = false;
  std::vector<std::string> questions_;
};

}  // namespace th::webview
