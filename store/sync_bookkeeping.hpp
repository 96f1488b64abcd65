// The sync worker's stamps and pull cursors: sync_state per user, sync_revisions per user and workspace.
//
// The worker writes the push and pull stamps and never reads them back; a
// full re-sync or a change of server deletes them. The pull cursor is kept per
// workspace (the empty text when none is active), so switching workspaces
// never skips the older rows of one pulled for the first time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "store/database.hpp"

namespace th::store {

Status store_last_push_at(Connection& db, std::string_view user_id, std::string_view stamp);
Status store_last_pull_at(Connection& db, std::string_view user_id, std::string_view stamp);

// None when no pull has finished in the workspace yet (or the value is NULL).
Result<std::optional<std::int64_t>> load_last_revision(Connection& db, std::string_view user_id,
                                                       std::string_view workspace_id);
Status store_last_revision(Connection& db, std::string_view user_id, std::string_view workspace_id,
                           std::int64_t revision);

// The server a user's cursors were taken from: its database's id, the run
// of it last seen, and the highest change number seen from it (pulled, or
// taken by the user's own pushes).
struct SyncOrigin {
  std::string database_id;
  std::string run_id;
  std::int64_t seen_revision = 0;

  bool operator==(const SyncOrigin&) const = default;
};
Result<std::optional<SyncOrigin>> load_sync_origin(Connection& db, std::string_view user_id);
Status store_sync_origin(Connection& db, std::string_view user_id, const SyncOrigin& origin);
// Raises the seen change number of a stored origin; without one nothing.
Status raise_seen_revision(Connection& db, std::string_view user_id, std::int64_t revision);
// The highest pull cursor of the user over all workspaces; 0 without one.
Result<std::int64_t> highest_last_revision(Connection& db, std::string_view user_id);

// A backup restored to be kept as it is, for every local user: until the
// next pull has finished, what the server changed since the backup does not
// replace the restored entries the user made (and, with `with_others`, the
// other entries they may change); they go to the server as the user's
// changes instead (see PullRule::keep_own and keep_local).
enum class RestoredKeep { own_entries, with_others };
Status keep_restored_state(Connection& db, RestoredKeep keep = RestoredKeep::own_entries);
Result<bool> keeps_restored_state(Connection& db, std::string_view user_id);
// Whether the kept restore takes in others' entries too.
Result<bool> keeps_others_restored(Connection& db, std::string_view user_id);
// The pull has finished: from here on the server's later changes win again.
Status settle_restored_state(Connection& db, std::string_view user_id);

}  // namespace th::store
