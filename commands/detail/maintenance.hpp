// The store maintenance bodies' view of the shared state, filled from AppState for each call.
#pragma once

#include <functional>

#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "store/maintenance.hpp"

namespace th::commands::detail {

// The start-up facts, the locked fields as functions, and the shell's restart
// (none headless: a body that would restart then simply answers).
store::MaintenanceContext maintenance_context(state::AppState& state, state::AppShell* app);

// The shell's restart after a body replaced the store, skipped once a quit was asked for.
std::function<void()> restart_unless_quitting(state::AppShell* app);

}  // namespace th::commands::detail
