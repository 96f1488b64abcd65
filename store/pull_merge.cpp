// The pull merge: stamp comparison, the queued-change guard and the upserts of one page.
#include "store/pull_merge.hpp"

#include <algorithm>
#include <compare>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json/json.hpp"
#include "records/time/time.hpp"
#include "store/detail/maintenance_files.hpp"
#include "store/detail/pull_entry_writes.hpp"
#include "store/entry_rights.hpp"
#include "store/instants.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"

namespace th::store {
namespace {

using detail::EntryRequest;
using detail::EntryWrites;
using records::PullResponse;
using records::RemoteEntry;
using records::RemoteRef;
using records::RemoteSettings;

// The stamps of local changes still waiting to be pushed, by entity type and
// record id (settings: by user). Read once per page, and only when some
// pulled record would win, since the queue can be long after a full re-sync.
class QueuedChanges {
 public:
  explicit QueuedChanges(Connection& db) : db_(db) {}

  // Whether a queued change of the record is newer than the pulled stamp, so
  // that applying the pulled record would throw that change's values away.
  Result<bool> newer_than(std::string_view entity_type, std::string_view key,
                          const std::optional<std::string>& pulled) {
    if (!loaded_) TH_TRY_VOID(load());
    auto found = newest_.find(std::pair<std::string, std::string>(entity_type, key));
    if (found == newest_.end()) return false;
    return is_newer_timestamp(pulled, found->second);
  }

  // Whether a change request of the entry (asked, taken back or resolved
  // here) still waits to be pushed: until the server has met it, the
  // entry's request fields stay as this device set them.
  Result<bool> request_waiting(std::string_view entry_id) {
    if (!loaded_) TH_TRY_VOID(load());
    return requests_.contains(entry_id);
  }

 private:
  Status load() {
    // json_valid first: a damaged payload must not fail the page.
    Statement statement = TH_TRY(Statement::prepare_cached(
        db_,
        "SELECT entity_type, user_id, CASE WHEN json_valid(payload) THEN json_extract(payload, '$.id') END, CASE "
        "WHEN json_valid(payload) THEN json_extract(payload, '$.updated_at') END, action IN ('fix_request', "
        "'fix_cancel', 'fix_resolve', 'fix_reject') FROM sync_queue"));
    while (TH_TRY(statement.step())) {
      if (TH_TRY(statement.flag(4)) && statement.column_type(2) == SQLITE_TEXT) {
        requests_.insert(TH_TRY(statement.text(2)));
      }
      if (statement.column_type(3) != SQLITE_TEXT) continue;
      std::string entity_type = TH_TRY(statement.text(0));
      std::string key;
      if (entity_type == "settings") {
        key = TH_TRY(statement.text(1));
      } else if (statement.column_type(2) == SQLITE_TEXT) {
        key = TH_TRY(statement.text(2));
      } else {
        continue;
      }
      std::string stamp = TH_TRY(statement.text(3));
      auto [at, inserted] =
          newest_.try_emplace(std::pair<std::string, std::string>(std::move(entity_type), std::move(key)), stamp);
      if (!inserted && is_newer_timestamp(at->second, stamp)) at->second = std::move(stamp);
    }
    loaded_ = true;
    return {};
  }

  Connection& db_;
  bool loaded_ = false;
  std::map<std::pair<std::string, std::string>, std::string> newest_;
  std::set<std::string, std::less<>> requests_;
};

// The statements of one page, prepared (or taken from the cache) at their
// first use and then only reset and bound again for each record.
class PageStatements {
 public:
  enum Slot {
    client_stamp,
    project_stamp,
    tag_stamp,
    client_upsert,
    project_upsert,
    tag_upsert,
    entry_stamp,
    entry_request,
    slot_count
  };

  explicit PageStatements(Connection& db) : db_(db) {}

