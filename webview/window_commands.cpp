// Window operations on "main", the tray handlers, deep-link parsing and the two file commands.
#include "webview/window_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stop_token>
#include <system_error>

#include "state/messages.hpp"
#include "store/chosen_file.hpp"

// Carries out what the tray, the menu and opened links ask of the main window, and opens or reads
// files for the page. The tray and menu handlers end in show_main_window or in the web view's
// exit, and they keep no state of their own beyond the caller's quit flag. Links pass through
// normalize_url before parse_deep_link, which compares bytes and so relies on a lowered scheme.
// The file functions return failures as message text, and open_path leaves a waiter thread in the
// caller's set for each opener it starts.
extern char** environ;

namespace th::webview {

// Focus comes last, once the window is restored and visible. The results are dropped because the
// window can disappear after this check, and then there is nothing left to show.
void show_main_window(WebView& web_view) {
  if (!web_view.has_window(kMainWindow)) return;
  (void)web_view.apply(kMainWindow, WindowAction::unminimize);
  (void)web_view.apply(kMainWindow, WindowAction::show);
  (void)web_view.apply(kMainWindow, WindowAction::focus);
}

void toggle_main_window(WebView& web_view) {
  if (!web_view.has_window(kMainWindow)) return;
  const auto state = web_view.window_state(kMainWindow);
  // A state that cannot be read counts as hidden, so a doubtful case shows the window. A minimised
  // window may still be marked visible, hence the separate test.
  if (!state || !state->visible || state->minimized) {
    show_main_window(web_view);
  } else {
    (void)web_view.apply(kMainWindow, WindowAction::hide);
  }
}

void handle_menu_event(WebView& web_view, std::string_view item_id, std::atomic<bool>& quit_requested,
                       const std::function<void()>& exit_cleanup) {
  if (item_id == "show") {
    show_main_window(web_view);
  } else if (item_id == "quit") {
    // The flag must be set before exit, which raises a close request for every window: a close
    // hook that reads it would otherwise still see false and hide the window.
    quit_requested.exchange(true);
    // False means that no loop runs to take the request, so run() will not return to end the
    // program. The clean-up and the process exit are done here instead.
    if (!web_view.exit(0)) {
      if (exit_cleanup) exit_cleanup();
      std::exit(0);
    }
  }
}

void handle_tray_click(WebView& web_view, const TrayEvent& event) {
  if (event.kind == TrayEventKind::double_click && event.button == MouseButton::left) show_main_window(web_view);
}

std::optional<std::string> parse_deep_link(std::string_view url) {
  constexpr std::string_view kPrefix = "tallyhour://";
  if (url.size() <= 11 || !url.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = url.substr(kPrefix.size());
  const auto question = rest.find('?');
  // Without a question mark the position is npos, and substr then takes the whole rest as the
  // path.
  std::string_view path = rest.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path != "join") return std::nullopt;
  std::string_view pieces = query;
  while (true) {
    const auto amp = pieces.find('&');
    std::string_view piece = pieces.substr(0, amp);
    // In "x=1&code=%20Q1%20" the first piece does not match and the second gives "%20Q1%20",
    // undecoded. A code that is empty after trimming does not end the search, so a later one can
    // still count.
    if (piece.size() >= 5 && piece.starts_with("code=")) {
      std::string_view value = piece.substr(5);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
      if (!value.empty()) return std::string(value);
    }
    if (amp == std::string_view::npos) break;
    pieces.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> normalize_url(std::string_view url) {
  // Like a URL parser: leading and trailing C0 controls and spaces go.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  const auto colon = url.find(':');
  // Requires a colon with something before it and a letter at the start. An empty text has no
  // colon, so url[0] is not read for it.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return std::nullopt;
  }
  std::string out;
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    out += static_cast<char>(std::tolower(c));
  }
  // The rest is copied unchanged, because letter case matters in the path and in the code.
  out += url.substr(colon);
  return out;
}

std::vector<std::string> deep_link_codes(const json::Value& payload) {
  if (!payload.is_array()) return {};
  std::vector<std::string> urls;
  for (const auto& element : payload) {
    if (!element.is_string()) return {};
    auto url = normalize_url(element.get<std::string>());
    // One bad element drops the whole payload. That is why all URLs are checked in this pass
    // before any code is taken in the next.
    if (!url) return {};
    urls.push_back(std::move(*url));
  }
  std::vector<std::string> codes;
  for (const std::string& url : urls) {
    // A valid URL that is no invitation is passed over, so there can be fewer codes than URLs, in
    // the same order.
    if (auto code = parse_deep_link(url)) codes.push_back(std::move(*code));
  }
  return codes;
}

std::expected<void, std::string> open_path(const std::string& path, records::ThreadSet& waiters) {
  // A path beginning with "-" would read as an option of the opener; "./" keeps its meaning.
  const std::string argument = path.starts_with('-') ? "./" + path : path;
  char program[] = "xdg-open";
  std::vector<char*> argv = {program, const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and does not report through errno. Success here
  // means only that the opener started; its own exit status is not passed on.
  const int error = posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ);
  if (error != 0) return std::unexpected(state::io_error_text(std::error_code(error, std::generic_category())));
  // Not waited for by the caller. The opener may stay as long as what it opened
  // (a browser it runs itself), so the waiter looks now and then and gives up
  // when its owner ends, rather than holding the program's end back.
  waiters.start("th-open-wait", [pid](std::stop_token stop) {
    constexpr auto kLookEvery = std::chrono::milliseconds(200);
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (true) {
      int status = 0;
      // WNOHANG answers 0 while the opener still runs. Once it has ended, this call also collects
      // it, so no zombie process remains.
      const pid_t waited = waitpid(pid, &status, WNOHANG);
      // An interrupted call is tried again on the next round; another error means there is no
      // child left to wait for.
      if (waited == pid || (waited < 0 && errno != EINTR)) return;
      // The predicate is constantly false, so the wait ends after 200 ms or as soon as a stop is
      // requested. The mutex protects no data; the condition variable needs a lock to wait with.
      wake.wait_for(lock, stop, kLookEvery, [] { return false; });
      if (stop.stop_requested()) return;
    }
  });
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::string& path) {
  // On the loop thread: a pipe or a device here would stop the whole window, so neither is ever waited on.
  Result<store::ChosenFile> file = store::ChosenFile::open(path);
  if (!file) return std::unexpected(state::error_text(file.error()));
  // The largest possible limit means that no size is refused here, and the whole content is held
  // in memory.
  Result<std::string> content = file->read_all(std::numeric_limits<std::uint64_t>::max());
  if (!content) return std::unexpected(state::error_text(content.error()));
  // Each char becomes an unsigned byte, so 0xff arrives as 255 and not as a negative number.
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

}  // namespace th::webview
