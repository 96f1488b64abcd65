// Workspace adoption: the target, the former workspaces, the move and the re-queuing, all in one write.
#include "store/workspace_adoption.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "records/json/json.hpp"
#include "store/resync.hpp"
#include "store/sql.hpp"
#include "store/workspaces.hpp"

namespace th::store {
namespace {

using records::RemoteWorkspace;

// The server's personal workspace: personal and default, else personal, else
// default; the empty text when the list names none.
std::string target_of(const std::vector<RemoteWorkspace>& workspaces) {
  const auto first = [&](auto&& wanted) -> std::string {
    for (const RemoteWorkspace& w : workspaces) {
      if (!w.id.empty() && wanted(w)) return w.id;
    }
    return {};
  };
  std::string target = first([](const RemoteWorkspace& w) { return w.is_personal && w.is_default; });
  if (target.empty()) target = first([](const RemoteWorkspace& w) { return w.is_personal; });
  if (target.empty()) target = first([](const RemoteWorkspace& w) { return w.is_default; });
  return target;
}

constexpr std::string_view kOrphanedPersonalWithRowsSql =
    "SELECT DISTINCT w.workspace_id FROM workspaces w WHERE w.is_personal = 1 AND w.user_id <> ?1 AND NOT EXISTS "
    "(SELECT 1 FROM local_users u WHERE u.id = w.user_id) AND (EXISTS (SELECT 1 FROM time_entries r WHERE r.user_id = "
    "?1 AND r.workspace_id = w.workspace_id) OR EXISTS (SELECT 1 FROM projects r WHERE r.user_id = ?1 AND "
    "r.workspace_id = w.workspace_id) OR EXISTS (SELECT 1 FROM clients r WHERE r.user_id = ?1 AND r.workspace_id = "
    "w.workspace_id) OR EXISTS (SELECT 1 FROM tags r WHERE r.user_id = ?1 AND r.workspace_id = w.workspace_id))";

// The local workspaces whose data moves: the cached personal ones, else the
// active one, and orphaned personal ones holding the user's rows, minus
// anything the server lists.
Result<std::vector<std::string>> former_ids_of(Connection& db, std::string_view user_id, const std::string& target,
                                               const std::set<std::string, std::less<>>& server_ids) {
  std::vector<std::string> candidates = TH_TRY(query_rows(
      db, "SELECT workspace_id FROM workspaces WHERE user_id = ?1 AND is_personal = 1", read_text0, user_id));
  if (candidates.empty()) {
    auto active = TH_TRY(load_active_workspace_id(db, user_id));
    if (active && !active->empty()) candidates.push_back(std::move(*active));
  }
  // Earlier builds moved an account to its server id without its personal
  // workspace: the rows it made offline still name that workspace, cached
  // under an id no account has any more. They move like any former one.
  for (std::string& id : TH_TRY(query_rows(db, std::string(kOrphanedPersonalWithRowsSql), read_text0, user_id))) {
    candidates.push_back(std::move(id));
  }
  std::vector<std::string> former;
  for (std::string& id : candidates) {
    if (id.empty() || id == target || server_ids.contains(id)) continue;
    if (std::find(former.begin(), former.end(), id) != former.end()) continue;
    former.push_back(std::move(id));
  }
  return former;
}

std::string placeholders(std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ",?";
  return list;
}

// Binds the numbered parameters first, then the ids to the bare "?" of the
// list, which SQLite numbers after the highest numbered one.
Result<std::int64_t> run_with_ids(Connection& db, const std::string& sql,
                                  std::initializer_list<std::string_view> leading,
                                  const std::vector<std::string>& ids) {
  Statement statement = TH_TRY(Statement::prepare(db, sql));
  int index = 0;
  for (std::string_view value : leading) TH_TRY_VOID(statement.bind_one(++index, value, BindLifetime::borrow));
  for (const std::string& id : ids) TH_TRY_VOID(statement.bind_one(++index, id, BindLifetime::borrow));
  return statement.run();
}

// The queued payloads that name no workspace or a former one, rewritten to the
// target with their keys in byte order; others are left as they are.
Result<std::vector<std::pair<std::int64_t, std::string>>> rewritten_payloads(Connection& db, std::string_view user_id,
                                                                             const std::string& target,
                                                                             const std::vector<std::string>& former) {
  struct QueuedPayload {
    std::int64_t id;
    std::string payload;
  };
  const auto rows = TH_TRY(query_rows(
      db, "SELECT id, payload FROM sync_queue WHERE user_id = ?1",
      [](const Statement& s) -> Result<QueuedPayload> {
        return QueuedPayload{TH_TRY(s.integer(0)), TH_TRY(s.text(1))};
      },
      user_id));
  std::vector<std::pair<std::int64_t, std::string>> rewritten;
  for (const QueuedPayload& row : rows) {
    auto value = json::parse(row.payload);
    if (!value || !value->is_object()) continue;
    auto workspace = value->find("workspace_id");
    if (workspace == value->end()) continue;
    bool moves = workspace->is_null();
    if (workspace->is_string()) {
      const auto& text = workspace->get_ref<const std::string&>();
      moves = text.empty() || std::find(former.begin(), former.end(), text) != former.end();
    }
    if (!moves) continue;
    *workspace = target;
    rewritten.emplace_back(row.id, json::write(*value));
  }
  return rewritten;
}

// Step one of the adoption, all or nothing; whether any record moved.
Result<bool> move_rows(Connection& db, std::string_view user_id, const std::string& target,
                       const std::vector<std::string>& former) {
  const std::string list = placeholders(former.size());
  Transaction transaction = TH_TRY(Transaction::begin(db));
  bool moved = false;
  for (std::string_view table : {"clients", "projects", "tags", "time_entries"}) {
    const std::string sql = "UPDATE " + std::string(table) +
                            " SET workspace_id = ?1, is_synced = 0 WHERE user_id = ?2 AND (workspace_id IS NULL OR "
                            "workspace_id IN (" +
                            list + "))";
    moved |= TH_TRY(run_with_ids(db, sql, {target, user_id}, former)) > 0;
  }
  TH_TRY(run_with_ids(db,
                      "UPDATE sync_queue SET workspace_id = ?1 WHERE user_id = ?2 AND (workspace_id IS NULL OR "
                      "workspace_id IN (" +
                          list + "))",
                      {target, user_id}, former));
  for (const auto& [id, payload] : TH_TRY(rewritten_payloads(db, user_id, target, former))) {
    TH_TRY_VOID(execute(db, "UPDATE sync_queue SET payload = ?2 WHERE id = ?1", id, payload));
  }
  TH_TRY(run_with_ids(db, "DELETE FROM sync_revisions WHERE user_id = ?1 AND workspace_id IN (" + list + ")", {user_id},
                      former));
  TH_TRY(
      run_with_ids(db,
                   "UPDATE user_settings SET active_workspace_id = ?1 WHERE user_id = ?2 AND (active_workspace_id IS "
                   "NULL OR active_workspace_id IN (" +
                       list + "))",
                   {target, user_id}, former));
  // An orphaned former workspace has nobody left to list it.
  TH_TRY(run_with_ids(db,
                      "DELETE FROM workspaces WHERE is_personal = 1 AND user_id NOT IN (SELECT id FROM local_users) "
                      "AND workspace_id IN (" +
                          list + ")",
                      {}, former));
  TH_TRY_VOID(transaction.commit());
  return moved;
}

// A pending rename of a former workspace moves to the target unless the
// target has one of its own.
Status move_pending_updates(Connection& db, std::string_view user_id, const std::string& target,
                            const std::vector<std::string>& former) {
  for (const std::string& id : former) {
    TH_TRY_VOID(execute(db,
                        "INSERT INTO workspace_updates (workspace_id, user_id, name, color, updated_at) SELECT ?3, "
                        "user_id, name, color, updated_at FROM workspace_updates WHERE user_id = ?1 AND workspace_id = "
                        "?2 ON CONFLICT(workspace_id, user_id) DO NOTHING",
                        user_id, id, target));
    TH_TRY_VOID(execute(db, "DELETE FROM workspace_updates WHERE user_id = ?1 AND workspace_id = ?2", user_id, id));
  }
  return {};
}

// The active workspace follows the target when it points nowhere valid.
Status settle_active_workspace(Connection& db, std::string_view user_id, const std::string& target,
                               const std::set<std::string, std::less<>>& server_ids) {
  if (target.empty()) return {};
  const auto active = TH_TRY(load_active_workspace_id(db, user_id));
  if (active && !active->empty() && server_ids.contains(*active)) return {};
  return store_active_workspace(db, user_id, target);
}

}  // namespace

Status adopt_into_personal_workspace(Connection& db, std::string_view user_id,
                                     const std::vector<RemoteWorkspace>& workspaces) {
  if (workspaces.empty()) return {};
  const std::string target = target_of(workspaces);
  std::set<std::string, std::less<>> server_ids;
  for (const RemoteWorkspace& w : workspaces) server_ids.insert(w.id);
  // Finding the former workspaces, moving their rows and dropping them from
  // the cache are one write: a row made in a former workspace on another
  // connection lands either before (and moves) or after (in the target).
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  const std::vector<std::string> former = TH_TRY(former_ids_of(db, user_id, target, server_ids));

  if (target.empty() || former.empty()) {
    TH_TRY_VOID(replace_workspaces_cache(db, user_id, workspaces));
    TH_TRY_VOID(settle_active_workspace(db, user_id, target, server_ids));
    return transaction.commit();
  }

  const bool moved = TH_TRY(move_rows(db, user_id, target, former));
  TH_TRY_VOID(move_pending_updates(db, user_id, target, former));
  TH_TRY_VOID(queue_unsynced_references(db, user_id));
  TH_TRY_VOID(queue_unsynced_entries(db, user_id));
  TH_TRY_VOID(replace_workspaces_cache(db, user_id, workspaces));
  if (!moved) TH_TRY_VOID(settle_active_workspace(db, user_id, target, server_ids));
  return transaction.commit();
}

}  // namespace th::store