  // Runs the slot's statement with the arguments; the rows it changed.
  template <class... Args>
  Result<std::int64_t> run(Slot slot, std::string_view sql, const Args&... args) {
    Statement& statement = *TH_TRY(ready(slot, sql));
    TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, args...));
    return statement.run();
  }

  // The first row of the slot's query read by `read_row`, or none.
  template <class ReadRow, class... Args>
  auto first(Slot slot, std::string_view sql, ReadRow&& read_row, const Args&... args)
      -> Result<std::optional<typename std::invoke_result_t<ReadRow&, const Statement&>::value_type>> {
    using T = typename std::invoke_result_t<ReadRow&, const Statement&>::value_type;
    Statement& statement = *TH_TRY(ready(slot, sql));
    TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, args...));
    std::optional<T> row;
    if (TH_TRY(statement.step())) row = TH_TRY(read_row(std::as_const(statement)));
    statement.reset();
    return row;
  }

 private:
  Result<Statement*> ready(Slot slot, std::string_view sql) {
    std::optional<Statement>& held = held_[slot];
    if (held) {
      held->reset();
    } else {
      held.emplace(TH_TRY(Statement::prepare_cached(db_, sql)));
    }
    return &*held;
  }

  Connection& db_;
  std::optional<Statement> held_[slot_count];
};

// Instants enter the store in its one stamp form, so that text order stays
// time order for the lists; texts that are no instant are kept as sent.
std::optional<std::string> stamp_form(const std::optional<std::string>& text) {
  return normalize_optional_instant(text);
}

Result<std::optional<std::string>> stored_stamp(PageStatements& statements, PageStatements::Slot slot,
                                                const std::string& sql, std::string_view key) {
  auto row = TH_TRY(statements.first(slot, sql, read_optional_text0, key));
  if (!row) return std::optional<std::string>{};
  return std::move(*row);
}

Result<std::optional<std::string>> stored_stamp(Connection& db, const std::string& sql, std::string_view key) {
  auto row = TH_TRY(query_first(db, sql, read_optional_text0, key));
  if (!row) return std::optional<std::string>{};
  return std::move(*row);
}

// The statement texts of one reference table; the name is one of the three
// fixed tables, never taken from the page.
struct ReferenceTable {
  std::string_view name;
  std::string_view entity_type;
  PageStatements::Slot stamp_slot;
  PageStatements::Slot upsert_slot;
  std::string stamp_sql;
  std::string upsert_sql;
};

std::string reference_upsert_sql(std::string_view table) {
  if (table == "projects") {
    return "INSERT INTO projects (id, user_id, workspace_id, client_id, name, color, billable_default, hourly_rate, "
           "budget, currency, archived, updated_at, deleted_at, is_synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
           "?9, ?10, ?11, ?12, ?13, 1) ON CONFLICT(id) DO UPDATE SET workspace_id = COALESCE(excluded.workspace_id, "
           "projects.workspace_id), client_id = COALESCE(excluded.client_id, projects.client_id), name = "
           "excluded.name, color = excluded.color, billable_default = excluded.billable_default, hourly_rate = "
           "excluded.hourly_rate, budget = excluded.budget, currency = excluded.currency, archived = "
           "excluded.archived, updated_at = excluded.updated_at, deleted_at = excluded.deleted_at, is_synced = 1";
  }
  // Clients and tags share one statement.
  const std::string t(table);
  return "INSERT INTO " + t +
         " (id, user_id, workspace_id, name, color, archived, updated_at, deleted_at, is_synced) VALUES (?1, ?2, ?3, "
         "?4, ?5, ?6, ?7, ?8, 1) ON CONFLICT(id) DO UPDATE SET workspace_id = COALESCE(excluded.workspace_id, " +
         t +
         ".workspace_id), name = excluded.name, color = excluded.color, archived = excluded.archived, updated_at = "
         "excluded.updated_at, deleted_at = excluded.deleted_at, is_synced = 1";
}

