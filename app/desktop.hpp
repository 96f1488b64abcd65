// The desktop program: the GTK platform layer under the real start-up and the real commands.
#pragma once

#include <functional>

#include "app/startup.hpp"
#include "webview/web_view.hpp"

namespace th::app {

struct DesktopOptions {
  // Runs on the loop once the windows exist and start-up's set-up ran (the gui tests drive the page from here).
  std::function<void(webview::WebView& web_view)> on_running;
  // Skips the hand-over of links, the desktop registration of the link scheme and start-up's
  // single-instance guard (in-process tests; adjust_startup may turn the guard back on).
  bool standalone = false;
  // Adjusts start-up before it runs (in-process tests: their own data folder, guard port).
  std::function<void(StartupOptions& startup)> adjust_startup;
};

// The whole life of the program: hand-over of links to a running instance,
// then start-up (single-instance guard, data, store, sync worker), the
// window, the tray and deep links; answers the exit status.
int run_desktop(int argc, char** argv, const DesktopOptions& options = {});

}  // namespace th::app
