// The headless platform layer: a task loop on the run() thread, windows as plain state, events recorded.
#include "webview/headless_web_view.hpp"

#include <unistd.h>

#include <cstdlib>

#include "webview/accelerator.hpp"
#include "webview/detail/bridge.hpp"

namespace th::webview {
namespace {

Error no_window(std::string_view label) { return Error::message("no window \"" + std::string(label) + "\""); }
Error unavailable(std::string_view what) { return Error::message(std::string(what) + " needs a display"); }

}  // namespace

HeadlessWebView::HeadlessWebView(std::vector<std::string> start_args) : start_args_(std::move(start_args)) {}

HeadlessWebView::~HeadlessWebView() = default;

HeadlessWebView::Window* HeadlessWebView::find(std::string_view label) {
  for (Window& window : windows_) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

void HeadlessWebView::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void HeadlessWebView::set_dispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
void HeadlessWebView::set_close_handler(std::function<CloseDecision(std::string_view)> handler) {
  close_handler_ = std::move(handler);
}
void HeadlessWebView::set_deep_link_handler(std::function<void(const json::Value&)> handler) {
  deep_link_handler_ = std::move(handler);
}
void HeadlessWebView::set_setup(std::function<Status(WebView&)> setup) { setup_ = std::move(setup); }

Result<int> HeadlessWebView::run(const ui::AppContext& context, const ui::AssetTable&) {
  {
    std::lock_guard lock(mutex_);
    context_ = &context;
    for (const ui::WindowConfig& config : context.windows) {
      Window window;
      window.label = config.label;
      window.title = config.title;
      window.theme = config.theme;
      window.visible = config.visible;
      window.focused = config.focused;
      window.size = {config.width, config.height};
      window.min_size = {config.min_width, config.min_height};
      windows_.push_back(std::move(window));
    }
    running_ = true;
  }
  if (setup_) {
    if (auto status = setup_(*this); !status) {
      std::lock_guard lock(mutex_);
      running_ = false;
      return fail(std::move(status).error());
    }
  }
  const json::Value links = start_links();
  if (!links.empty() && deep_link_handler_) deep_link_handler_(links);
  {
    std::lock_guard lock(mutex_);
    set_up_ = true;
  }
  changed_.notify_all();

  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !tasks_.empty() || exit_code_.has_value(); });
    if (tasks_.empty() && exit_code_) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  running_ = false;
  return *exit_code_;
}

bool HeadlessWebView::wait_until_running(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return set_up_; });
}

bool HeadlessWebView::exit(int code) {
  std::vector<std::string> labels;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    for (const Window& window : windows_) labels.push_back(window.label);
  }
  post([this, labels, code] {
    // The exit asks every window to close, so the close handler's clean-up runs.
    for (const std::string& label : labels) {
      if (close_handler_) (void)close_handler_(label);
    }
    std::lock_guard lock(mutex_);
    windows_.clear();
    exit_code_ = code;
  });
  return true;
}

void HeadlessWebView::restart() {
  std::vector<char*> argv;
  for (std::string& arg : start_args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (!start_args_.empty()) ::execv("/proc/self/exe", argv.data());
  std::_Exit(101);
}

HeadlessWebView::Invoked HeadlessWebView::invoke(std::string_view window, std::string_view command,
                                                 const json::Value& args, std::chrono::milliseconds timeout) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;
    std::vector<std::string> progress;
  };
  auto shared = std::make_shared<Shared>();
  std::optional<std::string> stood_in;
  Call call;
  call.command = std::string(command);
  call.window = std::string(window);
  call.args = args.is_object() ? args : json::Value::object();
  for (const auto& [key, argument] : call.args.items()) {
    if (!detail::channel_id(argument)) continue;
    call.channels.emplace(key, [shared](std::string message) {
      std::lock_guard lock(shared->mutex);
      shared->progress.push_back(std::move(message));
    });
  }
  call.respond = detail::once_responder([shared](Answer answer) {
    {
      std::lock_guard lock(shared->mutex);
      shared->answer = std::move(answer);
    }
    shared->done.notify_all();
  });
  {
    std::lock_guard lock(mutex_);
    if (!running_) return {std::unexpected(std::string("the program is not running")), {}};
    if (auto found = probe_answers_.find(call.command); found != probe_answers_.end()) stood_in = found->second;
  }
  if (stood_in) return {Answer(std::move(*stood_in)), {}};
  post([this, call = std::move(call)]() mutable {
    detail::route_call(*this, *context_, dispatcher_, call, true);
  });
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, timeout, [&] { return shared->answer.has_value(); })) {
    return {std::unexpected(std::string("no answer in time")), shared->progress};
  }
  return {*shared->answer, shared->progress};
}

