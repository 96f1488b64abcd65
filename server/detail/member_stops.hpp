// Ending a person's running timers in a team when they may no longer work in it.
#pragma once

#include <string_view>

#include "records/base/error.hpp"
#include "server/state.hpp"

namespace th::server::detail {

// Stops, at the server's time, every running entry the person made in the
// workspace (on their removal, or when they are made an observer), so the
// team's reports never show a timer nobody can stop. Each stop is a write of
// the server's own: a change number, and a stamp no earlier than the stored
// one plus a millisecond whatever the server's clock says, so every device
// takes it. Runs inside the caller's transaction.
Status stop_running_entries(const LockedDatabase& db, std::string_view workspace_id, std::string_view user_id);

}  // namespace th::server::detail