const ReferenceTable& reference_table(std::string_view table) {
  static const ReferenceTable kTables[] = {
      {"clients", "client", PageStatements::client_stamp, PageStatements::client_upsert,
       "SELECT updated_at FROM clients WHERE id = ?1", reference_upsert_sql("clients")},
      {"projects", "project", PageStatements::project_stamp, PageStatements::project_upsert,
       "SELECT updated_at FROM projects WHERE id = ?1", reference_upsert_sql("projects")},
      {"tags", "tag", PageStatements::tag_stamp, PageStatements::tag_upsert,
       "SELECT updated_at FROM tags WHERE id = ?1", reference_upsert_sql("tags")},
  };
  for (const ReferenceTable& known : kTables) {
    if (known.name == table) return known;
  }
  return kTables[2];
}

Status upsert_reference(PageStatements& statements, std::string_view user_id, const ReferenceTable& table,
                        const RemoteRef& r) {
  const std::optional<std::string> updated_at = stamp_form(r.updated_at);
  const std::optional<std::string> deleted_at = stamp_form(r.deleted_at);
  if (table.name == "projects") {
    TH_TRY_VOID(statements.run(table.upsert_slot, table.upsert_sql, r.id, user_id, r.workspace_id, r.client_ref_id,
                               r.name, r.color, r.billable_default, r.hourly_rate, r.budget, r.currency, r.archived,
                               updated_at, deleted_at));
    return {};
  }
  TH_TRY_VOID(statements.run(table.upsert_slot, table.upsert_sql, r.id, user_id, r.workspace_id, r.name, r.color,
                             r.archived, updated_at, deleted_at));
  return {};
}

Result<bool> merge_reference(PageStatements& statements, QueuedChanges& queued, std::string_view user_id,
                             std::string_view table_name, const RemoteRef& record) {
  const ReferenceTable& table = reference_table(table_name);
  const auto stored = TH_TRY(stored_stamp(statements, table.stamp_slot, table.stamp_sql, record.id));
  if (!is_newer_timestamp(stored, record.updated_at)) return false;
  if (TH_TRY(queued.newer_than(table.entity_type, record.id, record.updated_at))) return false;
  TH_TRY_VOID(upsert_reference(statements, user_id, table, record));
  return true;
}

// How the incoming stamp orders against the stored one: as instants when
// both read as RFC 3339 date-times, else as texts. Equal texts are equal
// either way and are not read at all: a page that echoes rows back carries
// the very texts the store holds.
std::strong_ordering stamp_order(std::string_view stored, std::string_view incoming) {
  if (stored == incoming) return std::strong_ordering::equal;
  auto stored_instant = records::parse_rfc3339_key(stored);
  auto incoming_instant = records::parse_rfc3339_key(incoming);
  if (stored_instant && incoming_instant) return *incoming_instant <=> *stored_instant;
  return incoming <=> stored;
}


// A deleted entry comes without the request text the server no longer keeps:
// the device keeps its own.
bool keeps_request_text(const RemoteEntry& e) { return e.deleted_at && !e.fix_request_text; }

// Compared in place: every pulled entry is, and nearly all carry the local request unchanged.
bool same_request(const EntryRequest& local, const RemoteEntry& e) {
  return local.open == e.fix_requested && (local.text == e.fix_request_text || keeps_request_text(e)) &&
         local.by == e.fix_requested_by;
}

struct LocalEntry {
  std::optional<std::string> updated_at;
  std::int64_t version = 1;
  EntryRequest request;
};

constexpr std::string_view kLocalEntrySelect =
    "SELECT updated_at, COALESCE(version,1), COALESCE(fix_requested,0) <> 0, fix_request_text, fix_requested_by FROM "
    "time_entries WHERE id = ?1";

Result<LocalEntry> read_local_entry(const Statement& s) {
  return LocalEntry{TH_TRY(s.optional_text(0)), TH_TRY(s.integer(1)),
                    EntryRequest{TH_TRY(s.flag(2)), TH_TRY(s.optional_text(3)), TH_TRY(s.optional_text(4))}};
}

