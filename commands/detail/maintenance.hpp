// The store maintenance bodies' view of the shared state, filled from AppState for each call.
#pragma once

#include <functional>
#include <optional>

#include "records/results.hpp"
#include "records/task_progress.hpp"
#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "store/maintenance.hpp"

namespace th::commands::detail {

// The start-up facts, the locked fields as functions, and the shell's restart
// (none headless: a body that would restart then simply answers).
store::MaintenanceContext maintenance_context(state::AppState& state, state::AppShell* app);

// The shell's restart after a body replaced the store, skipped once a quit was asked for.
std::function<void()> restart_unless_quitting(state::AppShell* app);

// Takes over the other installation `found`: checked and copied privately
// before the store lock, copied into the live store under it, then logged,
// cleaned up and `restart` called. The caller pauses the sync worker.
Result<records::ForeignImportResult> import_foreign_data(state::AppState& state,
                                                         const std::optional<records::ForeignData>& found,
                                                         const std::function<void()>& restart,
                                                         const records::ProgressReporter& progress = {});

}  // namespace th::commands::detail
