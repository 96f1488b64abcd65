// A workspace leaving this device: its data removed, the user's own unsent work kept as copies in the personal one.
#include "store/workspace_adoption.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "records/base/ids.hpp"
#include "store/resync.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"

namespace th::store {
namespace {

// The user's own live entries in the workspace with a create or edit still
// queued (what the server may never have received), and their running timer,
// which goes on for them wherever the team goes.
constexpr std::string_view kOwnUnpushedEntriesSql =
    "SELECT e.id, e.project_id, e.client_ref_id, e.client_id, e.split_from_id, e.continued_from_id FROM time_entries e "
    "WHERE e.user_id = ?1 AND e.workspace_id = ?2 AND e.deleted_at IS NULL AND (e.created_by IS NULL OR "
    "e.created_by = '' OR e.created_by = ?1) AND (e.is_running = 1 OR e.id IN (SELECT CASE WHEN json_valid(q.payload) "
    "THEN json_extract(q.payload, '$.id') END FROM sync_queue q WHERE q.user_id = ?1 AND q.entity_type = 'time_entry' "
    "AND q.action IN ('create', 'update'))) ORDER BY e.start_time, e.id";

// Carries just the ids that may need a new value in the personal workspace; all other columns are
// copied inside SQL by copy_kept_entries. Both queries that fill it list their columns in this
// field order, because the readers go by position. Reorder a field and both queries and both
// readers must follow.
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

// Null stays null, and an id the map does not hold comes back unchanged. With {c1 -> p1}, c1 gives
// p1 and c2 gives c2. So a reference that was never taken, or an entry split from one that is not
// being kept, keeps its old id.
std::optional<std::string> mapped(const IdMap& ids, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto found = ids.find(*id);
  return found == ids.end() ? id : std::optional<std::string>(found->second);
}

// Finds or copies one reference of the gone workspace in the personal one;
// ids of other workspaces stay as they are.
class ReferenceCopier {
 public:
  // The user and workspace ids are held as views, so the strings behind them must outlive the
  // copier. The clock is read once here, which gives every reference copied by one copier the same
  // updated_at.
  ReferenceCopier(Connection& db, std::string_view user_id, std::string_view from, std::string_view to)
      : db_(db), user_id_(user_id), from_(from), to_(to), now_(db.now()) {}

  // Makes sure mapped() can translate the id afterwards, by reusing a row of the same name or
  // inserting a copy. Success does not promise a mapping: an empty id or a row outside the gone
  // workspace returns without one. The table name is pasted into the SQL because identifiers
  // cannot be bound, so it must stay one of the literals the callers pass.
  Status take(std::string_view table, const std::optional<std::string>& id) {
    if (!id || id->empty()) return {};
    // This reference stays in use across the nested take("clients") below, which may add another
    // table to ids_. A std::map keeps references to its elements valid on insertion, so the
    // container type matters here.
    IdMap& ids = ids_[std::string(table)];
    // Entries often share a project or tag; the first call decides, and later ones reuse its id
    // instead of making a second copy.
    if (ids.contains(*id)) return {};
    const std::string t(table);
    // The lookup does not test deleted_at, so a soft-deleted reference that a kept entry still
    // uses is found as well. Its copy is then written as a live row.
    auto name =
        TH_TRY(query_first(db_, "SELECT name FROM " + t + " WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3",
                           read_text0, *id, user_id_, from_));
    // The id belongs to another workspace or to no row at all. It gets no mapping, so the copied
    // entry goes on pointing at the same id.
    if (!name) return {};
    // This also finds rows this copier inserted a moment ago. Two team tags both named "x"
    // therefore end as one: the first is copied, the second matches that copy. If several live
    // rows share the name, the lowest id is taken so that the choice is repeatable.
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
      // The client has to be settled before the project row is written, since the insert stores
      // the client's new id. The result has two layers: no project row, or a row whose client_id
      // is null; both become null here. The nesting ends there, because the branch for clients
      // calls nothing further.
      auto client = TH_TRY(query_first(db_, "SELECT client_id FROM projects WHERE id = ?1", read_optional_text0, *id));
      std::optional<std::string> client_ref_id = client ? *client : std::nullopt;
      TH_TRY_VOID(take("clients", client_ref_id));
      // is_synced is 0 so that the copy counts as unsent, and created_by becomes the user whoever
      // made the original. The remaining project columns are taken over by the SELECT.
      TH_TRY_VOID(execute(db_,
                          "INSERT INTO projects (id, user_id, workspace_id, created_by, client_id, name, color, "
                          "archived, billable_default, hourly_rate, budget, currency, updated_at, deleted_at, "
                          "is_synced) SELECT ?1, user_id, ?2, ?3, ?4, name, color, archived, billable_default, "
                          "hourly_rate, budget, currency, ?5, NULL, 0 FROM projects WHERE id = ?6",
                          copy, to_, user_id_, mapped(ids_["clients"], client_ref_id), now_, *id));
    } else {
      // Clients and tags share this column set and refer to no other table, so one statement
      // serves both.
      TH_TRY_VOID(execute(db_,
                          "INSERT INTO " + t +
                              " (id, user_id, workspace_id, created_by, name, color, archived, updated_at, deleted_at, "
                              "is_synced) SELECT ?1, user_id, ?2, ?3, name, color, archived, ?4, NULL, 0 FROM " +
                              t + " WHERE id = ?5",
                          copy, to_, user_id_, now_, *id));
    }
    // Recorded only once the insert has succeeded, so the map never names a copy that was not
    // written.
    ids.emplace(*id, std::move(copy));
    return {};
  }
  // Not const, because asking for a table nothing was taken from creates its empty map. mapped()
  // then passes every id through.
  const IdMap& ids(std::string_view table) { return ids_[std::string(table)]; }

