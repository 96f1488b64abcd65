// The main window's operations, the tray's handlers, deep links and the file commands of the desktop shell.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/owned_thread.hpp"
#include "webview/web_view.hpp"

namespace th::webview {

inline constexpr std::string_view kMainWindow = "main";

// Unminimise, show and focus "main", in this order; each failing step is
// skipped; nothing happens without the window.
void show_main_window(WebView& web_view);
// Shows "main" when it is hidden or minimised (or its state is unknown), else hides it.
void toggle_main_window(WebView& web_view);

// The tray menu: "show" brings the window forward; "quit" sets
// `quit_requested` and asks the loop to exit with 0, or, when no loop takes
// the request, runs `exit_cleanup` and ends the process with 0.
void handle_menu_event(WebView& web_view, std::string_view item_id, std::atomic<bool>& quit_requested,
                       const std::function<void()>& exit_cleanup);
// Only a double click with the left button shows the window.
void handle_tray_click(WebView& web_view, const TrayEvent& event);

// The invitation code of "tallyhour://join?code=…", exactly as written, or nothing.
std::optional<std::string> parse_deep_link(std::string_view url);
// The URL with its scheme in lower case (and surrounding spaces and control
// characters removed), or nothing when it has no valid scheme.
std::optional<std::string> normalize_url(std::string_view url);
// The invitation codes of the deep-link event's payload, a JSON array of URL
// texts, in order; links that yield no code are skipped. A payload that is
// not such an array is dropped whole.
std::vector<std::string> deep_link_codes(const json::Value& payload);

// Starts "xdg-open" with the path and does not wait for it; the error text when
// it cannot start. A thread of `waiters` collects its exit, so no zombie stays;
// asked to stop, it gives up and leaves the opener to the system.
std::expected<void, std::string> open_path(const std::string& path, records::ThreadSet& waiters);
// The whole regular file's bytes; the user's text of the cause when it cannot
// be read or is no regular file (a pipe or a device is refused, never waited on).
std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::string& path);

}  // namespace th::webview
