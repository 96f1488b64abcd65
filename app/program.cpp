// The page's dispatcher (window commands, then the command layer) and start-up's registration of it.
#include "app/program.hpp"

#include <memory>

#include "records/json/json_reader.hpp"
#include "sync/worker.hpp"
#include "webview/window_commands.hpp"

namespace th::app {
namespace {

// Looked up in a call's channels by the dispatcher below; a call that carries no such channel runs
// with an empty progress sink.
constexpr std::string_view kProgressKey = "onProgress";

// Run on the loop thread, where the bridge routes every call.
void answer_window_command(webview::WebViewAppShell& shell, webview::Call& call) {
  webview::WebView& web_view = shell.web_view();
  if (call.command == "take_join_links") {
    call.respond(json::write(json::Value(shell.take_join_links())));
    return;
  }
  if (call.command == "focus_main_window") {
    webview::show_main_window(web_view);
    call.respond(std::string("null"));
    return;
  }
  if (call.command == "toggle_main_window") {
    webview::toggle_main_window(web_view);
    call.respond(std::string("null"));
    return;
  }
  // The commands left at this point take a path, so it is read once for them; a missing or
  // mistyped one is answered with the argument's error before any file is touched.
  auto path = json::argument<std::string>(call.args, call.command, "path");
  if (!path) {
    call.respond(std::unexpected(path.error().text()));
    return;
  }
  if (call.command == "open_path") {
    auto opened = webview::open_path(*path, shell.program_waiters());
    call.respond(opened ? webview::Answer(std::string("null")) : webview::Answer(std::unexpected(opened.error())));
    return;
  }
  // No name is checked here: whatever window command matched no branch above is handled as a file
  // read. A command newly accepted by is_window_command therefore needs its own branch earlier,
  // before the path is demanded.
  auto bytes = webview::read_file_bytes(*path);
  if (!bytes) {
    call.respond(std::unexpected(bytes.error()));
    return;
  }
  call.respond(json::write(json::Value(*bytes)));
}

}  // namespace

// The returned function keeps references to both arguments, so the shell and the layer must
// outlive every call made through it. It answers true for a window command; otherwise the layer's
// own result tells the bridge whether the name was known.
webview::Dispatcher program_dispatcher(webview::WebViewAppShell& shell, commands::CommandLayer& layer) {
  return [&shell, &layer](webview::Call& call) -> bool {
    if (commands::is_window_command(call.command)) {
      answer_window_command(shell, call);
      return true;
    }
    commands::ProgressSink progress;
    if (const auto channel = call.channels.find(kProgressKey); channel != call.channels.end()) {
      progress = channel->second;
    }
    // A copy: when the name is no command the bridge still answers through call.respond.
    return layer.invoke(call.command, call.args, std::move(progress), call.respond);
  };
}

InstallCommands install_program_commands(webview::WebViewAppShell& shell) {
  return [&shell](state::AppState& state, state::AppShell& app_shell) {
    // One layer serves both the dispatcher, by reference, and the quit guard, by raw pointer.
    // Neither owns it, so its lifetime rests on the hand-over to the shell at the end.
    auto layer = std::make_shared<commands::CommandLayer>(state, &app_shell);
    shell.web_view().set_dispatcher(program_dispatcher(shell, *layer));
    shell.set_quit_cleanup([&state] { shell::quit_cleanup(state); });
    // The first function reports whether long commands are still pending, the second blocks until
    // the serial backlog is done.
    shell.set_quit_guard(webview::QuitGuard{
        [layer = layer.get()] { return layer->long_commands_pending() > 0; },
        [layer = layer.get()] { layer->wait_for_serial_backlog(); },
    });
    shell.web_view().set_file_dialog_closed([&state] { shell::confirm_store_hold(state); });
    // This stays last: the move empties the local pointer, which the lines above still
    // dereference.
    shell.hold_until_loop_ends(std::move(layer));
  };
}

StartupOptions program_startup_options() {
  StartupOptions options;
  options.start_worker = [](state::SyncWorkerHandles handles, std::filesystem::path db_path) {
    return sync::start_sync_worker(std::move(handles), std::move(db_path));
  };
  return options;
}

}  // namespace th::app