bool entry_wins(const std::optional<LocalEntry>& local, const RemoteEntry& e) {
  if (!local) return true;
  if (!e.updated_at) return false;
  if (!local->updated_at) return true;
  const std::strong_ordering order = stamp_order(*local->updated_at, *e.updated_at);
  return order > 0 || (order == 0 && e.version > local->version);
}

bool same_copy(const LocalEntry& local, const RemoteEntry& e) {
  return local.updated_at && e.updated_at && is_same_timestamp(*local.updated_at, *e.updated_at) &&
         local.version == std::max<std::int64_t>(e.version, 1);
}

// An entry the user may not change is as the server keeps it, whatever the
// stamps: a copy newer than the server's can only be one the server lost
// (put back from a copy), and nobody here may send it again.
bool is_servers_to_decide(const EntryRights& rights, const RemoteEntry& e) {
  records::TimeEntry entry;
  entry.workspace_id = e.workspace_id;
  entry.created_by = e.created_by;
  return rights.of(entry) != EntryRight::change;
}

// Made by another account, by the pulled copy's maker.
bool is_others(const EntryRights& rights, const RemoteEntry& e) {
  records::TimeEntry entry;
  entry.workspace_id = e.workspace_id;
  entry.created_by = e.created_by;
  return rights.is_others(entry);
}

// The stamp of a kept local copy: now, but past the pulled copy's stamp by
// at least a millisecond whatever this device's clock says.
std::string stamp_past(Connection& db, const std::optional<std::string>& pulled) {
  const std::string now = db.now();
  if (!pulled) return now;
  auto pulled_at = records::parse_rfc3339(*pulled);
  auto now_at = records::parse_rfc3339(now);
  if (!pulled_at || !now_at || *now_at > *pulled_at) return now;
  return records::timestamp_text(*pulled_at + std::chrono::milliseconds(1));
}

// Keeps the local copy of a restored entry over the pulled one and queues it.
Status keep_local_copy(Connection& db, std::string_view user_id, const LocalEntry& local, const RemoteEntry& e) {
  const std::int64_t version = std::max(local.version, e.version) + 1;
  TH_TRY_VOID(execute(db, "UPDATE time_entries SET updated_at = ?2, version = ?3, is_synced = 0 WHERE id = ?1", e.id,
                      stamp_past(db, e.updated_at), version));
  auto deleted =
      TH_TRY(query_first(db, "SELECT deleted_at IS NOT NULL FROM time_entries WHERE id = ?1", read_integer0, e.id));
  return queue_entry_op(db, user_id, e.id, deleted && *deleted != 0 ? "delete" : "update");
}

// A pulled start or end that is no instant (the server took such texts
// before it checked them) is not written here: the stored row stays as it
// was and the rest of the page merges, so the sync goes on past it. A pulled
// end before its start is the server's to keep and is taken.
bool has_unreadable_times(const RemoteEntry& e) {
  const std::optional<std::string_view> end = e.end_time ? std::optional<std::string_view>(*e.end_time) : std::nullopt;
  const records::EntryTimesFault fault = records::entry_times_fault(e.start_time, end);
  return fault == records::EntryTimesFault::start_not_instant || fault == records::EntryTimesFault::end_not_instant;
}

// Of a winning copy with unreadable times only its deletion is taken, since a
// delete is always taken: the stored row, with its own times, becomes the
// tombstone. A live copy, or one of a row this device does not hold, is passed
// over. Whether the row changed.
Result<bool> take_only_a_deletion(Connection& db, const std::optional<LocalEntry>& local, const RemoteEntry& e) {
  detail::warn("a pulled entry's start or end is no instant; the stored row is kept: " + e.id);
  if (!local || !e.deleted_at) return false;
  const std::string deleted_at = normalize_instant(*e.deleted_at);
  const std::string updated_at = e.updated_at ? normalize_instant(*e.updated_at) : db.now();
  const std::int64_t changed = TH_TRY(execute(db,
                                              "UPDATE time_entries SET deleted_at = ?2, updated_at = ?3, version = ?4, "
                                              "is_synced = 1 WHERE id = ?1 AND deleted_at IS NULL",
                                              e.id, deleted_at, updated_at, std::max<std::int64_t>(e.version, 1)));
  return changed > 0;
}

