// The headless platform layer: a task loop on the run() thread, windows as plain state, events recorded.
#include "webview/headless_web_view.hpp"

#include <unistd.h>

#include <cstdlib>

#include "webview/accelerator.hpp"
#include "webview/detail/bridge.hpp"

namespace th::webview {
namespace {

// Keeps windows, tray, shortcuts and events as plain data behind one mutex, and runs queued tasks
// one at a time on the thread that called run_loop. invoke, request_close, deliver_deep_links and
// exit_loop put their work on that queue through post, while the state methods lock the mutex and
// act at once on the calling thread. Tasks run with the mutex released, because they call back
// into those locking methods. invoke and exit_loop refuse until run_loop has opened the windows,
// and wait_until_running tells another thread when the set-up is done too.
Error no_window(std::string_view label) { return Error::message("no window \"" + std::string(label) + "\""); }
Error unavailable(std::string_view what) { return Error::message(std::string(what) + " needs a display"); }

// One full-HD screen stands in for the displays.
const Monitor kScreen{"headless", {}, {1920, 1080}, 1, true};

}  // namespace

HeadlessWebView::HeadlessWebView(std::vector<std::string> start_args) : WebView(std::move(start_args)) {}

HeadlessWebView::~HeadlessWebView() = default;

// The pointer leads into windows_, so it holds only while mutex_ stays locked: adding or erasing a
// window may move the elements. An unknown label gives null.
HeadlessWebView::Window* HeadlessWebView::find(std::string_view label) {
  for (Window& window : windows_) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

// Tasks run in the order they were posted. A task may post another, but no caller may hold mutex_
// here, since the mutex is not recursive.
void HeadlessWebView::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

// Opens the configured windows, runs the set-up, then works through the queue until an exit code
// is set. Returns that code, or the set-up's error without entering the loop.
Result<int> HeadlessWebView::run_loop(const ui::AssetTable&) {
  {
    std::lock_guard lock(mutex_);
    for (const ui::WindowConfig& config : context()->windows) {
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
    // Raised before the set-up hook, so an exit_loop called from the hook is accepted; its task
    // waits in the queue until the loop below starts.
    running_ = true;
  }
  if (hooks().setup) {
    // The hook receives this object and may call its locking methods, so mutex_ is free here.
    // After a failure set_up_ stays false, and wait_until_running runs into its timeout.
    if (auto status = hooks().setup(*this); !status) {
      std::lock_guard lock(mutex_);
      running_ = false;
      return fail(std::move(status).error());
    }
  }
  // Start links go out before set_up_ is raised, so a thread released by wait_until_running finds
  // them already handed over.
  if (const json::Value links = start_links(); !links.empty()) open_links(links);
  {
    std::lock_guard lock(mutex_);
    set_up_ = true;
  }
  changed_.notify_all();

  std::unique_lock lock(mutex_);
  while (true) {
    // The predicate is checked before sleeping, so tasks posted during the set-up are not missed.
    changed_.wait(lock, [&] { return !tasks_.empty() || exit_code_.has_value(); });
    // The exit code alone does not end the loop; the queue must be empty too. With an exit task
    // followed by a task A, the exit sets the code, A still runs, and only then does the loop
    // break.
    if (tasks_.empty() && exit_code_) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Unlocked while the task runs, as tasks lock mutex_ themselves and other threads must be able
    // to post.
    lock.unlock();
    task();
    lock.lock();
  }
  running_ = false;
  return *exit_code_;
}

// set_up_ is not lowered again, so once the set-up has succeeded this returns true at once, even
// after the loop has ended.
bool HeadlessWebView::wait_until_running(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return set_up_; });
}

// Returns true as soon as the exit is queued, before any window has closed; false when the loop is
// not running.
bool HeadlessWebView::exit_loop(int code) {
  std::vector<std::string> labels;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    // The labels are copied so that the task can ask the close handlers without holding mutex_
    // over windows_.
    for (const Window& window : windows_) labels.push_back(window.label);
  }
  post([this, labels, code] {
    // The exit asks every window to close, so the close handler's clean-up runs.
    for (const std::string& label : labels) (void)close_decision(label);
    // Locked only after the handlers have run, since they may use the locking methods. Their
    // decisions are dropped: a window that would only be hidden on a close request goes away here
    // as well.
    std::lock_guard lock(mutex_);
    windows_.clear();
    exit_code_ = code;
  });
  return true;
}

