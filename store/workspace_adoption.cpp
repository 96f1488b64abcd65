// Workspace adoption (target, former ids, the move, re-queuing, all in one write) and workspace removal.
#include "store/workspace_adoption.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "records/base/ids.hpp"
#include "records/json/json.hpp"
#include "records/time/time.hpp"
#include "store/instants.hpp"
#include "store/resync.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"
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

// The user's own live entries in the workspace with a create or edit still
// queued (what the server may never have received), and their running timer,
// which goes on for them wherever the team goes.
constexpr std::string_view kOwnUnpushedEntriesSql =
    "SELECT e.id, e.project_id, e.client_ref_id, e.client_id, e.split_from_id, e.continued_from_id FROM time_entries e "
    "WHERE e.user_id = ?1 AND e.workspace_id = ?2 AND e.deleted_at IS NULL AND (e.created_by IS NULL OR "
    "e.created_by = '' OR e.created_by = ?1) AND (e.is_running = 1 OR e.id IN (SELECT CASE WHEN json_valid(q.payload) "
    "THEN json_extract(q.payload, '$.id') END FROM sync_queue q WHERE q.user_id = ?1 AND q.entity_type = 'time_entry' "
    "AND q.action IN ('create', 'update'))) ORDER BY e.start_time, e.id";

struct KeptEntry {
  std::string id;
  std::optional<std::string> project_id;
  std::optional<std::string> client_ref_id;
  std::optional<std::string> client_id;
  std::optional<std::string> split_from_id;
  std::optional<std::string> continued_from_id;
};

// Old id to the id in the personal workspace, per reference table.
using IdMap = std::map<std::string, std::string, std::less<>>;

std::optional<std::string> mapped(const IdMap& ids, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto found = ids.find(*id);
  return found == ids.end() ? id : std::optional<std::string>(found->second);
}

// Finds or copies one reference of the gone workspace in the personal one;
// ids of other workspaces stay as they are.
class ReferenceCopier {
 public:
  ReferenceCopier(Connection& db, std::string_view user_id, std::string_view from, std::string_view to)
      : db_(db), user_id_(user_id), from_(from), to_(to), now_(db.now()) {}

  Status take(std::string_view table, const std::optional<std::string>& id) {
    if (!id || id->empty()) return {};
    IdMap& ids = ids_[std::string(table)];
    if (ids.contains(*id)) return {};
    const std::string t(table);
    auto name =
        TH_TRY(query_first(db_, "SELECT name FROM " + t + " WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3",
                           read_text0, *id, user_id_, from_));
    if (!name) return {};
    auto same = TH_TRY(query_first(db_,
                                   "SELECT id FROM " + t +
                                       " WHERE user_id = ?1 AND workspace_id = ?2 AND deleted_at IS NULL AND name = ?3 "
                                       "ORDER BY id LIMIT 1",
                                   read_text0, user_id_, to_, *name));
    if (same) {
      ids.emplace(*id, std::move(*same));
      return {};
    }
    std::string copy = records::new_record_id();
    if (table == "projects") {
      auto client = TH_TRY(query_first(db_, "SELECT client_id FROM projects WHERE id = ?1", read_optional_text0, *id));
      std::optional<std::string> client_ref_id = client ? *client : std::nullopt;
      TH_TRY_VOID(take("clients", client_ref_id));
      TH_TRY_VOID(execute(db_,
                          "INSERT INTO projects (id, user_id, workspace_id, created_by, client_id, name, color, "
                          "archived, billable_default, hourly_rate, budget, currency, updated_at, deleted_at, "
                          "is_synced) SELECT ?1, user_id, ?2, ?3, ?4, name, color, archived, billable_default, "
                          "hourly_rate, budget, currency, ?5, NULL, 0 FROM projects WHERE id = ?6",
                          copy, to_, user_id_, mapped(ids_["clients"], client_ref_id), now_, *id));
    } else {
      TH_TRY_VOID(execute(db_,
                          "INSERT INTO " + t +
                              " (id, user_id, workspace_id, created_by, name, color, archived, updated_at, deleted_at, "
                              "is_synced) SELECT ?1, user_id, ?2, ?3, name, color, archived, ?4, NULL, 0 FROM " +
                              t + " WHERE id = ?5",
                          copy, to_, user_id_, now_, *id));
    }
    ids.emplace(*id, std::move(copy));
    return {};
  }
  const IdMap& ids(std::string_view table) { return ids_[std::string(table)]; }

