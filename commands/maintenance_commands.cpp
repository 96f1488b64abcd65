// The store maintenance commands: restore, optimisation and repair, through the store's bodies and their view of the shared state.
#include <filesystem>
#include <string>
#include <utility>

#include "commands/detail/handlers.hpp"
#include "commands/detail/maintenance.hpp"

namespace th::commands::detail {

std::function<void()> restart_unless_quitting(state::AppShell* app) {
  // A quit asked for while the body ran ends the program once it is done; no
  // new process starts behind the user's back. The new data is in place either way.
  return [app] {
    if (!state::quit_requested.load()) app->restart();
  };
}

store::MaintenanceContext maintenance_context(state::AppState& state, state::AppShell* app) {
  store::MaintenanceContext context;
  context.data_dir = state.data_dir;
  context.config_path = state.config_path;
  context.db_path = state.db_path;
  context.fallback_dir = state.fallback_dir;
  context.portable = state.portable;
  context.startup_problem = state.startup_problem;
  context.storage_kind = state.storage_kind;
  context.db_in_use = state.db_in_use;
  context.db = &state.db;
  context.read_db_error = [&state]() -> std::optional<std::string> {
    auto error = state.db_error.lock();
    if (error.poisoned()) return std::nullopt;
    return *error;
  };
  context.clone_config = [&state]() -> std::optional<records::Config> {
    Result<records::Config> config = config_snapshot(state);
    if (!config) return std::nullopt;
    return std::move(*config);
  };
  context.replace_config = [&state](records::Config replacement) {
    return static_cast<bool>(with_config(state, [&](records::Config& config) -> Status {
      config = std::move(replacement);
      return {};
    }));
  };
  if (app != nullptr) context.restart = restart_unless_quitting(app);
  context.set_pending_count = [&state](std::int64_t pending) {
    auto status = state.sync_status->lock();
    if (!status.poisoned()) status->pending = pending;
  };
  return context;
}

// A success of a repair that replaced the store has already asked the shell
// to restart; headless there is no shell and the call is answered.
Result<Body> prepare_optimize_database(const Call& call) {
  return Body([&state = call.state, app = call.shell, progress = task_progress(call)] {
    store::MaintenanceContext context = maintenance_context(state, app);
    context.progress = progress;
    return answer_result(store::optimize_database(context));
  });
}

Result<Body> prepare_repair_database(const Call& call) {
  return Body([&state = call.state, app = call.shell, progress = task_progress(call)] {
    store::MaintenanceContext context = maintenance_context(state, app);
    context.progress = progress;
    return answer_result(store::repair_database(context));
  });
}

}  // namespace th::commands::detail
