// Start-up in its fixed order: shell's steps before the store, the shared state built from what they found, the
// store step, the worker, then the shell's run with its set-up hook and window events.
#include "app/startup.hpp"

#include <string_view>
#include <utility>

#include "shell/device_settings.hpp"
#include "shell/window_theme.hpp"

namespace th::app {
namespace {

// The shared state, with what start-up learnt about the folder and the configuration; the store comes next.
std::unique_ptr<state::AppState> make_state(shell::StartupFacts& facts) {
  auto state = std::make_unique<state::AppState>(store::Connection());
  state->data_dir = facts.paths.data_dir;
  state->config_path = facts.paths.config_path;
  state->db_path = facts.paths.db_path;
  state->fallback_dir = facts.paths.fallback_dir;
  state->portable = facts.paths.portable;
  state->client_id = facts.config.client_id;
  state->storage_kind = std::move(facts.storage_kind);
  *state->sync_settings->lock() = state::sync_settings_from(facts.config);
  *state->config.lock() = std::move(facts.config);
  return state;
}

// Puts the store step's outcome into the state and starts the sync worker when
// the file opened normally; false when not even a stand-in store could be had.
bool put_store_in(state::AppState& state, shell::OpenedStore opened, const StartupOptions& options) {
  const shell::InstalledStore installed = shell::install_store(state, std::move(opened), options.diagnostics);
  if (installed == shell::InstalledStore::none) return false;
  // An in-memory stand-in store never syncs: its changes must not reach the server.
  if (installed == shell::InstalledStore::file && options.start_worker) {
    state.sync_worker = options.start_worker(state.worker_handles(), state.db_path);
  }
  return true;
}

}  // namespace

PreparedApp prepare_app(const StartupOptions& options) {
  PreparedApp prepared;
  shell::StartupFacts facts = shell::find_startup_facts(options);
  if (facts.second_instance) {
    prepared.second_instance = true;
    return prepared;
  }
  prepared.listener = std::move(facts.listener);
  prepared.state = make_state(facts);
  // A store file that cannot be opened leaves a stand-in in memory; only no store at all is fatal.
  shell::OpenedStore opened =
      shell::open_store_step(prepared.state->db_path, std::move(facts.problem), options.diagnostics);
  if (!put_store_in(*prepared.state, std::move(opened), options)) {
    prepared.fatal = std::string(shell::kNoStoreAtAll);
    prepared.state.reset();
  }
  return prepared;
}

int run_app(state::AppShell& shell, const InstallCommands& install_commands, const StartupOptions& options) {
  const auto diagnostic = [&options](std::string_view line) { shell::diagnostic_line(options.diagnostics, line); };
  shell::StartupFacts facts = shell::find_startup_facts(options);
  if (facts.second_instance) return 0;
  std::unique_ptr<state::AppState> owned = make_state(facts);
  state::AppState& state = *owned;

  // The store is opened, checked and migrated on a thread of its own while the
  // toolkit starts, the window is built and the page's process is launched.
  // The set-up hook waits for it and puts it in, before the loop runs: no
  // command, event or tray item can reach the state earlier. Declared after
  // the state, so a return on any path waits for it before the state goes.
  shell::OpenedStore opened;
  records::OwnedThread store_thread(
      "th-store-open", [&opened, &state, problem = std::move(facts.problem), &options]() mutable {
        opened = shell::open_store_step(state.db_path, std::move(problem), options.diagnostics);
      });
  bool no_store = false;
  const auto store_in = [&]() -> Status {
    store_thread.join();
    if (put_store_in(state, std::move(opened), options)) return {};
    no_store = true;
    return fail_message(std::string(shell::kNoStoreAtAll));
  };

  // The commands go in before the window exists, so the page's first call finds them.
  if (install_commands) install_commands(state, shell);

  // The page's context comes from large generated tables; without it there is no window to show.
  std::optional<ui::AppContext> context;
  const auto build = options.build_context ? options.build_context : ui::build_app_context_thunk;
  switch (shell::build_context_on_large_stack(build, context)) {
    case shell::ContextOutcome::built: break;
    case shell::ContextOutcome::no_thread:
      diagnostic("unable to create thread with 8MiB stack");
      return shell::kFatalExitStatus;
    case shell::ContextOutcome::failed:
      diagnostic("creating the generated application context failed");
      return shell::kFatalExitStatus;
  }

  // The window opens in the theme the page will ask for, so GTK reloads its theme before the page
  // is built rather than after, and the first frame's window already matches the page.
  std::string window_theme;
  {
    auto config = state.config.lock();
    window_theme = shell::window_theme_for(config.poisoned() ? std::string_view() : std::string_view(config->theme));
  }
  for (ui::WindowConfig& window : context->windows) window.theme = window_theme;

  // The listener thread is stopped and joined when run_app returns, before the state goes.
  records::OwnedThread listener_thread;
  state::ShellHooks hooks;
  hooks.setup = [&]() -> Status {
    TH_TRY_VOID(store_in());
    return shell::setup_app(shell, std::move(facts.listener), listener_thread);
  };
  hooks.window_event = [&](std::string_view window, state::WindowEvent event) {
    return shell::handle_window_event(shell, &state, window, event);
  };
  const ui::AssetTable& assets = options.assets ? *options.assets : ui::embedded_assets();
  auto ran = shell.run(std::move(hooks), *context, assets);
  shell::set_locale_listener(nullptr);  // the tray's listener holds the shell, which ends with the run
  if (!ran) {
    diagnostic(no_store ? std::string(shell::kNoStoreAtAll) : "error while running Tallyhour: " + ran.error().text());
    return shell::kFatalExitStatus;
  }
  return *ran;
}

}  // namespace th::app
