// A small dispatcher for the bridge's tests: app_version, the window and file commands, and two test commands.
#pragma once

#include "webview/web_view.hpp"

namespace th::webview {

// app_version                          the version as JSON text
// focus_main_window, toggle_main_window, open_path {path}, read_file_bytes {path}
// demo_progress {count, onProgress}    sends {"processed": i, "total": count} from a worker
//                                      thread, i = 1..count, then answers count
// demo_emit {event, payload}           emits the event to every window, answers null
Dispatcher make_stand_in_dispatcher(WebView& web_view);

}  // namespace th::webview
