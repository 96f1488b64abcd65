// The maintenance bodies whose order of locks and restart matters, over the shared state, as their command files run them.
//
// Each takes the store lock through with_store for the store's body
// (store/maintenance.hpp), puts what the body brought back into the shared
// state while it still holds it, lets it go, and only then calls `restart`:
// the restarted process must find the store unlocked and whole. `restart` is
// the shell's (restart_unless_quitting), empty headless.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "records/results.hpp"
#include "records/task_progress.hpp"
#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "store/database.hpp"
#include "store/maintenance.hpp"
#include "store/repair.hpp"

namespace th::commands::detail {

// The start-up facts of the shared state, start-up's store error read under its lock.
store::StoreSite store_site(state::AppState& state);

// The shell's restart after a body replaced the store, skipped once a quit was asked for.
std::function<void()> restart_unless_quitting(state::AppShell* app);

// Data exchange's restore_backup as the restore runs it, on the locked store.
using RestoreBackup =
    std::function<Result<store::RestoredArchive>(store::Connection& live, const std::filesystem::path& archive)>;

// Under the store lock: the archive restored (store::restore_database) and
// the configuration it brought put in memory, so that no call sees the new
// store with the old settings. Then the lock goes and `restart` is called.
Result<store::RestoreReport> restore_database(state::AppState& state, const std::filesystem::path& archive,
                                              const RestoreBackup& restore_backup,
                                              const std::function<void()>& restart);

// The repair on the file without any lock, then `restart` when it replaced the file.
Result<store::RepairReport> repair_database(state::AppState& state, const store::RepairOptions& options,
                                            const std::function<void()>& restart,
                                            const records::ProgressReporter& progress = {});

// After the queue changed: the user's queue count into the sync status. Every
// failure (a poisoned lock, a count that did not read) just leaves the old figure.
void refresh_pending_count(state::AppState& state, std::string_view user_id);

// Takes over the other installation `found`: checked and copied privately
// before the store lock, copied into the live store under it, then logged,
// cleaned up and `restart` called. The caller pauses the sync worker.
Result<records::ForeignImportResult> import_foreign_data(state::AppState& state,
                                                         const std::optional<records::ForeignData>& found,
                                                         const std::function<void()>& restart,
                                                         const records::ProgressReporter& progress = {});

}  // namespace th::commands::detail
