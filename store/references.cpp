// Clients, projects and tags: scoped reads, row writers, queued creates, updates and deletes.
#include "store/references.hpp"

#include "records/base/ids.hpp"
#include "records/json/json.hpp"
#include "records/text/ascii.hpp"
#include "records/text/text.hpp"
#include "store/instants.hpp"
#include "store/refusals.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/workspaces.hpp"

namespace th::store {
namespace {

using records::Client;
using records::Project;
using records::Tag;

// The scope condition with its two parameter numbers.
std::string scope_condition(int id_parameter) {
  // Numbered parameters let a value stand twice in the text and be bound once. For id_parameter 2
  // the result is (?2 IS NULL OR workspace_id = ?2 OR (?3 = 1 AND workspace_id IS NULL)), so a
  // caller must bind scope.workspace_id and scope.personal side by side, in that order.
  const std::string a = "?" + std::to_string(id_parameter);
  const std::string b = "?" + std::to_string(id_parameter + 1);
  // A NULL workspace id lets rows of every workspace through. With an id, rows that have no
  // workspace pass only when the personal flag is 1. The outer parentheses keep the ORs from
  // loosening the user and deleted_at conditions joined with AND.
  return "(" + a + " IS NULL OR workspace_id = " + a + " OR (" + b + " = 1 AND workspace_id IS NULL))";
}

// read_named_row reads these by position, 0 to 3, so the order here and there must change
// together. COALESCE makes a NULL archived read as not archived.
constexpr std::string_view kNamedColumns = "id, name, color, COALESCE(archived,0)";
// Positions 0 to 8 belong to read_project_row. NULL in the two flags is passed through here and
// settled by that reader.
constexpr std::string_view kProjectColumns =
    "id, name, color, client_id, billable_default, hourly_rate, budget, currency, archived";

// "SELECT columns[, more] FROM table"; tables come from the fixed list only.
std::string select_from(std::string_view columns, std::string_view table, std::string_view more = {}) {
  // A table name cannot be a bound parameter, so it is pasted in. The text in more lands directly
  // behind the columns and must bring its own leading comma.
  std::string sql = "SELECT ";
  sql += columns;
  sql += more;
  sql += " FROM ";
  sql += table;
  return sql;
}

// Clients and tags have the same four fields, so one reader fills either type.
template <class Record>
Result<Record> read_named_row(const Statement& s) {
  Record record;
  record.id = TH_TRY(s.text(0));
  record.name = TH_TRY(s.text(1));
  record.color = TH_TRY(s.optional_text(2));
  record.archived = TH_TRY(s.flag(3));
  return record;
}

// The positions follow kProjectColumns; the column client_id lands in client_ref_id.
Result<Project> read_project_row(const Statement& s) {
  Project p;
  p.id = TH_TRY(s.text(0));
  p.name = TH_TRY(s.text(1));
  p.color = TH_TRY(s.optional_text(2));
  p.client_ref_id = TH_TRY(s.optional_text(3));
  // NULL counts as false and a non-zero integer as true.
  p.billable_default = TH_TRY(s.optional_integer(4)).value_or(0) != 0;
  // Rate and budget stay optional, so a project without a rate remains distinct from one with a
  // rate of 0.
  p.hourly_rate = TH_TRY(s.optional_number(5));
  p.budget = TH_TRY(s.optional_number(6));
  p.currency = TH_TRY(s.optional_text(7));
  p.archived = TH_TRY(s.optional_integer(8)).value_or(0) != 0;
  return p;
}

template <class Record>
std::vector<Record> without_archived(std::vector<Record> rows, bool include_archived) {
  if (include_archived) return rows;
  // erase_if keeps the order of the rows that remain, so the ORDER BY of the query survives the
  // filter.
  std::erase_if(rows, [](const Record& r) { return r.archived; });
  return rows;
}

// The three list loaders share this. Because rows are read by position, columns and read_row must
// be a matching pair: kNamedColumns with read_named_row, kProjectColumns with read_project_row.
template <class Record, class ReadRow>
Result<std::vector<Record>> load_scoped(Connection& db, std::string_view user_id, std::string_view columns,
                                        std::string_view table, ReadRow read_row, bool include_archived) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  std::string sql = select_from(columns, table);
  sql += " WHERE user_id = ?1 AND deleted_at IS NULL AND " + scope_condition(2) + " ORDER BY name";
  // Bound in the order of the text: ?1 the user, ?2 the workspace id, ?3 the personal flag.
  auto rows = TH_TRY(query_rows(db, sql, read_row, user_id, scope.workspace_id, scope.personal));
  return without_archived(std::move(rows), include_archived);
}

// Whether two names are one: ASCII letters without case and invisible format
// characters left out, so a pasted "Acme" with a zero-width space or a soft
// hyphen after it finds the "Acme" there is.
std::string name_key(std::string_view name) { return records::ascii_lower(records::without_invisible_format(name)); }

// Of the rows, the first whose name is the name as written (ASCII case
// aside), else the first that only invisible characters tell apart from it.
template <class Record>
std::optional<Record> named_match(std::vector<Record> rows, std::string_view name) {
  // Two keys for two strengths of match: written folds only ASCII case, wanted also drops
  // invisible characters. Take the rows "Acme" plus a zero-width space, then "acme". A search for
  // "Acme" keeps the first as alike, goes on, and returns the second, since that one matches as
  // written.
  const std::string written = records::ascii_lower(name);
  const std::string wanted = name_key(name);
  std::optional<Record> alike;
  for (Record& row : rows) {
    if (records::ascii_lower(row.name) == written) return std::move(row);
    // Only the first look-alike is kept, and the loop goes on because a later row may still match
    // as written. The row may be moved from here, as nothing reads it again.
    if (!alike && name_key(row.name) == wanted) alike = std::move(row);
  }
  return alike;
}

// The comparison runs in memory over the user's live rows in scope, archived ones included,
// because the SQL does not apply name_key.
template <class Record>
Result<std::optional<Record>> find_named(Connection& db, std::string_view user_id, std::string_view table,
                                         std::string_view name) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  std::string sql = select_from(kNamedColumns, table);
  // named_match takes the first hit, so ordering by rowid settles which of several equal names
  // wins: the one with the lowest rowid.
  sql += " WHERE user_id = ?1 AND deleted_at IS NULL AND " + scope_condition(2) + " ORDER BY rowid";
  return named_match(TH_TRY(query_rows(db, sql, read_named_row<Record>, user_id, scope.workspace_id, scope.personal)),
                     name);
}

