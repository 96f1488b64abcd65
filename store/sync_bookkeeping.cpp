// Upserts and reads of the push and pull stamps and the per-workspace pull cursor.
#include "store/sync_bookkeeping.hpp"

#include "store/sql.hpp"

namespace th::store {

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

Result<std::optional<std::int64_t>> load_last_revision(Connection& db, std::string_view user_id,
                                                       std::string_view workspace_id) {
  auto row = TH_TRY(query_first(
      db, "SELECT last_revision FROM sync_revisions WHERE user_id = ?1 AND workspace_id = ?2",
      [](const Statement& s) { return s.optional_integer(0); }, user_id, workspace_id));
  if (!row) return std::optional<std::int64_t>{};
  return *row;
}

Status store_last_revision(Connection& db, std::string_view user_id, std::string_view workspace_id,
                           std::int64_t revision) {
  TH_TRY_VOID(execute(db,
                      "INSERT INTO sync_revisions (user_id, workspace_id, last_revision) VALUES (?1, ?2, ?3) ON "
                      "CONFLICT(user_id, workspace_id) DO UPDATE SET last_revision = excluded.last_revision",
                      user_id, workspace_id, revision));
  return {};
}

}  // namespace th::store