Result<bool> merge_entry(PageStatements& statements, EntryWrites& writes, QueuedChanges& queued,
                         const EntryRights& rights, PullRule rule, Connection& db, std::string_view user_id,
                         const RemoteEntry& e) {
  if (writes.waiting(e.id)) TH_TRY_VOID(writes.write());
  const auto local = TH_TRY(statements.first(PageStatements::entry_stamp, kLocalEntrySelect, read_local_entry, e.id));
  // The request fields follow the server unless this device's own change of
  // them is still to be pushed; the content follows the stamps, and an entry
  // the user may not change follows the server whenever it differs.
  const bool request_differs = local && !same_request(local->request, e);
  const bool request_kept = request_differs && TH_TRY(queued.request_waiting(e.id));
  const bool differs = local && !same_copy(*local, e);
  const bool wins = entry_wins(local, e) || (differs && is_servers_to_decide(rights, e));
  if (wins && !TH_TRY(queued.newer_than("time_entry", e.id, e.updated_at))) {
    if (rule != PullRule::newer_wins && differs && !is_servers_to_decide(rights, e) &&
        (rule == PullRule::keep_local || !is_others(rights, e))) {
      TH_TRY_VOID(keep_local_copy(db, user_id, *local, e));
      return false;
    }
    if (has_unreadable_times(e)) return take_only_a_deletion(db, local, e);
    TH_TRY_VOID(writes.add(e, request_kept ? std::optional<EntryRequest>(local->request) : std::nullopt));
    return true;
  }
  if (!request_differs || request_kept) return false;
  TH_TRY(statements.run(PageStatements::entry_request,
                        "UPDATE time_entries SET fix_requested = ?2, fix_request_text = ?3, fix_requested_by = ?4 "
                        "WHERE id = ?1",
                        e.id, e.fix_requested, keeps_request_text(e) ? local->request.text : e.fix_request_text,
                        e.fix_requested_by));
  return true;
}

// The compact JSON array text of the ids; [] for none.
std::string id_list_text(const std::vector<std::string>& ids) {
  json::Writer writer;
  writer.strings(ids);
  return writer.take();
}

// A pulled value only where the record carried its key; NULL otherwise,
// which the update below never writes over a local value.
template <class T>
std::optional<T> carried(const RemoteSettings& s, std::string_view key, const T& value) {
  if (!s.carries(key)) return std::nullopt;
  return value;
}

