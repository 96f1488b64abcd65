// The store maintenance commands: optimisation and repair, and the order of locks and restart that restore and repair keep.
#include <filesystem>
#include <string>
#include <utility>

#include "commands/detail/handlers.hpp"
#include "commands/detail/kit.hpp"
#include "commands/detail/maintenance.hpp"
#include "store/sync_queue.hpp"

namespace th::commands::detail {

store::StoreSite store_site(state::AppState& state) {
  store::StoreSite site;
  site.data_dir = state.data_dir;
  site.config_path = state.config_path;
  site.db_path = state.db_path;
  site.portable = state.portable;
  site.startup_problem = state.startup_problem;
  site.storage_kind = state.storage_kind;
  site.db_in_use = state.db_in_use;
  {
    auto error = state.db_error.lock();
    if (!error.poisoned()) site.db_error = *error;
  }
  return site;
}

std::function<void()> restart_unless_quitting(state::AppShell* app) {
  if (app == nullptr) return {};
  // A quit asked for while the body ran ends the program once it is done; no
  // new process starts behind the user's back. The new data is in place either way.
  return [app] {
    if (!state::quit_requested.load()) app->restart();
  };
}

Result<store::RestoreReport> restore_database(state::AppState& state, const std::filesystem::path& archive,
                                              const RestoreBackup& restore_backup,
                                              const std::function<void()>& restart) {
  const store::RestoredArchive restored =
      TH_TRY(with_store(state, [&](store::Connection& live) -> Result<store::RestoredArchive> {
        store::RestoredArchive brought = TH_TRY(store::restore_database(live, archive, restore_backup));
        TH_TRY_VOID(with_config(state, [&](records::Config& config) -> Status {
          config = brought.config;
          return {};
        }));
        return brought;
      }));
  // The store lock is let go here, before the restart.
  if (restart) restart();
  return store::RestoreReport{restored.repaired_cells};
}

Result<store::RepairReport> repair_database(state::AppState& state, const store::RepairOptions& options,
                                            const std::function<void()>& restart,
                                            const records::ProgressReporter& progress) {
  const store::RepairReport report = TH_TRY(store::repair_database(state.db_path, state.data_dir, options, progress));
  if (report.repaired && restart) restart();
  return report;
}

void refresh_pending_count(state::AppState& state, std::string_view user_id) {
  [[maybe_unused]] const Status counted = with_store(state, [&](store::Connection& db) -> Status {
    const std::int64_t pending = TH_TRY(store::count_queue(db, user_id));
    auto status = state.sync_status->lock();
    if (!status.poisoned()) status->pending = pending;
    return {};
  });
}

Result<Body> prepare_optimize_database(const Call& call) {
  return Body([&state = call.state, progress = task_progress(call)] {
    return with_store(state, [&](store::Connection& db) {
      return answer_result(store::optimize_database(db, state.data_dir, progress));
    });
  });
}

// A success of a repair that replaced the store has already asked the shell
// to restart; headless there is no shell and the call is answered.
Result<Body> prepare_repair_database(const Call& call) {
  return Body([&state = call.state, app = call.shell, progress = task_progress(call)] {
    return answer_result(repair_database(state, store::RepairOptions{}, restart_unless_quitting(app), progress));
  });
}

}  // namespace th::commands::detail