// A fresh id that is somehow taken by another user's row must not pass as written.
Status require_written(bool written) {
  // Only the creates use this. The updates take the same false as a quiet success.
  if (written) return {};
  return fail(Error::of_kind(ErrorKind::other_users_record, std::string(kOtherUsersRecordText)));
}

Result<bool> upsert_named_row(Connection& db, std::string_view table, std::string_view user_id, const std::string& id,
                              const std::string& name, const std::optional<std::string>& color, bool archived) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  // This stamp becomes the row's updated_at, which queue_change reads back afterwards, so row and
  // payload carry the same moment.
  const std::string stamp = TH_TRY(change_stamp(db, table, id));
  const std::string t(table);
  // On a conflict the row keeps a workspace it already has: a row in A stays in A while B is
  // active, and a row with NULL moves into B. deleted_at is not in the SET list, so overwriting a
  // deleted row does not revive it. Columns are prefixed with the table name to tell the stored
  // row from excluded.
  const std::string sql = "INSERT INTO " + t +
                          " (id, user_id, workspace_id, name, color, archived, updated_at, is_synced) VALUES (?1, "
                          "?2, ?3, ?4, ?5, ?6, ?7, 0) ON CONFLICT(id) DO UPDATE SET name = excluded.name, color = "
                          "excluded.color, archived = excluded.archived, updated_at = excluded.updated_at, "
                          "workspace_id = COALESCE(" +
                          t + ".workspace_id, excluded.workspace_id), is_synced = 0 WHERE " + t +
                          ".user_id = excluded.user_id";
  // The guard leaves another user's row of that id alone: no row changes.
  return TH_TRY(execute(db, sql, id, user_id, scope.workspace_id, name, color, archived, stamp)) > 0;
}

