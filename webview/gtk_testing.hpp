// Test-only access to the GTK layer's pages: run a script, save a snapshot, press a window's close button.
#pragma once

#include <string>
#include <string_view>

#include "webview/web_view.hpp"

namespace th::webview::testing {

// Runs `body` as the body of an async function in the window's page and
// answers its value as JSON text. Any thread but the loop's; waits.
Result<std::string> evaluate_in_page(WebView& web_view, std::string_view label, std::string_view body);
// Writes the visible part of the window's page as a PNG file. Any thread but the loop's.
Status save_page_snapshot(WebView& web_view, std::string_view label, const std::string& png_path);
// What the window's close button does: a close request through GTK.
Status request_window_close(WebView& web_view, std::string_view label);

}  // namespace th::webview::testing