// Replaces the process with a new run of the same binary and the same arguments. execv returns
// only on failure, so _Exit is reached then or when there are no arguments, and it skips
// destructors and exit handlers.
void HeadlessWebView::restart_process() {
  std::vector<std::string> args = start_args();
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until execv. The closing null
  // marks the end of the list.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (!args.empty()) ::execv("/proc/self/exe", argv.data());
  std::_Exit(101);
}

// Call this from a thread other than the loop's: there the wait would block the very loop that has
// to route the call, and it would end in the timeout error.
HeadlessWebView::Invoked HeadlessWebView::invoke(std::string_view window, std::string_view command,
                                                 const json::Value& args, std::chrono::milliseconds timeout) {
  // Owned jointly by this call, the responder and the channel callbacks, because a slow command
  // may still answer or report progress after invoke has timed out and returned.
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
    // Only arguments that carry a channel id get a callback, keyed by argument name. From
    // {"count":4,"onProgress":{"__channel":9}} just "onProgress" becomes a channel.
    if (!detail::channel_id(argument)) continue;
    call.channels.emplace(key, [shared](std::string message) {
      std::lock_guard lock(shared->mutex);
      shared->progress.push_back(std::move(message));
    });
  }
  // once_responder also answers when it is dropped unused, so a command that forgets to answer
  // ends the wait early instead of using up the timeout.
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
  // A stood-in probe is answered on the calling thread and never reaches the queue or the command
  // layer.
  if (stood_in) return {Answer(std::move(*stood_in)), {}};
  post([this, call = std::move(call)]() mutable { route(call); });
  std::unique_lock lock(shared->mutex);
  // An answer that arrived before the wait began is seen by the predicate. On a timeout the
  // progress collected so far is still returned, copied under the lock.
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

// The list is swapped for an empty one under the lock, so each event is handed out once.
std::vector<HeadlessWebView::Event> HeadlessWebView::take_events() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

void HeadlessWebView::deliver_deep_links(const json::Value& urls) {
  post([this, urls] { open_links(urls); });
}

void HeadlessWebView::request_close(std::string_view label) {
  post([this, label = std::string(label)] {
    // Asked without the lock, since the handler may call the locking methods. Any decision other
    // than close keeps the window but hides it, and an unknown label changes nothing.
    const CloseDecision decision = close_decision(label);
    std::lock_guard lock(mutex_);
    if (decision == CloseDecision::close) {
      std::erase_if(windows_, [&](const Window& window) { return window.label == label; });
    } else if (Window* window = find(label)) {
      window->visible = false;
      window->focused = false;
    }
  });
}

std::vector<std::string> HeadlessWebView::labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const Window& window : windows_) labels.push_back(window.label);
  return labels;
}

Status HeadlessWebView::apply_action(std::string_view label, WindowAction action) {
  std::lock_guard lock(mutex_);
  Window* window = find(label);
  if (!window) return fail(no_window(label));
  switch (action) {
    case WindowAction::show: window->visible = true; break;
    case WindowAction::hide:
      window->visible = false;
      window->focused = false;
      break;
    case WindowAction::focus:
      // The other windows lose their focus even when this one is hidden and so cannot take it.
      for (Window& other : windows_) other.focused = false;
      window->focused = window->visible;
      break;
    case WindowAction::unminimize: window->minimized = false; break;
    case WindowAction::maximize: window->maximized = true; break;
    case WindowAction::unmaximize: window->maximized = false; break;
  }
  return {};
}

Result<WindowState> HeadlessWebView::read_state(std::string_view label) {
  std::lock_guard lock(mutex_);
  const Window* window = find(label);
  if (!window) return fail(no_window(label));
  WindowState state;
  state.title = window->title;
  state.visible = window->visible;
  state.minimized = window->minimized;
  state.maximized = window->maximized;
  state.focused = window->focused;
  state.inner_size = window->size;
  // There is no frame around a simulated window, so both sizes are the same.
  state.outer_size = window->size;
  state.outer_position = window->position;
  state.theme = window->theme.value_or("light");
  state.monitor = kScreen;
  return state;
}