// The row's own stamps, carried in every payload: its updated_at, so the
// server and the other desktops order the change by the moment it was written,
// and its deleted_at, so that no queued change of a deleted record brings it
// back on the server.
struct RowStamps {
  std::optional<std::string> updated_at;
  std::optional<std::string> deleted_at;
};

// Run this after the row is written, or the stamps are those of the previous state. A missing row
// gives two empty stamps, not an error.
Result<RowStamps> load_row_stamps(Connection& db, std::string_view table, std::string_view user_id,
                                  std::string_view id) {
  const std::string sql =
      "SELECT updated_at, deleted_at FROM " + std::string(table) + " WHERE id = ?1 AND user_id = ?2";
  auto read = [](const Statement& s) -> Result<RowStamps> {
    return RowStamps{TH_TRY(s.optional_text(0)), TH_TRY(s.optional_text(1))};
  };
  auto row = TH_TRY(query_first(db, sql, read, id, user_id));
  return row.value_or(RowStamps{});
}

// An absent value is sent as an explicit null, so the key is present in the payload either way.
json::Value optional_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// The create and update payload: the record's keys with user_id, the active
// workspace and the row's updated_at and deleted_at.
Status queue_change(Connection& db, std::string_view user_id, std::string_view table, std::string_view entity_type,
                    std::string_view action, json::Value payload) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  // The payload must already hold its id as a string; it names the row whose stamps are read
  // below.
  const std::string id = payload["id"].get<std::string>();
  payload["user_id"] = std::string(user_id);
  payload["workspace_id"] = optional_value(scope.workspace_id);
  const RowStamps stamps = TH_TRY(load_row_stamps(db, table, user_id, id));
  // The present time is only the fallback for a row without a stamp.
  payload["updated_at"] = stamps.updated_at ? json::Value(*stamps.updated_at) : json::Value(db.now());
  payload["deleted_at"] = optional_value(stamps.deleted_at);
  return enqueue_sync_op(db, user_id, entity_type, action, json::write(payload));
}

struct ReferenceKind {
  std::string_view table;
  std::string_view entity_type;
};
// The only table names soft_delete_reference lets into its SQL. A further kind also needs a branch
// in load_delete_payload, which treats whatever is neither "projects" nor "tags" as a client.
constexpr ReferenceKind kKinds[] = {{"clients", "client"}, {"projects", "project"}, {"tags", "tag"}};