// Absent keys keep the local value (a fresh row takes NULL, read as the
// default); a key that was sent sets its column, null and [] included.
Status upsert_settings(Connection& db, std::string_view user_id, const RemoteSettings& s) {
  static constexpr std::string_view kColumns[] = {"week_start",
                                                  "time_format",
                                                  "date_format",
                                                  "default_project_id",
                                                  "default_tag_ids",
                                                  "idle_detection_enabled",
                                                  "idle_threshold_min",
                                                  "idle_action",
                                                  "autotracking_enabled",
                                                  "autotracking_action",
                                                  "billing_mode",
                                                  "default_hourly_rate",
                                                  "currency",
                                                  "filter_list_limit",
                                                  "theme",
                                                  "custom_theme",
                                                  "language"};
  // Column names come from the fixed list above, never from the page.
  std::string updates;
  for (std::string_view column : kColumns) {
    if (!s.carries(column)) continue;
    updates += std::string(column) + " = excluded." + std::string(column) + ", ";
  }
  const std::string sql =
      "INSERT INTO user_settings (user_id, week_start, time_format, date_format, default_project_id, "
      "default_tag_ids, idle_detection_enabled, idle_threshold_min, idle_action, autotracking_enabled, "
      "autotracking_action, billing_mode, default_hourly_rate, currency, filter_list_limit, theme, custom_theme, "
      "language, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
      "?18, ?19) ON CONFLICT(user_id) DO UPDATE SET " +
      updates + "updated_at = excluded.updated_at";
  const std::string tag_text = id_list_text(s.default_tag_ids);
  TH_TRY_VOID(execute(
      db, sql, user_id, carried(s, "week_start", s.week_start), carried(s, "time_format", s.time_format),
      carried(s, "date_format", s.date_format), s.carries("default_project_id") ? s.default_project_id : std::nullopt,
      carried(s, "default_tag_ids", tag_text), carried(s, "idle_detection_enabled", s.idle_detection_enabled),
      carried(s, "idle_threshold_min", s.idle_threshold_min), carried(s, "idle_action", s.idle_action),
      carried(s, "autotracking_enabled", s.autotracking_enabled),
      carried(s, "autotracking_action", s.autotracking_action), carried(s, "billing_mode", s.billing_mode),
      s.carries("default_hourly_rate") ? s.default_hourly_rate : std::nullopt, carried(s, "currency", s.currency),
      carried(s, "filter_list_limit", s.filter_list_limit), carried(s, "theme", s.theme),
      s.carries("custom_theme") ? s.custom_theme : std::nullopt, carried(s, "language", s.language),
      stamp_form(s.updated_at)));
  return {};
}

Result<bool> merge_settings(Connection& db, QueuedChanges& queued, std::string_view user_id, const RemoteSettings& s) {
  const auto stored = TH_TRY(stored_stamp(db, "SELECT updated_at FROM user_settings WHERE user_id = ?1", user_id));
  if (!is_newer_timestamp(stored, s.updated_at)) return false;
  if (TH_TRY(queued.newer_than("settings", user_id, s.updated_at))) return false;
  TH_TRY_VOID(upsert_settings(db, user_id, s));
  return true;
}

Result<std::int64_t> merge_page(Connection& db, std::string_view user_id, const PullResponse& page, PullRule rule) {
  QueuedChanges queued(db);
  PageStatements statements(db);
  std::int64_t applied = 0;
  const std::pair<std::string_view, const std::vector<RemoteRef>*> references[] = {
      {"clients", &page.clients}, {"projects", &page.projects}, {"tags", &page.tags}};
  for (const auto& [table, records] : references) {
    for (const RemoteRef& record : *records) {
      applied += TH_TRY(merge_reference(statements, queued, user_id, table, record));
    }
  }
  EntryWrites writes(db, user_id);
  if (!page.time_entries.empty()) {
    const EntryRights rights = TH_TRY(EntryRights::load(db, user_id));
    for (const RemoteEntry& entry : page.time_entries) {
      applied += TH_TRY(merge_entry(statements, writes, queued, rights, rule, db, user_id, entry));
    }
  }
  TH_TRY_VOID(writes.write());
  for (const RemoteSettings& settings : page.user_settings) {
    applied += TH_TRY(merge_settings(db, queued, user_id, settings));
  }
  return applied;
}

}  // namespace

bool is_newer_timestamp(const std::optional<std::string>& stored, const std::optional<std::string>& incoming) {
  if (!incoming) return false;
  if (!stored) return true;
  return stamp_order(*stored, *incoming) > 0;
}

bool is_same_timestamp(std::string_view stored, std::string_view incoming) {
  return stamp_order(stored, incoming) == 0;
}

Result<std::int64_t> apply_pull_page(Connection& db, std::string_view user_id, const PullResponse& page,
                                     PullRule rule) {
  Transaction transaction = TH_TRY(Transaction::begin(db));
  const std::int64_t applied = TH_TRY(merge_page(db, user_id, page, rule));
  TH_TRY_VOID(transaction.commit());
  return applied;
}