 private:
  Connection& db_;
  std::string_view user_id_;
  std::string_view from_;
  std::string_view to_;
  std::string now_;
  // One map per table, so equal ids in two tables cannot be mistaken for each other.
  std::map<std::string, IdMap> ids_;
};

// Copies the kept entries with their references and tag links into the
// personal workspace and queues each copy as a create. Each original's id to
// its copy's.
Result<IdMap> copy_kept_entries(Connection& db, std::string_view user_id, std::string_view to,
                                const std::vector<KeptEntry>& entries, ReferenceCopier& references) {
  IdMap entry_ids;
  // All new ids are handed out before any row is written, because an entry may refer to one later
  // in the list. If A was split from B and A is copied first, A's copy already stores the new id
  // of B. With ids made inside the loop below, it would keep B's old one.
  for (const KeptEntry& entry : entries) entry_ids.emplace(entry.id, records::new_record_id());
  const std::string now = db.now();
  for (const KeptEntry& entry : entries) {
    // Every reference is taken before the entry is inserted, since the insert asks the copier for
    // the new ids. Taking the project also takes the project's own client, so the clients map can
    // hold more than client_ref_id.
    TH_TRY_VOID(references.take("clients", entry.client_ref_id));
    TH_TRY_VOID(references.take("projects", entry.project_id));
    // The links are read in full before the loops below write to the tag tables, and the list is
    // used twice: first to take the tags, then to link the copy.
    const auto tags = TH_TRY(query_rows(
        db, "SELECT tag_id FROM time_entry_tags WHERE time_entry_id = ?1 ORDER BY tag_id", read_text0, entry.id));
    for (const std::string& tag : tags) TH_TRY_VOID(references.take("tags", tag));
    const std::string& copy = entry_ids.at(entry.id);
    // The copy starts as a fresh record: version 1, no fix request, not deleted, unsent, authored
    // by the user. created_at, the times and is_running are carried over, so a running timer goes
    // on from its original start. Links to other entries go through entry_ids, client and project
    // links through the copier's maps.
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
    // Two tags of the team can map to one personal tag, as when t1 and t2 share the name of p1.
    // Both then give the pair (copy, p1), and OR IGNORE lets the second pass instead of failing
    // the whole copy. The dereference holds because mapped() returns null only for a null id.
    for (const std::string& tag : tags) {
      TH_TRY_VOID(execute(db, "INSERT OR IGNORE INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)", copy,
                          *mapped(references.ids("tags"), tag)));
    }
    // The operation is given just the entry's id, so the row and its tag links are put in place
    // first.
    TH_TRY_VOID(queue_entry_op(db, user_id, copy, "create"));
  }
  // Runs once after the loop, and also when there are no entries. keep_own_work_of_a_watched_team
  // relies on that: unsent clients, projects and tags it took by themselves are queued through
  // this call.
  TH_TRY_VOID(queue_unsynced_references(db, user_id));
  return entry_ids;
}

// Each copy remembers its original and both stamps as they were at the copy,
// so that an original that comes back can tell a copy nobody touched since.
Status link_copies_to_originals(Connection& db, std::string_view user_id, const IdMap& copies) {
  // Both rows are read by the SELECT, so this has to run while the original still exists. Once the
  // workspace's data is deleted the join would be empty and no link would be written, without an
  // error.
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
  // A queued operation is matched to its entry by the id in its payload. json_extract raises an
  // error on malformed JSON, so the json_valid test turns such a payload into null, which matches
  // no entry, rather than failing the load. An entry that is running is taken even when nothing is
  // queued for it.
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

}  // namespace

Status delete_workspace_data(Connection& db, std::string_view user_id, std::string_view workspace_id) {
  // remove_workspace_keeping_own_work calls this with its own transaction open, so this one must
  // work nested as well as alone.
  Transaction transaction = TH_TRY(Transaction::begin(db));
  // Tag links are found through their entries, so they go first. With the entries already deleted
  // the subselect would be empty and the links would stay behind.
  TH_TRY_VOID(execute(db,
                      "DELETE FROM time_entry_tags WHERE time_entry_id IN (SELECT id FROM time_entries WHERE user_id = "
                      "?1 AND workspace_id = ?2)",
                      user_id, workspace_id));
  // None of these deletes looks at is_synced or deleted_at: unsent rows go too. Whatever is to be
  // kept must have been copied to another workspace before the call.
  for (std::string_view table : {"time_entries", "projects", "clients", "tags"}) {
    TH_TRY_VOID(execute(db, "DELETE FROM " + std::string(table) + " WHERE user_id = ?1 AND workspace_id = ?2", user_id,
                        workspace_id));
  }
  // The workspace's members, whichever local user cached them.
  TH_TRY_VOID(execute(db, "DELETE FROM workspace_members WHERE workspace_id = ?1", workspace_id));
  // sync_revisions goes along so that a workspace listed again later does not resume from the old
  // cursor, which would skip the rows removed here.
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
  // Both deletes share this condition, so the links removed are those of the entries removed. Rows
  // with is_synced other than 1 stay, as they hold changes the server has not confirmed, and a
  // null author counts as the user.
  static constexpr const char* kOthers =
      "FROM time_entries WHERE user_id = ?1 AND (?2 = '' OR workspace_id = ?2) AND is_synced = 1 AND "
      "COALESCE(created_by, user_id) <> ?1";
  Transaction transaction = TH_TRY(Transaction::begin(db));
  // The links go before the entries, because the subselect needs the entries to find them.
  TH_TRY_VOID(execute(db, std::string("DELETE FROM time_entry_tags WHERE time_entry_id IN (SELECT id ") + kOthers + ")",
                      user_id, workspace_id));
  TH_TRY_VOID(execute(db, std::string("DELETE ") + kOthers, user_id, workspace_id));
  return transaction.commit();
}

Result<std::int64_t> remove_workspace_keeping_own_work(Connection& db, std::string_view user_id,
                                                       std::string_view workspace_id) {
  // One transaction spans the copying and the removal. If any step fails, the user keeps the
  // originals and no half-made copies remain.
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  const auto personal = TH_TRY(load_personal_workspace_id(db, user_id));
  std::int64_t kept = 0;
  // With no personal workspace, or when the one leaving is the personal one itself, there is
  // nowhere to copy to. The removal below still goes ahead and the count is 0.
  if (personal && !personal->empty() && *personal != workspace_id) {
    const auto entries = TH_TRY(load_kept_entries(db, user_id, workspace_id));
    ReferenceCopier references(db, user_id, workspace_id, *personal);
    const IdMap copies = TH_TRY(copy_kept_entries(db, user_id, *personal, entries, references));
    // The order is copy, link, delete: the link reads the original's stamps, and the delete takes
    // the original away.
    TH_TRY_VOID(link_copies_to_originals(db, user_id, copies));
    kept = static_cast<std::int64_t>(entries.size());
  }
  // The copies carry the personal workspace's id, so these deletes by workspace pass them by.
  TH_TRY_VOID(delete_workspace_data(db, user_id, workspace_id));
  TH_TRY_VOID(transaction.commit());
  return kept;
}

Status delete_workspace_data_and_vacuum(Connection& db, std::string_view user_id, std::string_view workspace_id) {
  TH_TRY_VOID(delete_workspace_data(db, user_id, workspace_id));
  // SQLite refuses VACUUM inside a transaction. It therefore follows the commit made by
  // delete_workspace_data, and the caller must not hold a transaction of its own either.
  return execute_batch(db, "VACUUM;");
}

Result<WatchedTeamKeep> keep_own_work_of_a_watched_team(Connection& db, std::string_view user_id,
                                                        std::string_view workspace_id) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  const auto personal = TH_TRY(load_personal_workspace_id(db, user_id));
  // Nothing has been written yet, so leaving without a commit changes nothing. Unlike a removal,
  // this stops before deleting when there is no place for the copies.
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
  // One copier serves both the loop below and the entries, so a project taken here is not copied
  // again when an entry refers to it.
  ReferenceCopier references(db, user_id, workspace_id, *personal);
  // The user's unsent clients, projects and tags of the team go along, used or not.
  for (std::string_view table : {"clients", "projects", "tags"}) {
    // A null is_synced counts as unsent, and a null or empty author counts as the user. The list
    // is complete before take() inserts into the same table.
    const auto ids = TH_TRY(query_rows(db,
                                       "SELECT id FROM " + std::string(table) +
                                           " WHERE user_id = ?1 AND workspace_id = ?2 AND deleted_at IS NULL AND "
                                           "COALESCE(is_synced, 0) = 0 AND COALESCE(created_by, ?1) IN (?1, '') "
                                           "ORDER BY id",
                                       read_text0, user_id, workspace_id));
    for (const std::string& id : ids) TH_TRY_VOID(references.take(table, id));
  }
  // The map of ids is dropped: no kept_copies rows are written here, unlike at a removal. The call
  // is needed even with no entries, since it queues the references taken above.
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
  // Both must hold: a timer of the user's ran in the team, and the team is the active workspace.
  // The timer was looked up before the deletes below, which take the running original away. When
  // the view shows another workspace, it is left there.
  if (timer_moved && TH_TRY(load_active_workspace_id(db, user_id)) == std::optional<std::string>(workspace_id)) {
    follow_timer_to = *personal;
  }

