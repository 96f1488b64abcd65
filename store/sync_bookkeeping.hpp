// The sync worker's stamps and pull cursors: sync_state per user, sync_revisions per user and workspace.
//
// The worker writes the push and pull stamps and never reads them back; a
// full re-sync or a change of server deletes them. The pull cursor is kept per
// workspace (the empty text when none is active), so switching workspaces
// never skips the older rows of one pulled for the first time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/error.hpp"
#include "store/database.hpp"

namespace th::store {

Status store_last_push_at(Connection& db, std::string_view user_id, std::string_view stamp);
Status store_last_pull_at(Connection& db, std::string_view user_id, std::string_view stamp);

// None when no pull has finished in the workspace yet (or the value is NULL).
Result<std::optional<std::int64_t>> load_last_revision(Connection& db, std::string_view user_id,
                                                       std::string_view workspace_id);
Status store_last_revision(Connection& db, std::string_view user_id, std::string_view workspace_id,
                           std::int64_t revision);

}  // namespace th::store