// The deleted record as the server must apply it: every field of an update
// payload plus deleted_at, the workspace being the row's own.
Result<std::optional<json::Value>> load_delete_payload(Connection& db, std::string_view user_id,
                                                       const ReferenceKind& kind, std::string_view id) {
  // The row readers below return only the record's JSON, so they hand the workspace and deletion
  // stamp out through these captured variables.
  std::optional<json::Value> value;
  std::optional<std::string> workspace_id;
  std::optional<std::string> deleted_at;
  if (kind.table == "projects") {
    // There is no deleted_at condition: the caller has just stamped the row, and a filter for live
    // rows would find nothing.
    auto row = TH_TRY(query_first(
        db, select_from(kProjectColumns, "projects", ", workspace_id, deleted_at") + " WHERE id = ?1 AND user_id = ?2",
        [&](const Statement& s) -> Result<json::Value> {
          Project p = TH_TRY(read_project_row(s));
          // Positions 9 and 10 are the two columns appended after the nine of kProjectColumns.
          workspace_id = TH_TRY(s.optional_text(9));
          deleted_at = TH_TRY(s.optional_text(10));
          return records::project_to_json_value(p);
        },
        id, user_id));
    value = std::move(row);
  } else {
    const bool is_tag = kind.table == "tags";
    auto row = TH_TRY(query_first(
        db, select_from(kNamedColumns, kind.table, ", workspace_id, deleted_at") + " WHERE id = ?1 AND user_id = ?2",
        [&](const Statement& s) -> Result<json::Value> {
          // Here the appended columns follow the four of kNamedColumns, hence 4 and 5.
          workspace_id = TH_TRY(s.optional_text(4));
          deleted_at = TH_TRY(s.optional_text(5));
          if (is_tag) return records::tag_to_json_value(TH_TRY(read_named_row<Tag>(s)));
          return records::client_to_json_value(TH_TRY(read_named_row<Client>(s)));
        },
        id, user_id));
    value = std::move(row);
  }
  // Without a row the reader never ran and there is nothing to fill in; the caller then queues
  // nothing.
  if (!value) return value;
  (*value)["user_id"] = std::string(user_id);
  (*value)["workspace_id"] = optional_value(workspace_id);
  (*value)["deleted_at"] = optional_value(deleted_at);
  // updated_at is left to soft_delete_reference, which adds the stamp it wrote.
  return value;
}

// Blank text becomes none; other text comes back unchanged, so " red " keeps its spaces.
std::optional<std::string> visible_or_none(const std::optional<std::string>& text) {
  if (text && has_visible_text(*text)) return text;
  return std::nullopt;
}

}  // namespace

// The records:: qualifier matters: without it the call would find this function itself and recurse
// without end.
bool has_visible_text(std::string_view text) { return records::has_visible_text(text); }

Result<std::vector<Client>> load_clients(Connection& db, std::string_view user_id, Archived archived) {
  return load_scoped<Client>(db, user_id, kNamedColumns, "clients", read_named_row<Client>,
                             archived == Archived::include);
}

Result<std::vector<Tag>> load_tags(Connection& db, std::string_view user_id, Archived archived) {
  return load_scoped<Tag>(db, user_id, kNamedColumns, "tags", read_named_row<Tag>, archived == Archived::include);
}

Result<std::vector<Project>> load_projects(Connection& db, std::string_view user_id, Archived archived) {
  return load_scoped<Project>(db, user_id, kProjectColumns, "projects", read_project_row,
                              archived == Archived::include);
}

Result<std::optional<Client>> find_client_by_name(Connection& db, std::string_view user_id, std::string_view name) {
  return find_named<Client>(db, user_id, "clients", name);
}

Result<std::optional<Tag>> find_tag_by_name(Connection& db, std::string_view user_id, std::string_view name) {
  return find_named<Tag>(db, user_id, "tags", name);
}

Result<std::optional<Project>> find_project_by_name(Connection& db, std::string_view user_id, std::string_view name,
                                                    const std::optional<std::string>& client_ref_id) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  // The text has no variable part, so it is built once, on the first call. In SQL, client_id =
  // NULL is never true, so the case of no client needs its own pair of NULL tests. The client
  // takes ?2, which moves the scope parameters to ?3 and ?4.
  static const std::string sql = select_from(kProjectColumns, "projects") +
                                 " WHERE user_id = ?1 AND deleted_at IS NULL AND "
                                 "((client_id IS NULL AND ?2 IS NULL) OR client_id = ?2) AND " +
                                 scope_condition(3) + " ORDER BY rowid";
  return named_match(
      TH_TRY(query_rows(db, sql, read_project_row, user_id, client_ref_id, scope.workspace_id, scope.personal)), name);
}

Result<bool> upsert_client_row(Connection& db, std::string_view user_id, const Client& client) {
  return upsert_named_row(db, "clients", user_id, client.id, client.name, client.color, client.archived);
}