bool HeadlessWebView::is_probe(std::string_view command) {
  return command == "idle_seconds" || command == "active_window_key" || command == "match_active_rule";
}

bool HeadlessWebView::stand_in_probe(std::string_view command, std::optional<std::string> answer_json) {
  if (!is_probe(command)) return false;
  std::lock_guard lock(mutex_);
  if (answer_json) {
    probe_answers_.insert_or_assign(std::string(command), std::move(*answer_json));
  } else if (auto found = probe_answers_.find(command); found != probe_answers_.end()) {
    probe_answers_.erase(found);
  }
  return true;
}

std::vector<HeadlessWebView::Event> HeadlessWebView::take_events() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

void HeadlessWebView::deliver_deep_links(const json::Value& urls) {
  post([this, urls] {
    if (deep_link_handler_) deep_link_handler_(urls);
  });
}

void HeadlessWebView::request_close(std::string_view label) {
  post([this, label = std::string(label)] {
    const CloseDecision decision = close_handler_ ? close_handler_(label) : CloseDecision::close;
    std::lock_guard lock(mutex_);
    if (decision == CloseDecision::close) {
      std::erase_if(windows_, [&](const Window& window) { return window.label == label; });
    } else if (Window* window = find(label)) {
      window->visible = false;
      window->focused = false;
    }
  });
}

bool HeadlessWebView::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

std::vector<std::string> HeadlessWebView::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const Window& window : windows_) labels.push_back(window.label);
  return labels;
}

#define TH_HEADLESS_WINDOW(label)                        \
  std::lock_guard lock(mutex_);                          \
  Window* window = find(label);                          \
  if (!window) return fail(no_window(label));

Status HeadlessWebView::show(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  window->visible = true;
  return {};
}
Status HeadlessWebView::hide(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  window->visible = false;
  window->focused = false;
  return {};
}
Status HeadlessWebView::focus(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  for (Window& other : windows_) other.focused = false;
  window->focused = window->visible;
  return {};
}
Status HeadlessWebView::unminimize(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  window->minimized = false;
  return {};
}
Status HeadlessWebView::maximize(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  window->maximized = true;
  return {};
}
Status HeadlessWebView::unmaximize(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  window->maximized = false;
  return {};
}
Result<bool> HeadlessWebView::is_visible(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return window->visible;
}
Result<bool> HeadlessWebView::is_minimized(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return window->minimized;
}
Result<bool> HeadlessWebView::is_maximized(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return window->maximized;
}
Result<bool> HeadlessWebView::is_focused(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return window->focused;
}
Status HeadlessWebView::set_size(std::string_view label, Size size) {
  TH_HEADLESS_WINDOW(label)
  window->size = {std::max(size.width, window->min_size.width), std::max(size.height, window->min_size.height)};
  return {};
}
Status HeadlessWebView::set_min_size(std::string_view label, std::optional<Size> min, std::optional<Size>) {
  TH_HEADLESS_WINDOW(label)
  window->min_size = min.value_or(Size{});
  return {};
}
Status HeadlessWebView::set_position(std::string_view label, Position position) {
  TH_HEADLESS_WINDOW(label)
  window->position = position;
  return {};
}
Result<Size> HeadlessWebView::inner_size(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return window->size;
}
Result<Size> HeadlessWebView::outer_size(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return window->size;
}
Result<Position> HeadlessWebView::outer_position(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return window->position;
}
Result<double> HeadlessWebView::scale_factor(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return 1.0;
}
Result<std::string> HeadlessWebView::title(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return window->title;
}
// One full-HD screen stands in for the displays.
Result<std::vector<Monitor>> HeadlessWebView::monitors() { return std::vector<Monitor>{{"headless", {}, {1920, 1080}, 1, true}}; }
Result<Monitor> HeadlessWebView::current_monitor(std::string_view label) {
  if (!has_window(label)) return fail(no_window(label));
  return Monitor{"headless", {}, {1920, 1080}, 1, true};
}
Result<std::string> HeadlessWebView::theme(std::string_view label) {
  TH_HEADLESS_WINDOW(label)
  return window->theme.value_or("light");
}
Status HeadlessWebView::set_theme(std::string_view label, std::optional<std::string> theme) {
  TH_HEADLESS_WINDOW(label)
  window->theme = std::move(theme);
  return {};
}

