// Backup, restore and the takeover of another installation: the store's bodies with data exchange's archive work.
#include <filesystem>
#include <string>
#include <utility>

#include "commands/detail/handlers.hpp"
#include "commands/detail/kit.hpp"
#include "commands/detail/maintenance.hpp"
#include "exchange/backup/backup.hpp"
#include "exchange/import/foreign_import.hpp"
#include "shell/foreign_data.hpp"
#include "store/sync_bookkeeping.hpp"

namespace th::commands::detail {

Result<Body> prepare_backup_database(const Call& call) {
  std::string path = TH_TRY(arg<std::string>(call, "path"));
  return Body([&state = call.state, path = std::filesystem::path(path), progress = task_progress(call)] {
    auto create = [&state, &progress](store::Connection& db, const std::filesystem::path& target) {
      return exchange::create_backup(db, state.paths(), target, {}, progress);
    };
    return with_store(state,
                      [&](store::Connection& db) { return answer_result(store::backup_database(db, path, create)); });
  });
}

// The sync worker stays paused from before the copy until the restart ends
// the process; headless, or after a failure, it resumes when the body ends.
Result<Body> prepare_restore_database(const Call& call) {
  std::string path = TH_TRY(arg<std::string>(call, "path"));
  const bool take_archived_server = TH_TRY(arg<std::optional<bool>>(call, "useArchiveServer")).value_or(false);
  // Kept: the restored rows go to the server as this device's changes. Else
  // (the default) what the server changed after the backup comes back.
  const bool keep_restored = TH_TRY(arg<std::optional<bool>>(call, "keepRestored")).value_or(false);
  // Kept, the restored entries the user made win; others' entries in teams
  // the user owns only when asked apart (their later work is undone then).
  const store::RestoredKeep keep = TH_TRY(arg<std::optional<bool>>(call, "keepOthers")).value_or(false)
                                       ? store::RestoredKeep::with_others
                                       : store::RestoredKeep::own_entries;
  return Body([&state = call.state, app = call.shell, path = std::move(path), take_archived_server, keep_restored, keep,
               progress = task_progress(call)]() -> Answer {
    const auto paused = state.sync_pause->hold();
    // Read before the store lock is taken: the two locks are never nested.
    exchange::DeviceKeeps keeps{state.client_id, {}, take_archived_server};
    const Result<records::Config> config = config_snapshot(state);
    if (!config) return poisoned();
    if (!config->client_id.empty()) keeps.client_id = config->client_id;
    keeps.server_url = config->server_url;
    const RestoreBackup restore = [&state, keeps, keep_restored, keep, &progress](
                                      store::Connection& live,
                                      const std::filesystem::path& archive) -> Result<store::RestoredArchive> {
      store::RestoredArchive restored = TH_TRY(exchange::restore_backup(live, state.paths(), archive, keeps, progress));
      if (keep_restored) TH_TRY_VOID(store::keep_restored_state(live, keep));
      return restored;
    };
    return answer_result(restore_database(state, std::filesystem::path(path), restore, restart_unless_quitting(app)));
  });
}

Result<Body> prepare_inspect_backup(const Call& call) {
  std::string path = TH_TRY(arg<std::string>(call, "path"));
  return Body([&state = call.state, path = std::move(path)]() -> Answer {
    // The configuration is read alone: the archive's check needs no store lock.
    const Result<records::Config> config = config_snapshot(state);
    if (!config) return poisoned();
    return answer_result(exchange::read_backup_servers(state.paths(), config->server_url, std::filesystem::path(path)));
  });
}

Result<records::ForeignImportResult> import_foreign_data(state::AppState& state,
                                                         const std::optional<records::ForeignData>& found,
                                                         const std::function<void()>& restart,
                                                         const records::ProgressReporter& progress) {
  const state::DataPaths paths = state.paths();
  exchange::CheckedTakeover checked = TH_TRY(exchange::check_takeover(paths, found, progress));
  records::ForeignImportResult result = TH_TRY(
      with_store(state, [&](store::Connection& live) { return exchange::take_over(live, paths, checked, progress); }));
  exchange::finish_takeover(checked, result);
  if (restart) restart();
  return result;
}

Result<Body> prepare_import_foreign_data(const Call& call) {
  return Body([&state = call.state, app = call.shell, progress = task_progress(call)] {
    const std::optional<records::ForeignData> found = shell::foreign_data(state.data_dir);
    const auto paused = state.sync_pause->hold();
    return answer_result(import_foreign_data(state, found, restart_unless_quitting(app), progress));
  });
}

}  // namespace th::commands::detail
