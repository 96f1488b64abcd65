// The store maintenance bodies' view of the shared state, filled from AppState for each call.
#pragma once

#include "shell/app_shell.hpp"
#include "shell/app_state.hpp"
#include "store/maintenance.hpp"

namespace th::commands::detail {

// The start-up facts, the locked fields as functions, and the shell's restart
// (none headless: a body that would restart then simply answers).
store::MaintenanceContext maintenance_context(shell::AppState& state, shell::AppShell* app);

}  // namespace th::commands::detail