Result<bool> take_server_entry(Connection& db, std::string_view user_id, const records::RemoteEntry& entry) {
  PageStatements statements(db);
  const auto local =
      TH_TRY(statements.first(PageStatements::entry_stamp, kLocalEntrySelect, read_local_entry, entry.id));
  const bool differs = !local || !local->updated_at || !entry.updated_at || !same_request(local->request, entry) ||
                       !is_same_timestamp(*local->updated_at, *entry.updated_at) ||
                       local->version != std::max<std::int64_t>(entry.version, 1);
  // The server's copy of a refused change, with times that are no instant: the row stays as it is here.
  if (has_unreadable_times(entry)) {
    detail::warn("the server's copy of an entry has a start or end that is no instant; the stored row is kept: " +
                 entry.id);
    return false;
  }
  Transaction transaction = TH_TRY(Transaction::begin(db));
  EntryWrites writes(db, user_id);
  TH_TRY_VOID(writes.add(entry));
  TH_TRY_VOID(writes.write());
  TH_TRY_VOID(transaction.commit());
  return differs;
}

Result<bool> take_server_reference(Connection& db, std::string_view user_id, std::string_view table,
                                   const records::RemoteRef& record) {
  PageStatements statements(db);
  const ReferenceTable& known = reference_table(table);
  const auto stored = TH_TRY(stored_stamp(statements, known.stamp_slot, known.stamp_sql, record.id));
  const bool differs = !stored || !record.updated_at || !is_same_timestamp(*stored, *record.updated_at);
  TH_TRY_VOID(upsert_reference(statements, user_id, known, record));
  return differs;
}

Result<bool> drop_refused_reference(Connection& db, std::string_view user_id, std::string_view table,
                                    std::string_view id) {
  struct Kind {
    std::string_view table;
    std::string_view entity_type;
    std::initializer_list<std::string_view> unlinks;
  };
  static const Kind kinds[] = {
      {"clients",
       "client",
       {"UPDATE time_entries SET client_ref_id = NULL WHERE user_id = ?1 AND client_ref_id = ?2",
        "UPDATE time_entries SET client_id = NULL WHERE user_id = ?1 AND client_id = ?2",
        "UPDATE projects SET client_id = NULL WHERE user_id = ?1 AND client_id = ?2"}},
      {"projects", "project", {"UPDATE time_entries SET project_id = NULL WHERE user_id = ?1 AND project_id = ?2"}},
      {"tags",
       "tag",
       {"DELETE FROM time_entry_tags WHERE tag_id = ?2 AND time_entry_id IN (SELECT id FROM time_entries WHERE "
        "user_id = ?1)"}},
  };
  const Kind* kind = nullptr;
  for (const Kind& candidate : kinds) {
    if (candidate.table == table) kind = &candidate;
  }
  if (kind == nullptr) return fail(Error::message("no reference table " + std::string(table)));
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  const std::string table_name(kind->table);
  const std::int64_t removed =
      TH_TRY(execute(db, "DELETE FROM " + table_name + " WHERE id = ?2 AND user_id = ?1", user_id, id));
  if (removed == 0) return false;
  for (std::string_view unlink : kind->unlinks) TH_TRY_VOID(execute(db, std::string(unlink), user_id, id));
  TH_TRY_VOID(execute(db,
                      "DELETE FROM sync_queue WHERE user_id = ?1 AND entity_type = ?3 AND CASE WHEN "
                      "json_valid(payload) THEN json_extract(payload, '$.id') END = ?2",
                      user_id, id, kind->entity_type));
  TH_TRY_VOID(execute(db, "DELETE FROM entity_usage WHERE user_id = ?1 AND entity_type = ?3 AND entity_id = ?2",
                      user_id, id, kind->entity_type));
  TH_TRY_VOID(transaction.commit());
  return true;
}

}  // namespace th::store