#undef TH_HEADLESS_WINDOW

void HeadlessWebView::emit(std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  for (const Window& window : windows_) events_.push_back({window.label, std::string(event), json::write(payload)});
}

void HeadlessWebView::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  if (find(label)) events_.push_back({std::string(label), std::string(event), json::write(payload)});
}

Status HeadlessWebView::create_tray(TrayConfig config) {
  std::lock_guard lock(mutex_);
  tray_ = std::move(config);
  return {};
}

Status HeadlessWebView::relabel_tray(const std::vector<TrayMenuItem>& items) {
  std::lock_guard lock(mutex_);
  if (!tray_) return {};
  for (TrayMenuItem& item : tray_->items) {
    for (const TrayMenuItem& fresh : items) {
      if (fresh.id == item.id) item.label = fresh.label;
    }
  }
  return {};
}

std::optional<TrayConfig> HeadlessWebView::tray() {
  std::lock_guard lock(mutex_);
  return tray_;
}

void HeadlessWebView::set_minimized(std::string_view label, bool minimized) {
  std::lock_guard lock(mutex_);
  if (Window* window = find(label)) window->minimized = minimized;
}

Status HeadlessWebView::notify(std::string_view, std::string_view) { return fail(unavailable("a notification")); }

void HeadlessWebView::open_file_dialog(const FileDialogOptions&, std::function<void(Result<DialogChoice>)> done) {
  done(fail(unavailable("a file dialog")));
}
void HeadlessWebView::save_file_dialog(const FileDialogOptions&, std::function<void(Result<DialogChoice>)> done) {
  done(fail(unavailable("a file dialog")));
}
void HeadlessWebView::message_dialog(std::string_view, std::string_view, std::function<void()> done) { done(); }

void HeadlessWebView::confirm_dialog(std::string_view, std::string_view question,
                                     std::function<void(Result<bool>)> done) {
  bool yes = false;
  {
    std::lock_guard lock(mutex_);
    questions_.emplace_back(question);
    yes = confirm_answer_;
  }
  post([done = std::move(done), yes] { done(yes); });
}

void HeadlessWebView::set_confirm_answer(bool yes) {
  std::lock_guard lock(mutex_);
  confirm_answer_ = yes;
}

std::vector<std::string> HeadlessWebView::questions_asked() {
  std::lock_guard lock(mutex_);
  return questions_;
}

// Shortcuts are only bookkeeping here: nothing can press them.
Status HeadlessWebView::register_shortcut(std::string_view accelerator, std::function<void(bool)>) {
  const Accelerator parsed = TH_TRY(parse_accelerator(accelerator));
  std::lock_guard lock(mutex_);
  if (!shortcuts_.insert(canonical_text(parsed)).second) {
    return fail_message("the shortcut " + std::string(accelerator) + " is already registered");
  }
  return {};
}
Status HeadlessWebView::unregister_shortcut(std::string_view accelerator) {
  const Accelerator parsed = TH_TRY(parse_accelerator(accelerator));
  std::lock_guard lock(mutex_);
  shortcuts_.erase(canonical_text(parsed));
  return {};
}
void HeadlessWebView::unregister_all_shortcuts() {
  std::lock_guard lock(mutex_);
  shortcuts_.clear();
}
bool HeadlessWebView::shortcut_registered(std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  std::lock_guard lock(mutex_);
  return parsed && shortcuts_.contains(canonical_text(*parsed));
}

json::Value HeadlessWebView::start_links() {
  std::lock_guard lock(mutex_);
  if (!context_ || start_args_.size() < 2) return json::Value::array();
  return deep_links_in_args(*context_, std::span(start_args_).subspan(1));
}

}  // namespace th::webview
