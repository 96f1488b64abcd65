// The store maintenance bodies' view of the shared state, filled from AppState for each call.
#pragma once

#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "store/maintenance.hpp"

namespace th::commands::detail {

// The start-up facts, the locked fields as functions, and the shell's restart
// (none headless: a body that would restart then simply answers).
store::MaintenanceContext maintenance_context(state::AppState& state, state::AppShell* app);

}  // namespace th::commands::detail