 private:
  Connection& db_;
  std::string_view user_id_;
  std::string_view from_;
  std::string_view to_;
  std::string now_;
  std::map<std::string, IdMap> ids_;
};

// Copies the kept entries with their references and tag links into the
// personal workspace and queues each copy as a create. Each original's id to
// its copy's.
Result<IdMap> copy_kept_entries(Connection& db, std::string_view user_id, std::string_view to,
                                const std::vector<KeptEntry>& entries, ReferenceCopier& references) {
  IdMap entry_ids;
  for (const KeptEntry& entry : entries) entry_ids.emplace(entry.id, records::new_record_id());
  const std::string now = db.now();
  for (const KeptEntry& entry : entries) {
    TH_TRY_VOID(references.take("clients", entry.client_ref_id));
    TH_TRY_VOID(references.take("projects", entry.project_id));
    const auto tags = TH_TRY(query_rows(
        db, "SELECT tag_id FROM time_entry_tags WHERE time_entry_id = ?1 ORDER BY tag_id", read_text0, entry.id));
    for (const std::string& tag : tags) TH_TRY_VOID(references.take("tags", tag));
    const std::string& copy = entry_ids.at(entry.id);
    TH_TRY_VOID(execute(
        db,
        "INSERT INTO time_entries (id, user_id, workspace_id, created_by, project_id, task, description, start_time, "
        "end_time, is_billable, is_running, archived, billable_rate, billing_mode, currency, split_from_id, "
        "continued_from_id, client_id, client_ref_id, fix_requested, fix_request_text, fix_requested_by, version, "
        "created_at, updated_at, deleted_at, is_synced) SELECT ?1, user_id, ?2, ?3, ?4, task, description, "
        "start_time, end_time, is_billable, is_running, archived, billable_rate, billing_mode, currency, ?5, ?6, ?7, "
        "?8, 0, NULL, NULL, 1, created_at, ?9, NULL, 0 FROM time_entries WHERE id = ?10",
        copy, to, user_id, mapped(references.ids("projects"), entry.project_id), mapped(entry_ids, entry.split_from_id),
        mapped(entry_ids, entry.continued_from_id), mapped(references.ids("clients"), entry.client_id),
        mapped(references.ids("clients"), entry.client_ref_id), now, entry.id));
    for (const std::string& tag : tags) {
      TH_TRY_VOID(execute(db, "INSERT OR IGNORE INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)", copy,
                          *mapped(references.ids("tags"), tag)));
    }
    TH_TRY_VOID(queue_entry_op(db, user_id, copy, "create"));
  }
  TH_TRY_VOID(queue_unsynced_references(db, user_id));
  return entry_ids;
}

// Each copy remembers its original and both stamps as they were at the copy,
// so that an original that comes back can tell a copy nobody touched since.
Status link_copies_to_originals(Connection& db, std::string_view user_id, const IdMap& copies) {
  for (const auto& [original, copy] : copies) {
    TH_TRY_VOID(execute(db,
                        "INSERT OR REPLACE INTO kept_copies (copy_id, user_id, original_id, original_workspace_id, "
                        "original_updated_at, copied_at) SELECT c.id, c.user_id, o.id, o.workspace_id, o.updated_at, "
                        "c.updated_at FROM time_entries c, time_entries o WHERE c.id = ?1 AND c.user_id = ?3 AND o.id "
                        "= ?2",
                        copy, original, user_id));
  }
  return {};
}

