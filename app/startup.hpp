// The desktop program's start-up as a whole: it builds and owns the shared state from shell's steps, then runs the shell.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "records/base/owned_thread.hpp"
#include "shell/single_instance.hpp"
#include "shell/startup.hpp"
#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "ui/app_context.hpp"
#include "ui/assets.hpp"

namespace th::app {

// The command layer's registration: called once the state exists, before the
// shell runs, with the state and the shell the commands will answer through.
using InstallCommands = std::function<void(state::AppState& state, state::AppShell& shell)>;

// Start-up's side of the operating system and the program, replaceable by tests.
struct StartupOptions : shell::StartupSources {
  // Unset: no worker runs (tests, the test host); the program's main hands in
  // the sync client's. The state keeps the thread and joins it at its end.
  std::function<records::OwnedThread(state::SyncWorkerHandles handles, std::filesystem::path db_path)> start_worker;
  std::function<ui::AppContext()> build_context = ui::build_app_context_thunk;
  const ui::AssetTable* assets = nullptr;  // unset: the embedded page
};

// Start-up up to the shell's run. Either the program is a second start (hand-over
// tried, exit 0), or start-up stopped (exit 101 with `fatal`), or `state`
// holds the assembled shared state and `listener` the single-instance socket.
struct PreparedApp {
  bool second_instance = false;
  std::optional<std::string> fatal;
  std::unique_ptr<state::AppState> state;
  std::optional<shell::InstanceListener> listener;
};
PreparedApp prepare_app(const StartupOptions& options = {});

// The whole program: start-up, then the shell until it ends. Answers the
// process's exit status. The store step (integrity check, migration or the
// stand-in) runs on its own thread while the shell starts its toolkit and
// window; the set-up hook waits for it and puts the store in, so the state is
// whole before the loop runs. prepare_app runs the same steps in one go.
int run_app(state::AppShell& shell, const InstallCommands& install_commands, const StartupOptions& options = {});

}  // namespace th::app