Result<bool> upsert_tag_row(Connection& db, std::string_view user_id, const Tag& tag) {
  return upsert_named_row(db, "tags", user_id, tag.id, tag.name, tag.color, tag.archived);
}

// The conflict rules repeat those of upsert_named_row, so a change to one belongs in both. A new
// project field has to enter the column list, the values, the SET list and the bound arguments
// here, as well as kProjectColumns and read_project_row.
Result<bool> upsert_project_row(Connection& db, std::string_view user_id, const Project& p) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  const std::string stamp = TH_TRY(change_stamp(db, "projects", p.id));
  const std::int64_t changed = TH_TRY(execute(
      db,
      "INSERT INTO projects (id, user_id, workspace_id, client_id, name, color, billable_default, hourly_rate, "
      "budget, currency, archived, updated_at, is_synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12, 0) ON CONFLICT(id) DO UPDATE SET client_id = excluded.client_id, name = excluded.name, color = "
      "excluded.color, billable_default = excluded.billable_default, hourly_rate = excluded.hourly_rate, budget = "
      "excluded.budget, currency = excluded.currency, archived = excluded.archived, workspace_id = "
      "COALESCE(projects.workspace_id, excluded.workspace_id), updated_at = excluded.updated_at, is_synced = 0 "
      "WHERE projects.user_id = excluded.user_id",
      p.id, user_id, scope.workspace_id, p.client_ref_id, p.name, p.color, p.billable_default, p.hourly_rate, p.budget,
      p.currency, p.archived, stamp));
  // Zero means the WHERE of the conflict branch turned the write away; an insert or an overwrite
  // counts one row.
  return changed > 0;
}

Result<Client> create_client_record(Connection& db, std::string_view user_id, std::string_view name,
                                    const std::optional<std::string>& color) {
  // The active workspace read and the row written under it are one write, so
  // a workspace adoption on another connection cannot move the workspace's
  // rows between them and leave this one behind in a workspace now gone.
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  Client client;
  client.id = records::new_record_id();
  client.name = std::string(records::trim_unicode_white_space(name));
  client.color = color;
  TH_TRY_VOID(require_written(TH_TRY(upsert_client_row(db, user_id, client))));
  // As without the transaction, a failed queuing keeps the unsynced row.
  const Status queued = queue_change(db, user_id, "clients", "client", "create", records::client_to_json_value(client));
  // The commit comes before the look at queued. The other way round, a queuing error would return
  // first and the row would not be committed.
  TH_TRY_VOID(transaction.commit());
  // The caller gets the error although the row is stored. Calling again would add a second client,
  // as each call makes a new id.
  TH_TRY_VOID(queued);
  return client;
}

Result<Tag> create_tag_record(Connection& db, std::string_view user_id, std::string_view name,
                              const std::optional<std::string>& color) {
  // Opened before the workspace is read, for the reason given in create_client_record.
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  Tag tag;
  tag.id = records::new_record_id();
  tag.name = std::string(records::trim_unicode_white_space(name));
  tag.color = visible_or_none(color);
  TH_TRY_VOID(require_written(TH_TRY(upsert_tag_row(db, user_id, tag))));
  // As without the transaction, a failed queuing keeps the unsynced row.
  const Status queued = queue_change(db, user_id, "tags", "tag", "create", records::tag_to_json_value(tag));
  TH_TRY_VOID(transaction.commit());
  TH_TRY_VOID(queued);
  return tag;
}