Result<std::vector<KeptEntry>> load_kept_entries(Connection& db, std::string_view user_id,
                                                 std::string_view workspace_id) {
  return query_rows(
      db, kOwnUnpushedEntriesSql,
      [](const Statement& s) -> Result<KeptEntry> {
        return KeptEntry{TH_TRY(s.text(0)),          TH_TRY(s.optional_text(1)), TH_TRY(s.optional_text(2)),
                         TH_TRY(s.optional_text(3)), TH_TRY(s.optional_text(4)), TH_TRY(s.optional_text(5))};
      },
      user_id, workspace_id);
}

// The queued changes of the user that name the workspace, in the queue row or
// in the payload (see delete_workspace_data).
constexpr std::string_view kQueuedInWorkspaceSql =
    "DELETE FROM sync_queue WHERE user_id = ?1 AND (workspace_id = ?2 OR CASE WHEN json_valid(payload) THEN "
    "json_extract(payload, '$.workspace_id') END = ?2)";

// A personal copy whose original is on this device again, live, in a team
// where the user may change it.
struct ReturnedOriginal {
  std::string copy_id;
  std::string original_id;
  std::string original_updated_at;  // as it was when the copy was made
  std::string copied_at;            // the copy's stamp as made
};

constexpr std::string_view kReturnedOriginalsSql =
    "SELECT k.copy_id, k.original_id, k.original_updated_at, k.copied_at FROM kept_copies k JOIN time_entries c ON "
    "c.id = k.copy_id AND c.user_id = ?1 JOIN time_entries o ON o.id = k.original_id AND o.user_id = ?1 JOIN "
    "workspaces w ON w.workspace_id = o.workspace_id AND w.user_id = ?1 WHERE k.user_id = ?1 AND c.deleted_at IS "
    "NULL AND COALESCE(c.is_running, 0) = 0 AND o.deleted_at IS NULL AND COALESCE(w.is_personal, 0) = 0 AND w.role "
    "IN ('owner', 'member') AND COALESCE(o.created_by, '') IN ('', ?1) ORDER BY k.copy_id";

bool same_instant(std::string_view a, std::string_view b) { return normalize_instant(a) == normalize_instant(b); }

// What the person sees of an entry, its references apart: those of the copy
// name the personal workspace's, the original's the team's.
bool same_work(const records::TimeEntry& a, const records::TimeEntry& b) {
  return a.task == b.task && a.description.value_or("") == b.description.value_or("") &&
         same_instant(a.start_time, b.start_time) && same_instant(a.end_time.value_or(""), b.end_time.value_or("")) &&
         a.is_billable == b.is_billable && a.is_running == b.is_running && a.archived == b.archived &&
         a.billable_rate == b.billable_rate && a.billing_mode == b.billing_mode && a.currency == b.currency;
}

