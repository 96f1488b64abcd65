// The program's wiring shared by the desktop window and the test host: the command layer behind the page, the sync worker.
#pragma once

#include <string_view>

#include "app/startup.hpp"
#include "commands/commands.hpp"
#include "webview/app_shell_adapter.hpp"
#include "webview/web_view.hpp"

namespace th::app {

// The page's calls: the window commands of the command table on the shell's view (the pending
// invitation links included), everything else to the layer with the call's "onProgress" channel
// as its progress sink.
webview::Dispatcher program_dispatcher(webview::WebViewAppShell& shell, commands::CommandLayer& layer);

// Start-up's command registration: the layer over the state, answering
// through `shell`, held by the shell until its loop ends; the tray's quit
// falls back on start-up's clean-up of that state.
InstallCommands install_program_commands(webview::WebViewAppShell& shell);

// Start-up as the program runs it: the real sync worker.
StartupOptions program_startup_options();

}  // namespace th::app
