// The desktop program's wiring of the platform layer, until start-up (run_app) takes it over.
#pragma once

#include <functional>

#include "shell/webview/web_view.hpp"

namespace th::app {

struct DesktopOptions {
  // Runs on the loop once the windows exist (the gui tests drive the page from here).
  std::function<void(shell::WebView& web_view)> on_running;
  // Skips the single-instance guard and the desktop registration (in-process tests).
  bool standalone = false;
};

// The whole life of the program: hand-over to a running instance, the window,
// the tray, deep links; answers the exit status.
int run_desktop(int argc, char** argv, const DesktopOptions& options = {});

}  // namespace th::app