// Whether stamp `a` lies after `b`; a stamp that does not read lies after none.
bool later(std::string_view a, std::string_view b) {
  auto first = records::parse_rfc3339(a);
  auto second = records::parse_rfc3339(b);
  return first && second && *first > *second;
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

Status delete_workspace_data(Connection& db, std::string_view user_id, std::string_view workspace_id) {
  Transaction transaction = TH_TRY(Transaction::begin(db));
  TH_TRY_VOID(execute(db,
                      "DELETE FROM time_entry_tags WHERE time_entry_id IN (SELECT id FROM time_entries WHERE user_id = "
                      "?1 AND workspace_id = ?2)",
                      user_id, workspace_id));
  for (std::string_view table : {"time_entries", "projects", "clients", "tags"}) {
    TH_TRY_VOID(execute(db, "DELETE FROM " + std::string(table) + " WHERE user_id = ?1 AND workspace_id = ?2", user_id,
                        workspace_id));
  }
  // The workspace's members, whichever local user cached them.
  TH_TRY_VOID(execute(db, "DELETE FROM workspace_members WHERE workspace_id = ?1", workspace_id));
  for (std::string_view table : {"workspace_updates", "workspaces", "sync_revisions"}) {
    TH_TRY_VOID(execute(db, "DELETE FROM " + std::string(table) + " WHERE user_id = ?1 AND workspace_id = ?2", user_id,
                        workspace_id));
  }
  // Queued operations rarely carry the workspace in their own column; one that
  // names the gone workspace only in its payload would otherwise be pushed
  // into a workspace that no longer exists.
  TH_TRY_VOID(execute(db, kQueuedInWorkspaceSql, user_id, workspace_id));
  return transaction.commit();
}

Status drop_others_entries(Connection& db, std::string_view user_id, std::string_view workspace_id) {
  static constexpr const char* kOthers =
      "FROM time_entries WHERE user_id = ?1 AND (?2 = '' OR workspace_id = ?2) AND is_synced = 1 AND "
      "COALESCE(created_by, user_id) <> ?1";
  Transaction transaction = TH_TRY(Transaction::begin(db));
  TH_TRY_VOID(execute(db, std::string("DELETE FROM time_entry_tags WHERE time_entry_id IN (SELECT id ") + kOthers + ")",
                      user_id, workspace_id));
  TH_TRY_VOID(execute(db, std::string("DELETE ") + kOthers, user_id, workspace_id));
  return transaction.commit();
}

Result<std::int64_t> remove_workspace_keeping_own_work(Connection& db, std::string_view user_id,
                                                       std::string_view workspace_id) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  const auto personal = TH_TRY(load_personal_workspace_id(db, user_id));
  std::int64_t kept = 0;
  if (personal && !personal->empty() && *personal != workspace_id) {
    const auto entries = TH_TRY(load_kept_entries(db, user_id, workspace_id));
    ReferenceCopier references(db, user_id, workspace_id, *personal);
    const IdMap copies = TH_TRY(copy_kept_entries(db, user_id, *personal, entries, references));
    TH_TRY_VOID(link_copies_to_originals(db, user_id, copies));
    kept = static_cast<std::int64_t>(entries.size());
  }
  TH_TRY_VOID(delete_workspace_data(db, user_id, workspace_id));
  TH_TRY_VOID(transaction.commit());
  return kept;
}

Status delete_workspace_data_and_vacuum(Connection& db, std::string_view user_id, std::string_view workspace_id) {
  TH_TRY_VOID(delete_workspace_data(db, user_id, workspace_id));
  return execute_batch(db, "VACUUM;");
}