Status HeadlessWebView::apply_placement(std::string_view label, const Placement& placement) {
  std::lock_guard lock(mutex_);
  Window* window = find(label);
  if (!window) return fail(no_window(label));
  // Limits come before the size so that a size in the same placement is held to the new minimum:
  // 100x100 under a minimum of 400x400 becomes 400x400. Limits without a minimum lift the old one.
  if (placement.limits) window->min_size = placement.limits->min.value_or(Size{});
  if (const auto& size = placement.size) {
    window->size = {std::max(size->width, window->min_size.width), std::max(size->height, window->min_size.height)};
  }
  if (placement.position) window->position = *placement.position;
  return {};
}

// Without a theme the window's own choice is cleared, and read_state then reports "light".
Status HeadlessWebView::apply_theme(std::string_view label, std::optional<std::string> theme) {
  std::lock_guard lock(mutex_);
  Window* window = find(label);
  if (!window) return fail(no_window(label));
  window->theme = std::move(theme);
  return {};
}

Result<std::vector<Monitor>> HeadlessWebView::list_monitors() { return std::vector<Monitor>{kScreen}; }

// Without a label one event is recorded per open window; an event for an unknown label is dropped
// silently.
void HeadlessWebView::send_event(std::optional<std::string_view> label, std::string_view event,
                                 const json::Value& payload) {
  std::lock_guard lock(mutex_);
  if (!label) {
    for (const Window& window : windows_) events_.push_back({window.label, std::string(event), json::write(payload)});
  } else if (find(*label)) {
    events_.push_back({std::string(*label), std::string(event), json::write(payload)});
  }
}

Status HeadlessWebView::make_tray(TrayConfig config) {
  std::lock_guard lock(mutex_);
  tray_ = std::move(config);
  return {};
}

// Items are matched by id, and those without a match keep their label. With a repeated id in the
// list the last entry wins. Without a tray this succeeds and does nothing.
Status HeadlessWebView::relabel_tray_items(const std::vector<TrayMenuItem>& items) {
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

Status HeadlessWebView::show_notification(std::string_view, std::string_view) {
  return fail(unavailable("a notification"));
}

// The error reaches done before this method returns, on the caller's thread.
void HeadlessWebView::show_file_dialog(const FileDialogOptions&, std::function<void(Result<DialogChoice>)> done) {
  done(fail(unavailable("a file dialog")));
}

// A message has nobody to read it and is taken as read at once; a question is recorded and answered on the loop.
void HeadlessWebView::show_question(const Question& question, std::function<void(Result<bool>)> done) {
  if (question.buttons == Question::Buttons::ok) return done(true);
  bool yes = false;
  {
    std::lock_guard lock(mutex_);
    questions_.push_back(question.text);
    // Read when the question is asked, so a later set_confirm_answer does not change an answer
    // already queued.
    yes = confirm_answer_;
  }
  post([done = std::move(done), yes] { done(yes); });
}

void HeadlessWebView::set_confirm_answer(bool yes) {
  std::lock_guard lock(mutex_);
  confirm_answer_ = yes;
}

// Returns a copy and keeps the list, unlike take_events.
std::vector<std::string> HeadlessWebView::questions_asked() {
  std::lock_guard lock(mutex_);
  return questions_;
}

// Shortcuts are only bookkeeping here: nothing can press them.
Status HeadlessWebView::grab_shortcut(const Accelerator& accelerator, std::string_view text,
                                      std::function<void(bool)>) {
  std::lock_guard lock(mutex_);
  // Stored in canonical form, so "CmdOrCtrl+shift+t" and "Ctrl+Shift+T" both become "Ctrl+Shift+t"
  // and count as one shortcut. The error quotes the caller's own spelling.
  if (!shortcuts_.insert(canonical_text(accelerator)).second) {
    return fail_message("the shortcut " + std::string(text) + " is already registered");
  }
  return {};
}
// Without an accelerator all shortcuts go; one that was not registered is ignored.
void HeadlessWebView::release_shortcuts(const std::optional<Accelerator>& accelerator) {
  std::lock_guard lock(mutex_);
  if (accelerator) {
    shortcuts_.erase(canonical_text(*accelerator));
  } else {
    shortcuts_.clear();
  }
}
bool HeadlessWebView::has_shortcut(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  return shortcuts_.contains(canonical_text(accelerator));
}

}  // namespace th::webview
