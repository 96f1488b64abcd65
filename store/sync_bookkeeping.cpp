// Upserts and reads of the push and pull stamps and the per-workspace pull cursor.
#include "store/sync_bookkeeping.hpp"

#include "store/sql.hpp"

namespace th::store {

// Each store here is a single upsert keyed by the ids it is given, and each load reads the same
// rows back, with a failed statement handed to the caller as an error. The two stamps share one
// sync_state row per user, so either call may create it. The conflict branch sets just its own
// column, which leaves the other stamp as it was.
Status store_last_push_at(Connection& db, std::string_view user_id, std::string_view stamp) {
  TH_TRY_VOID(execute(db,
                      "INSERT INTO sync_state (user_id, last_push_at) VALUES (?1, ?2) ON CONFLICT(user_id) DO UPDATE "
                      "SET last_push_at = excluded.last_push_at",
                      user_id, stamp));
  return {};
}

Status store_last_pull_at(Connection& db, std::string_view user_id, std::string_view stamp) {
  TH_TRY_VOID(execute(db,
                      "INSERT INTO sync_state (user_id, last_pull_at) VALUES (?1, ?2) ON CONFLICT(user_id) DO UPDATE "
                      "SET last_pull_at = excluded.last_pull_at",
                      user_id, stamp));
  return {};
}

// The result nests two optionals: the outer is empty when there is no row, the inner when the
// column is NULL. Both come back as none, while a stored 0 stays a real cursor.
Result<std::optional<std::int64_t>> load_last_revision(Connection& db, std::string_view user_id,
                                                       std::string_view workspace_id) {
  auto row = TH_TRY(query_first(
      db, "SELECT last_revision FROM sync_revisions WHERE user_id = ?1 AND workspace_id = ?2",
      [](const Statement& s) { return s.optional_integer(0); }, user_id, workspace_id));
  if (!row) return std::optional<std::int64_t>{};
  return *row;
}

// Overwrites without comparing, so a lower revision moves the cursor back.
Status store_last_revision(Connection& db, std::string_view user_id, std::string_view workspace_id,
                           std::int64_t revision) {
  TH_TRY_VOID(execute(db,
                      "INSERT INTO sync_revisions (user_id, workspace_id, last_revision) VALUES (?1, ?2, ?3) ON "
                      "CONFLICT(user_id, workspace_id) DO UPDATE SET last_revision = excluded.last_revision",
                      user_id, workspace_id, revision));
  return {};
}

// The SELECT order must match the field order of SyncOrigin, since the braces fill it by position.
Result<std::optional<SyncOrigin>> load_sync_origin(Connection& db, std::string_view user_id) {
  return query_first(
      db, "SELECT database_id, run_id, seen_revision FROM sync_origins WHERE user_id = ?1",
      [](const Statement& s) -> Result<SyncOrigin> {
        return SyncOrigin{TH_TRY(s.text(0)), TH_TRY(s.text(1)), TH_TRY(s.integer(2))};
      },
      user_id);
}

// Replaces all three values together, so seen_revision can go down here, unlike in
// raise_seen_revision.
Status store_sync_origin(Connection& db, std::string_view user_id, const SyncOrigin& origin) {
  TH_TRY_VOID(execute(db,
                      "INSERT INTO sync_origins (user_id, database_id, run_id, seen_revision) VALUES (?1, ?2, ?3, ?4) "
                      "ON CONFLICT(user_id) DO UPDATE SET database_id = excluded.database_id, run_id = "
                      "excluded.run_id, seen_revision = excluded.seen_revision",
                      user_id, origin.database_id, origin.run_id, origin.seen_revision));
  return {};
}

// The comparison sits in the WHERE clause, so the number never falls: with 40 stored, 55 raises it
// and 30 matches no row. Matching none still counts as success.
Status raise_seen_revision(Connection& db, std::string_view user_id, std::int64_t revision) {
  TH_TRY_VOID(execute(db, "UPDATE sync_origins SET seen_revision = ?2 WHERE user_id = ?1 AND seen_revision < ?2",
                      user_id, revision));
  return {};
}

// MAX skips NULL cursors and gives NULL over no rows, which COALESCE turns into 0; cursors 12 and
// 40 give 40.
Result<std::int64_t> highest_last_revision(Connection& db, std::string_view user_id) {
  return TH_TRY(query_first(db, "SELECT COALESCE(MAX(last_revision), 0) FROM sync_revisions WHERE user_id = ?1",
                            read_integer0, user_id))
      .value_or(0);
}

Status keep_restored_state(Connection& db, RestoredKeep keep) {
  TH_TRY_VOID(execute(db, "INSERT OR IGNORE INTO sync_restored_keeps (user_id) SELECT id FROM local_users"));
  // The wider mark is added to the first, not put in its place. A later call with own_entries
  // leaves it standing.
  if (keep == RestoredKeep::with_others) {
    TH_TRY_VOID(execute(db, "INSERT OR IGNORE INTO sync_restored_keeps_others (user_id) SELECT id FROM local_users"));
  }
  return {};
}

// The row's presence is the answer; the selected 1 is never looked at.
Result<bool> keeps_others_restored(Connection& db, std::string_view user_id) {
  return TH_TRY(query_first(db, "SELECT 1 FROM sync_restored_keeps_others WHERE user_id = ?1", read_integer0, user_id))
      .has_value();
}

Result<bool> keeps_restored_state(Connection& db, std::string_view user_id) {
  return TH_TRY(query_first(db, "SELECT 1 FROM sync_restored_keeps WHERE user_id = ?1", read_integer0, user_id))
      .has_value();
}

// Both marks must go, because each is read from its own table and a leftover one would still
// answer true.
Status settle_restored_state(Connection& db, std::string_view user_id) {
  TH_TRY_VOID(execute(db, "DELETE FROM sync_restored_keeps WHERE user_id = ?1", user_id));
  TH_TRY_VOID(execute(db, "DELETE FROM sync_restored_keeps_others WHERE user_id = ?1", user_id));
  return {};
}

}  // namespace th::store