Result<WatchedTeamKeep> keep_own_work_of_a_watched_team(Connection& db, std::string_view user_id,
                                                        std::string_view workspace_id) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  const auto personal = TH_TRY(load_personal_workspace_id(db, user_id));
  if (!personal || personal->empty() || *personal == workspace_id) return WatchedTeamKeep{};
  const auto entries = TH_TRY(load_kept_entries(db, user_id, workspace_id));
  // A deleted row is not copied: its queued delete goes with the rest, and the row comes back.
  const std::optional<std::int64_t> undone = TH_TRY(query_first(
      db,
      "SELECT COUNT(*) FROM sync_queue WHERE user_id = ?1 AND action = 'delete' AND (workspace_id = ?2 OR CASE "
      "WHEN json_valid(payload) THEN json_extract(payload, '$.workspace_id') END = ?2 OR (entity_type = "
      "'time_entry' AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.id') END IN (SELECT id FROM "
      "time_entries WHERE user_id = ?1 AND workspace_id = ?2)))",
      read_integer0, user_id, workspace_id));
  ReferenceCopier references(db, user_id, workspace_id, *personal);
  // The user's unsent clients, projects and tags of the team go along, used or not.
  for (std::string_view table : {"clients", "projects", "tags"}) {
    const auto ids = TH_TRY(query_rows(db,
                                       "SELECT id FROM " + std::string(table) +
                                           " WHERE user_id = ?1 AND workspace_id = ?2 AND deleted_at IS NULL AND "
                                           "COALESCE(is_synced, 0) = 0 AND COALESCE(created_by, ?1) IN (?1, '') "
                                           "ORDER BY id",
                                       read_text0, user_id, workspace_id));
    for (const std::string& id : ids) TH_TRY_VOID(references.take(table, id));
  }
  TH_TRY(copy_kept_entries(db, user_id, *personal, entries, references));
  // A timer that ran in the team runs on in the personal workspace: the view
  // is to follow it when it showed the team.
  const bool timer_moved = TH_TRY(query_first(db,
                                              "SELECT 1 FROM time_entries WHERE user_id = ?1 AND workspace_id = ?2 AND "
                                              "is_running = 1 AND deleted_at IS NULL AND (created_by IS NULL OR "
                                              "created_by = '' OR created_by = ?1) LIMIT 1",
                                              read_integer0, user_id, workspace_id))
                               .has_value();
  std::optional<std::string> follow_timer_to;
  if (timer_moved && TH_TRY(load_active_workspace_id(db, user_id)) == std::optional<std::string>(workspace_id)) {
    follow_timer_to = *personal;
  }

  // The originals go; what the server holds of them comes back with the pull.
  for (const KeptEntry& entry : entries) {
    TH_TRY_VOID(execute(db, "DELETE FROM time_entry_tags WHERE time_entry_id = ?1", entry.id));
    TH_TRY_VOID(execute(db, "DELETE FROM time_entries WHERE id = ?1 AND user_id = ?2", entry.id, user_id));
  }
  for (std::string_view table : {"clients", "projects", "tags"}) {
    TH_TRY_VOID(execute(db,
                        "DELETE FROM " + std::string(table) +
                            " WHERE user_id = ?1 AND workspace_id = ?2 AND COALESCE(is_synced, 0) = 0 AND "
                            "COALESCE(created_by, ?1) IN (?1, '')",
                        user_id, workspace_id));
  }
  // Nothing of the user's in the team is for the server any more: a change
  // left queued would be refused and held.
  TH_TRY_VOID(execute(db,
                      "DELETE FROM sync_queue WHERE user_id = ?1 AND entity_type = 'time_entry' AND CASE WHEN "
                      "json_valid(payload) THEN json_extract(payload, '$.id') END IN (SELECT id FROM time_entries "
                      "WHERE user_id = ?1 AND workspace_id = ?2)",
                      user_id, workspace_id));
  TH_TRY_VOID(execute(db, kQueuedInWorkspaceSql, user_id, workspace_id));
  TH_TRY_VOID(
      execute(db, "DELETE FROM sync_revisions WHERE user_id = ?1 AND workspace_id = ?2", user_id, workspace_id));
  // The pull starts over under the observer's visibility list: what it hides
  // of others' work must not stay here from before.
  TH_TRY_VOID(drop_others_entries(db, user_id, workspace_id));
  TH_TRY_VOID(transaction.commit());
  return WatchedTeamKeep{static_cast<std::int64_t>(entries.size()), undone.value_or(0), std::move(follow_timer_to)};
}

Result<std::optional<std::string>> keep_entry_in_personal_workspace(Connection& db, std::string_view user_id,
                                                                    std::string_view entry_id) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  const auto personal = TH_TRY(load_personal_workspace_id(db, user_id));
  if (!personal || personal->empty()) return std::optional<std::string>{};
  const auto from = TH_TRY(query_first(db,
                                       "SELECT workspace_id FROM time_entries WHERE id = ?1 AND user_id = ?2 AND "
                                       "deleted_at IS NULL AND (created_by IS NULL OR created_by = '' OR created_by = "
                                       "?2) AND workspace_id IS NOT NULL AND workspace_id <> ?3",
                                       read_text0, entry_id, user_id, *personal));
  if (!from) return std::optional<std::string>{};
  const std::vector<KeptEntry> entries = TH_TRY(query_rows(
      db,
      "SELECT id, project_id, client_ref_id, client_id, split_from_id, continued_from_id FROM time_entries "
      "WHERE id = ?1",
      [](const Statement& s) -> Result<KeptEntry> {
        return KeptEntry{TH_TRY(s.text(0)),          TH_TRY(s.optional_text(1)), TH_TRY(s.optional_text(2)),
                         TH_TRY(s.optional_text(3)), TH_TRY(s.optional_text(4)), TH_TRY(s.optional_text(5))};
      },
      entry_id));
  ReferenceCopier references(db, user_id, *from, *personal);
  TH_TRY(copy_kept_entries(db, user_id, *personal, entries, references));
  const auto name = TH_TRY(query_first(db,
                                       "SELECT COALESCE(name, '') FROM workspaces WHERE user_id = ?1 AND "
                                       "workspace_id = ?2",
                                       read_text0, user_id, *from));
  TH_TRY_VOID(transaction.commit());
  return std::optional<std::string>(name.value_or(std::string()));
}