Result<Project> create_project_record(Connection& db, std::string_view user_id, std::string_view name,
                                      const std::optional<std::string>& color,
                                      const std::optional<std::string>& client_ref_id,
                                      const std::optional<std::string>& currency, bool billable_default,
                                      std::optional<double> hourly_rate, std::optional<double> budget) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  Project project;
  // Blank values are cleared before the look-up: a blank client id must search among projects
  // without a client, not for a client whose id is blank.
  project.client_ref_id = visible_or_none(client_ref_id);
  project.color = visible_or_none(color);
  project.currency = visible_or_none(currency);
  project.name = std::string(records::trim_unicode_white_space(name));
  // Look-up and insert share one write transaction, so another connection cannot add the same
  // project between them.
  if (auto existing = TH_TRY(find_project_by_name(db, user_id, project.name, project.client_ref_id))) {
    TH_TRY_VOID(transaction.commit());
    // The project comes back as stored, possibly archived; the colour, currency, rate, budget and
    // billable flag passed in are dropped.
    return *existing;
  }
  project.id = records::new_record_id();
  project.billable_default = billable_default;
  project.hourly_rate = hourly_rate;
  project.budget = budget;
  TH_TRY_VOID(require_written(TH_TRY(upsert_project_row(db, user_id, project))));
  // As without the transaction, a failed queuing keeps the unsynced row.
  const Status queued =
      queue_change(db, user_id, "projects", "project", "create", records::project_to_json_value(project));
  TH_TRY_VOID(transaction.commit());
  TH_TRY_VOID(queued);
  return project;
}

Status update_client_record(Connection& db, std::string_view user_id, const Client& client) {
  // The row is written before anything is queued, because queue_change reads its stamps from the
  // row. When the writer returns false, no change was made that could be queued.
  if (!TH_TRY(upsert_client_row(db, user_id, client))) return {};
  return queue_change(db, user_id, "clients", "client", "update", records::client_to_json_value(client));
}

Status update_tag_record(Connection& db, std::string_view user_id, const Tag& tag) {
  if (!TH_TRY(upsert_tag_row(db, user_id, tag))) return {};
  return queue_change(db, user_id, "tags", "tag", "update", records::tag_to_json_value(tag));
}

Status update_project_record(Connection& db, std::string_view user_id, const Project& project) {
  // Updating a deleted project writes its fields but leaves deleted_at set, and the queued payload
  // carries that stamp along.
  if (!TH_TRY(upsert_project_row(db, user_id, project))) return {};
  return queue_change(db, user_id, "projects", "project", "update", records::project_to_json_value(project));
}

Status soft_delete_reference(Connection& db, std::string_view user_id, std::string_view table,
                             std::string_view entity_type, std::string_view id) {
  const ReferenceKind* kind = nullptr;
  for (const ReferenceKind& k : kKinds) {
    // Table and type must match within one entry: "clients" with "tag" is refused although each
    // word is known. The pointer stays valid because kKinds is a constant at namespace scope.
    if (k.table == table && k.entity_type == entity_type) kind = &k;
  }
  // Table names go into the statement text, so only the fixed pairs pass.
  if (!kind) return fail_message("unknown reference table " + std::string(table));
  // One stamp serves deleted_at, updated_at and the payload, so the three agree.
  const std::string stamp = TH_TRY(change_stamp(db, kind->table, id));
  const std::string t(kind->table);
  const std::int64_t changed = TH_TRY(
      execute(db, "UPDATE " + t + " SET deleted_at = ?3, updated_at = ?3, is_synced = 0 WHERE id = ?1 AND user_id = ?2",
              id, user_id, stamp));
  // Without a row of the user's there is nothing to tell the server; a bare
  // id would only let it make a nameless row or touch someone else's.
  if (changed == 0) return {};
  // Loaded after the UPDATE, so the payload's deleted_at is the stamp just written.
  auto payload = TH_TRY(load_delete_payload(db, user_id, *kind, id));
  if (!payload) return {};
  (*payload)["updated_at"] = stamp;
  TH_TRY_VOID(enqueue_sync_op(db, user_id, kind->entity_type, "delete", json::write(*payload)));
  // Reached only once the delete is queued; the earlier returns leave the usage rows in place.
  TH_TRY_VOID(execute(db, "DELETE FROM entity_usage WHERE entity_type = ?1 AND entity_id = ?2", kind->entity_type, id));
  return {};
}

}  // namespace th::store
