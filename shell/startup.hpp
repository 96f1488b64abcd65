// Start-up's steps, each handing back what it found or acting on the state it is given; the set-up hook, the close
// handler, quitting. The program's start-up as a whole, and the state it owns, are app/startup.hpp's.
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
#include "store/database.hpp"
#include "th/version.hpp"
#include "ui/app_context.hpp"

namespace th::shell {

inline constexpr std::string_view kAppVersion = kProgramVersion;
inline constexpr std::string_view kTrayTooltip = "Tallyhour";
inline constexpr std::string_view kSingleInstanceEvent = "single-instance";
// The context is built from large constant tables; the default stack is too small for it.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// Exit status of a failure that leaves the program unable to run.
inline constexpr int kFatalExitStatus = 101;
// The line that ends a start with neither the store file nor a stand-in in memory.
inline constexpr std::string_view kNoStoreAtAll = "in-memory database";

// The operating system's side of start-up's steps, replaceable by tests.
struct StartupSources {
  std::uint16_t instance_port = kSingleInstancePort;
  // Off for in-process tests that run several programs side by side: no listener, no hand-over.
  bool single_instance_guard = true;
  std::function<FolderSources()> folder_sources = system_folder_sources;
  std::function<std::filesystem::path()> temporary_root;  // unset: the system's temporary folder
  const records::Clock* clock = &records::real_clock();
  // Receives each diagnostic line without "Tallyhour: " and the line feed; unset: standard error.
  std::function<void(std::string_view line)> diagnostics;
};

// One diagnostic line to `sink`, or to standard error when it is unset.
void diagnostic_line(const std::function<void(std::string_view)>& sink, std::string_view text);

// What start-up's steps before the store found, in their fixed order. Either
// the program is a second start (hand-over tried, nothing else touched), or
// the rest holds the single-instance socket, the data folder, the
// configuration (its missing values filled and saved) and the first problem.
struct StartupFacts {
  bool second_instance = false;
  std::optional<InstanceListener> listener;
  state::DataPaths paths;
  records::Config config;
  std::optional<std::string> storage_kind;
  std::optional<std::string> problem;
};
StartupFacts find_startup_facts(const StartupSources& sources);

// The store file, or an in-memory stand-in with the reason it was needed.
struct StoreChoice {
  store::Connection connection;
  std::optional<std::string> db_error;
  bool in_use = false;  // locked by another program, not damaged
};

// The store step's outcome, kept apart from the state until it is put in:
// the store (an error when not even a stand-in could be had) and the problem
// so far with what the step added.
struct OpenedStore {
  Result<StoreChoice> choice = fail_message("the store was not opened");
  std::optional<std::string> problem;
};

// The store step: integrity check, migration, or the stand-in. Safe on a thread of its own.
OpenedStore open_store_step(const std::filesystem::path& db_path, std::optional<std::string> problem,
                            const std::function<void(std::string_view)>& diagnostics);

// What install_store put in: nothing (no store at all), the stand-in, or the store file.
enum class InstalledStore { none, stand_in, file };

// Puts the store step's outcome into the state: the connection (queuing sync
// operations only for the file), the problem, the store's health and the
// file's hold. An in-memory stand-in never syncs.
InstalledStore install_store(state::AppState& state, OpenedStore opened,
                             const std::function<void(std::string_view)>& diagnostics);

enum class ContextOutcome { built, no_thread, failed };

// Builds the page's context on a thread of its own with a kContextThreadStack stack, waited for.
ContextOutcome build_context_on_large_stack(const std::function<ui::AppContext()>& build,
                                            std::optional<ui::AppContext>& out);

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