Result<std::vector<std::string>> load_teams_awaiting_originals(Connection& db, std::string_view user_id) {
  return query_rows(db,
                    "SELECT DISTINCT k.original_workspace_id FROM kept_copies k JOIN time_entries c ON c.id = "
                    "k.copy_id AND c.user_id = ?1 AND c.deleted_at IS NULL JOIN workspaces w ON w.workspace_id = "
                    "k.original_workspace_id AND w.user_id = ?1 WHERE k.user_id = ?1 AND COALESCE(w.is_personal, 0) "
                    "= 0 AND w.role IN ('owner', 'member') AND NOT EXISTS (SELECT 1 FROM time_entries o WHERE o.id = "
                    "k.original_id AND o.user_id = ?1) ORDER BY 1",
                    read_text0, user_id);
}

Result<std::int64_t> fold_copies_into_returned_originals(Connection& db, std::string_view user_id) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  // A copy the person deleted, or that left with their account, has nothing left to meet.
  TH_TRY_VOID(execute(db,
                      "DELETE FROM kept_copies WHERE user_id = ?1 AND NOT EXISTS (SELECT 1 FROM time_entries c WHERE "
                      "c.id = kept_copies.copy_id AND c.user_id = ?1 AND c.deleted_at IS NULL)",
                      user_id));
  const std::vector<ReturnedOriginal> returned = TH_TRY(query_rows(
      db, kReturnedOriginalsSql,
      [](const Statement& s) -> Result<ReturnedOriginal> {
        return ReturnedOriginal{TH_TRY(s.text(0)), TH_TRY(s.text(1)), TH_TRY(s.text(2)), TH_TRY(s.text(3))};
      },
      user_id));
  std::int64_t folded = 0;
  for (const ReturnedOriginal& link : returned) {
    const auto copy = TH_TRY(load_entry(db, user_id, link.copy_id));
    const auto original = TH_TRY(load_entry(db, user_id, link.original_id));
    if (!copy || !original) continue;
    // The copy's work is as new as its last change here, or, untouched since
    // it was made, as the original it was made from was then.
    const std::string& copy_stamp = copy->updated_at == link.copied_at ? link.original_updated_at : copy->updated_at;
    if (!same_work(*copy, *original) && later(copy_stamp, original->updated_at)) {
      records::TimeEntry merged = *original;
      merged.task = copy->task;
      merged.description = copy->description;
      merged.start_time = copy->start_time;
      merged.end_time = copy->end_time;
      merged.is_billable = copy->is_billable;
      merged.is_running = copy->is_running;
      merged.archived = copy->archived;
      merged.billable_rate = copy->billable_rate;
      merged.billing_mode = copy->billing_mode;
      merged.currency = copy->currency;
      TH_TRY_VOID(update_entry_row(db, merged));
    }
    TH_TRY_VOID(soft_delete_entry_row(db, user_id, link.copy_id));
    TH_TRY_VOID(execute(db, "DELETE FROM kept_copies WHERE copy_id = ?1", link.copy_id));
    ++folded;
  }
  TH_TRY_VOID(transaction.commit());
  return folded;
}

}  // namespace th::store