  // The originals go; what the server holds of them comes back with the pull.
  for (const KeptEntry& entry : entries) {
    // The kept entries are deleted by id, so the user's other entries in the team, which have
    // nothing unsent, stay on the device.
    TH_TRY_VOID(execute(db, "DELETE FROM time_entry_tags WHERE time_entry_id = ?1", entry.id));
    TH_TRY_VOID(execute(db, "DELETE FROM time_entries WHERE id = ?1 AND user_id = ?2", entry.id, user_id));
  }
  for (std::string_view table : {"clients", "projects", "tags"}) {
    // The same condition as in the copy loop, except that deleted_at is not tested: an unsent row
    // that was soft deleted goes without having been copied. Rows already synced stay.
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
  // With the cursor still in place the next pull would start after the rows removed above, and the
  // server's versions of them would not return.
  TH_TRY_VOID(
      execute(db, "DELETE FROM sync_revisions WHERE user_id = ?1 AND workspace_id = ?2", user_id, workspace_id));
  // The pull starts over under the observer's visibility list: what it hides
  // of others' work must not stay here from before.
  TH_TRY_VOID(drop_others_entries(db, user_id, workspace_id));
  TH_TRY_VOID(transaction.commit());
  // Both counts come from before the deletes. A queued delete was counted if its row or payload
  // names the team, or if its payload's id is one of the user's entry rows there, since an
  // operation may carry the id alone.
  return WatchedTeamKeep{static_cast<std::int64_t>(entries.size()), undone.value_or(0), std::move(follow_timer_to)};
}

Result<std::optional<std::string>> keep_entry_in_personal_workspace(Connection& db, std::string_view user_id,
                                                                    std::string_view entry_id) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  const auto personal = TH_TRY(load_personal_workspace_id(db, user_id));
  if (!personal || personal->empty()) return std::optional<std::string>{};
  // One query checks all the conditions: live, made by the user, and in a workspace other than the
  // personal one. An entry already in the personal workspace gives no row, so it is not
  // duplicated.
  const auto from = TH_TRY(query_first(db,
                                       "SELECT workspace_id FROM time_entries WHERE id = ?1 AND user_id = ?2 AND "
                                       "deleted_at IS NULL AND (created_by IS NULL OR created_by = '' OR created_by = "
                                       "?2) AND workspace_id IS NOT NULL AND workspace_id <> ?3",
                                       read_text0, entry_id, user_id, *personal));
  if (!from) return std::optional<std::string>{};
  // Selected by id alone, because the query above has already settled whose entry it is. The
  // column order is that of KeptEntry.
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
  // The original is neither deleted nor linked to the copy; what becomes of it is left to the
  // caller.
  TH_TRY(copy_kept_entries(db, user_id, *personal, entries, references));
  const auto name = TH_TRY(query_first(db,
                                       "SELECT COALESCE(name, '') FROM workspaces WHERE user_id = ?1 AND "
                                       "workspace_id = ?2",
                                       read_text0, user_id, *from));
  TH_TRY_VOID(transaction.commit());
  // A workspace that is not cached, or has no name, gives an empty string. That still differs from
  // the empty optional returned earlier, which means that nothing was copied.
  return std::optional<std::string>(name.value_or(std::string()));
}

}  // namespace th::store
