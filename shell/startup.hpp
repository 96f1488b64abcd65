// The desktop program's life: start-up in its fixed order, the set-up hook, the close handler, quitting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "records/base/owned_thread.hpp"
#include "records/time/time.hpp"
#include "shell/data_folder.hpp"
#include "shell/single_instance.hpp"
#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "th/version.hpp"
#include "ui/app_context.hpp"
#include "ui/assets.hpp"

namespace th::shell {

inline constexpr std::string_view kAppVersion = kProgramVersion;
inline constexpr std::string_view kTrayTooltip = "Tallyhour";
inline constexpr std::string_view kSingleInstanceEvent = "single-instance";
// The context is built from large constant tables; the default stack is too small for it.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// Exit status of a failure that leaves the program unable to run.
inline constexpr int kFatalExitStatus = 101;

// The command layer's registration: called once the state exists, before the
// shell runs, with the state and the shell the commands will answer through.
using InstallCommands = std::function<void(state::AppState& state, state::AppShell& shell)>;

// The operating system's side of start-up, replaceable by tests.
struct StartupOptions {
  std::uint16_t instance_port = kSingleInstancePort;
  // Off for in-process tests that run several programs side by side: no listener, no hand-over.
  bool single_instance_guard = true;
  std::function<FolderSources()> folder_sources = system_folder_sources;
  std::function<std::filesystem::path()> temporary_root;  // unset: the system's temporary folder
  const records::Clock* clock = &records::real_clock();
  // Unset: no worker runs (tests, the test host); the program's main hands in
  // the sync client's. The state keeps the thread and joins it at its end.
  std::function<records::OwnedThread(state::SyncWorkerHandles handles, std::filesystem::path db_path)> start_worker;
  std::function<ui::AppContext()> build_context = ui::build_app_context_thunk;
  const ui::AssetTable* assets = nullptr;  // unset: the embedded page
  // Receives each diagnostic line without "Tallyhour: " and the line feed; unset: standard error.
  std::function<void(std::string_view line)> diagnostics;
};

// Start-up up to the shell's run. Either the program is a second start (hand-over
// tried, exit 0), or start-up stopped (exit 101 with `fatal`), or `state`
// holds the assembled shared state and `listener` the single-instance socket.
struct PreparedApp {
  bool second_instance = false;
  std::optional<std::string> fatal;
  std::unique_ptr<state::AppState> state;
  std::optional<InstanceListener> listener;
};
PreparedApp prepare_app(const StartupOptions& options = {});

// The whole program: start-up, then the shell until it ends. Answers the
// process's exit status. The store step (integrity check, migration or the
// stand-in) runs on its own thread while the shell starts its toolkit and
// window; the set-up hook waits for it and puts the store in, so the state is
// whole before the loop runs. prepare_app runs the same steps in one go.
int run_app(state::AppShell& shell, const InstallCommands& install_commands, const StartupOptions& options = {});

// The set-up hook: the listener thread (when there is a listener), the
// deep-link listener, then the tray with texts taken once, now.
Status setup_app(state::AppShell& shell, std::optional<InstanceListener> listener,
                 records::OwnedThread& listener_thread);

// Closing only hides the window unless the tray's quit was chosen; then the
// store is checkpointed and the lock file removed before the close goes ahead.
state::CloseVerdict handle_window_event(state::AppShell& shell, state::AppState* state, std::string_view window,
                                        state::WindowEvent event);

// The quit clean-up: WAL checkpoint (outcome ignored, skipped on a poisoned
// store lock), the store file's hold let go, then the lock file removed.
void quit_cleanup(state::AppState& state);

// After anything that may have opened and closed the store's files in this
// process (a file dialog that listed the data folder): confirms the store file
// is still held for other programs, and takes again what is missing.
void confirm_store_hold(state::AppState& state);

// "network" for a UNC-like path, "cloud" inside a known synced folder, else nothing.
std::optional<std::string> storage_kind_of(const std::filesystem::path& folder);

// The fixed-fact commands.
std::string app_version();
std::string read_license();
std::optional<std::string> startup_problem(const state::AppState& state);

}  // namespace th::shell
