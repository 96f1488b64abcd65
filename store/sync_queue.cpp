// Queuing, reading and discarding sync operations.
#include "store/sync_queue.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <set>

#include "records/json/field_table.hpp"
#include "records/json/json_reader.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"

namespace th::store {
namespace {

struct SyncedTable {
  std::string_view entity_type;
  std::string_view table;
};

// The tables whose rows a queued operation can stand for.
constexpr std::array<SyncedTable, 4> kSyncedTables{{
    {"tag", "tags"},
    {"client", "clients"},
    {"project", "projects"},
    {"time_entry", "time_entries"},
}};

std::atomic<std::uint64_t> queued_so_far{0};

// A stamp this far past the clock is no drift: it was made while the clock
// ran ahead. Less than the day the server takes, so what it would refuse is
// stamped again, and more than a stamp set a little ahead on purpose.
constexpr std::chrono::hours kClockRanAhead{12};

// The stamp that loses to every stamp a server keeps.
constexpr std::string_view kEarliestStamp = "1970-01-01T00:00:00+00:00";

// The order in which discarding a workspace marks its records as sent.
constexpr std::array<std::string_view, 4> kWorkspaceTables{"clients", "projects", "tags", "time_entries"};

std::optional<std::string_view> table_of(std::string_view entity_type) {
  for (const SyncedTable& entry : kSyncedTables) {
    if (entry.entity_type == entity_type) return entry.table;
  }
  return std::nullopt;
}

// The string "id" of a payload; none when it does not parse, is no object or
// its id is not a string.
std::optional<std::string> payload_id(std::string_view payload) {
  auto value = json::parse(payload);
  if (!value || !value->is_object()) return std::nullopt;
  auto id = value->find("id");
  if (id == value->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// A queued time entry's "id": the queue writes the entry's text with its id
// first, in plain ASCII, so that is read straight off the text; any other
// shape goes through the JSON reader, which gives the same for this one.
std::optional<std::string> queued_entry_id(std::string_view text) {
  constexpr std::string_view kLead = "{\"id\":\"";
  if (text.starts_with(kLead)) {
    for (std::size_t i = kLead.size(); i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '"') return std::string(text.substr(kLead.size(), i - kLead.size()));
      if (c == '\\' || c < 0x20 || c >= 0x7F) break;
    }
  }
  return json::leading_string_member(text, "id");
}

// Ids as the JSON array an "IN (SELECT value FROM json_each(?))" reads.
template <class Ids>
std::string id_list(const Ids& ids) {
  json::Writer list;
  list.begin_array();
  for (std::string_view id : ids) list.string(id);
  list.end_array();
  return list.take();
}

}  // namespace

using json::field_table::field;
using json::field_table::fields;

constexpr auto kQueueItemFields =
    fields(field("id", &QueueItemView::id), field("entity_type", &QueueItemView::entity_type),
           field("action", &QueueItemView::action), field("retry_count", &QueueItemView::retry_count),
           field("last_error", &QueueItemView::last_error), field("workspace_id", &QueueItemView::workspace_id));

void write_json(json::Writer& writer, const QueueItemView& item) {
  json::field_table::write_object(writer, item, kQueueItemFields);
}

Status enqueue_sync_op(Connection& db, std::string_view user_id, std::string_view entity_type, std::string_view action,
                       std::string_view payload) {
  if (!db.queues_sync()) return {};
  const std::string now = db.now();
  TH_TRY_VOID(execute(db,
                      "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES (?1, ?2, ?3, "
                      "?4, ?5)",
                      user_id, entity_type, action, payload, now));
  queued_so_far.fetch_add(1, std::memory_order_relaxed);
  return {};
}

std::uint64_t queued_operations() { return queued_so_far.load(std::memory_order_relaxed); }

Result<std::vector<PushQueueRow>> load_push_queue(Connection& db, std::string_view user_id,
                                                  std::string_view held_prefix) {
  return query_rows(
      db,
      "SELECT id, entity_type, action, payload FROM sync_queue WHERE user_id = ?1 AND (last_error IS NULL OR "
      "substr(last_error, 1, ?2) <> ?3) ORDER BY id",
      [](const Statement& s) -> Result<PushQueueRow> {
        PushQueueRow row{TH_TRY(s.integer(0)), TH_TRY(s.text(1)), TH_TRY(s.text(2)), std::string(), std::nullopt};
        if (row.entity_type == "time_entry") {
          // The entry's own id leads the queued text, so reading stops right there.
          row.entry_id = queued_entry_id(TH_TRY(s.text_view(3)));
        } else {
          row.payload = TH_TRY(s.text(3));
        }
        return row;
      },
      user_id, static_cast<std::int64_t>(held_prefix.size()), held_prefix);
}

Result<std::optional<PushEntry>> load_push_entry(Connection& db, std::string_view user_id, std::string_view entry_id) {
  static const std::string sql =
      "SELECT " + std::string(kEntryColumns) + ", deleted_at FROM time_entries WHERE id = ?1 AND user_id = ?2";
  return query_first(
      db, sql,
      [](const Statement& s) -> Result<PushEntry> {
        return PushEntry{TH_TRY(map_time_entry_row(s)), TH_TRY(s.optional_text(25))};
      },
      entry_id, user_id);
}

bool PushClock::ran_ahead(std::string_view stamp) const {
  auto at = records::parse_rfc3339(stamp);
  return at && *at > bound;
}

PushClock push_clock(const Connection& db, std::optional<std::string_view> floor) {
  const records::Instant now = db.clock().now();
  const records::Instant bound = now + kClockRanAhead;
  records::Instant stamp = now;
  if (floor) {
    if (auto past = records::parse_rfc3339(*floor); past && *past <= bound) {
      stamp = std::max(stamp, *past + std::chrono::milliseconds(1));
    }
  }
  return PushClock{records::timestamp_text(stamp), bound, records::timestamp_text(bound)};
}

Result<std::vector<std::string>> load_entries_refused_ahead(Connection& db, std::string_view user_id,
                                                            std::string_view reason, const PushClock& clock) {
  return query_rows(db,
                    "SELECT DISTINCT e.id FROM sync_queue q JOIN time_entries e ON e.id = CASE WHEN "
                    "json_valid(q.payload) THEN json_extract(q.payload, '$.id') END AND e.user_id = q.user_id WHERE "
                    "q.user_id = ?1 AND q.entity_type = 'time_entry' AND q.action <> 'create' AND q.last_error = ?2 "
                    "AND julianday(e.updated_at) > julianday(?3) ORDER BY e.id",
                    read_text0, user_id, reason, clock.bound_text);
}

Result<std::int64_t> restamp_unsent_references_ahead(Connection& db, std::string_view user_id,
                                                     std::vector<PushQueueRow>& rows, const PushClock& clock) {
  std::set<std::pair<std::string, std::string>, std::less<>> unsent;
  for (const PushQueueRow& row : rows) {
    if (row.action != "create" || row.entity_type == "time_entry") continue;
    if (auto id = payload_id(row.payload)) unsent.emplace(row.entity_type, std::move(*id));
  }
  if (unsent.empty()) return std::int64_t{0};
  std::int64_t restamped = 0;
  Transaction transaction = TH_TRY(Transaction::begin(db));
  // Each queued copy of such a record goes out as queued, so each is stamped again.
  std::set<std::pair<std::string, std::string>, std::less<>> stamped;
  for (PushQueueRow& row : rows) {
    if (row.entity_type == "time_entry") continue;
    auto id = payload_id(row.payload);
    if (!id || !unsent.contains(std::pair(row.entity_type, *id))) continue;
    auto payload = json::parse(row.payload);
    if (!payload || !payload->is_object()) continue;
    auto stamp = payload->find("updated_at");
    if (stamp == payload->end() || !stamp->is_string() || !clock.ran_ahead(stamp->get_ref<const std::string&>())) {
      continue;
    }
    (*payload)["updated_at"] = clock.now;
    row.payload = json::write(*payload);
    TH_TRY_VOID(execute(db, "UPDATE sync_queue SET payload = ?2 WHERE id = ?1", row.id, row.payload));
    auto table = table_of(row.entity_type);
    if (table && stamped.emplace(row.entity_type, *id).second) {
      TH_TRY_VOID(execute(db, "UPDATE " + std::string(*table) + " SET updated_at = ?2 WHERE id = ?1 AND user_id = ?3",
                          *id, clock.now, user_id));
      ++restamped;
    }
  }
  TH_TRY_VOID(transaction.commit());
  return restamped;
}

Result<std::int64_t> restamp_entries_ahead(Connection& db, std::string_view user_id,
                                           std::span<const std::string> entry_ids, const PushClock& clock) {
  if (entry_ids.empty()) return std::int64_t{0};
  return execute(db,
                 "UPDATE time_entries SET updated_at = ?3 WHERE id IN (SELECT value FROM json_each(?2)) AND user_id = "
                 "?1 AND julianday(updated_at) > julianday(?4)",
                 user_id, id_list(entry_ids), clock.now, clock.bound_text);
}

Result<std::unordered_map<std::string, PushEntry>> load_push_entries(Connection& db, std::string_view user_id,
                                                                     const std::vector<std::string_view>& entry_ids) {
  std::unordered_map<std::string, PushEntry> entries;
  if (entry_ids.empty()) return entries;
  // "+user_id": found by id, not by a walk over all of the user's entries.
  static const std::string sql = "SELECT " + std::string(kEntryColumns) +
                                 ", deleted_at FROM time_entries WHERE id IN (SELECT value FROM json_each(?1)) AND "
                                 "+user_id = ?2";
  const std::string ids = id_list(entry_ids);
  Statement statement = TH_TRY(Statement::prepare_cached(db, sql));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, ids, user_id));
  entries.reserve(entry_ids.size());
  while (TH_TRY(statement.step())) {
    PushEntry entry{TH_TRY(map_time_entry_row(statement)), TH_TRY(statement.optional_text(25))};
    std::string id = entry.entry.id;
    entries.insert_or_assign(std::move(id), std::move(entry));
  }
  return entries;
}

Result<std::int64_t> count_queue(Connection& db, std::string_view user_id) {
  // All rows less the other users' ones: SQLite counts a whole index page by
  // page, far faster than it steps through the user's rows one by one, and
  // the push counts after every batch of a queue that may be long.
  auto count = query_first(db,
                           "SELECT (SELECT COUNT(*) FROM sync_queue) - (SELECT COUNT(*) FROM sync_queue WHERE "
                           "user_id < ?1 OR user_id > ?1)",
                           read_integer0, user_id);
  if (!count) return fail(std::move(count).error().with_context("counting sync queue"));
  return count->value_or(0);
}

Result<std::int64_t> count_retried_queue(Connection& db, std::string_view user_id, std::string_view held_prefix) {
  auto count = query_first(db,
                           "SELECT COUNT(*) FROM sync_queue WHERE user_id = ?1 AND last_error IS NOT NULL AND "
                           "substr(last_error, 1, ?2) <> ?3",
                           read_integer0, user_id, static_cast<std::int64_t>(held_prefix.size()), held_prefix);
  if (!count) return fail(std::move(count).error().with_context("counting held sync changes"));
  return count->value_or(0);
}

Result<std::int64_t> count_retried_queue_stamped_after(Connection& db, std::string_view user_id,
                                                       std::string_view held_prefix, std::string_view stamp) {
  auto count = query_first(
      db,
      "SELECT COUNT(*) FROM sync_queue q WHERE q.user_id = ?1 AND q.last_error IS NOT NULL AND "
      "substr(q.last_error, 1, ?2) <> ?3 AND julianday(CASE WHEN q.entity_type = 'time_entry' THEN (SELECT "
      "e.updated_at FROM time_entries e WHERE e.id = json_extract(q.payload, '$.id')) WHEN json_valid(q.payload) THEN "
      "json_extract(q.payload, '$.updated_at') END) > julianday(?4)",
      read_integer0, user_id, static_cast<std::int64_t>(held_prefix.size()), held_prefix, stamp);
  if (!count) return fail(std::move(count).error().with_context("counting held sync changes"));
  return count->value_or(0);
}

Result<std::vector<HeldByMaker>> count_held_by_maker(Connection& db, std::string_view user_id, std::string_view error) {
  auto held = query_rows(
      db,
      "SELECT COALESCE(w.name, e.workspace_id, ''), COALESCE(m.label, ''), COUNT(DISTINCT e.id), COUNT(*) FROM "
      "sync_queue q JOIN time_entries e ON e.user_id = q.user_id AND e.id = CASE WHEN json_valid(q.payload) THEN "
      "json_extract(q.payload, '$.id') END LEFT JOIN workspaces w ON w.user_id = q.user_id AND w.workspace_id = "
      "e.workspace_id LEFT JOIN workspace_members m ON m.workspace_id = e.workspace_id AND m.user_id = e.created_by "
      "WHERE q.user_id = ?1 AND q.entity_type = 'time_entry' AND q.last_error = ?2 GROUP BY e.workspace_id, "
      "e.created_by ORDER BY 3 DESC, 1, 2",
      [](const Statement& s) -> Result<HeldByMaker> {
        return HeldByMaker{TH_TRY(s.text(0)), TH_TRY(s.text(1)), TH_TRY(s.integer(2)), TH_TRY(s.integer(3))};
      },
      user_id, error);
  if (!held) return fail(std::move(held).error().with_context("counting held sync changes"));
  return held;
}

Result<std::vector<QueueItemView>> load_queue_view(Connection& db, std::string_view user_id, std::int64_t limit) {
  return query_rows(
      db,
      "SELECT id, entity_type, action, retry_count, last_error, COALESCE(workspace_id, json_extract(payload, "
      "'$.workspace_id')) FROM sync_queue WHERE user_id = ?1 ORDER BY id LIMIT ?2",
      [](const Statement& s) -> Result<QueueItemView> {
        return QueueItemView{TH_TRY(s.integer(0)), TH_TRY(s.text(1)),          TH_TRY(s.text(2)),
                             TH_TRY(s.integer(3)), TH_TRY(s.optional_text(4)), TH_TRY(s.optional_text(5))};
      },
      user_id, limit);
}

Status remove_queue_item(Connection& db, std::int64_t id) {
  TH_TRY_VOID(execute(db, "DELETE FROM sync_queue WHERE id = ?1", id));
  return {};
}

Status remove_queue_items(Connection& db, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  // One statement for the whole list: all or nothing, and one pass instead
  // of a statement run per row.
  std::string list = "[";
  for (std::int64_t id : ids) {
    if (list.size() > 1) list.push_back(',');
    json::append_integer(list, id);
  }
  list.push_back(']');
  TH_TRY_VOID(execute(db, "DELETE FROM sync_queue WHERE id IN (SELECT value FROM json_each(?1))", list));
  return {};
}

Status record_push_failure(Connection& db, std::int64_t id, std::string_view reason) {
  TH_TRY_VOID(
      execute(db, "UPDATE sync_queue SET retry_count = retry_count + 1, last_error = ?2 WHERE id = ?1", id, reason));
  return {};
}

Result<bool> drop_queue_item(Connection& db, std::string_view user_id, std::int64_t id) {
  struct Row {
    std::string entity_type;
    std::string payload;
  };
  auto row = TH_TRY(query_first(
      db, "SELECT entity_type, payload FROM sync_queue WHERE id = ?1 AND user_id = ?2",
      [](const Statement& s) -> Result<Row> {
        return Row{TH_TRY(s.text(0)), TH_TRY(s.text(1))};
      },
      id, user_id));
  if (!row) return false;
  TH_TRY_VOID(execute(db, "DELETE FROM sync_queue WHERE id = ?1", id));
  const auto table = table_of(row->entity_type);
  if (!table) return true;
  if (const auto record_id = payload_id(row->payload)) {
    TH_TRY_VOID(execute(db, "UPDATE " + std::string(*table) + " SET is_synced = 1 WHERE id = ?1 AND user_id = ?2",
                        *record_id, user_id));
  }
  return true;
}

Result<std::int64_t> drop_workspace_queue(Connection& db, std::string_view user_id, std::string_view workspace_id) {
  if (workspace_id.empty()) return 0;
  Transaction transaction = TH_TRY(Transaction::begin(db));
  // The records the discarded changes stood for take the server's copies
  // again: their local stamp goes back to the earliest instant, so any copy
  // the server keeps wins over it, and the workspace's next pull starts from
  // its beginning to bring each one. A record the server never had stays as
  // it is here.
  struct Dropped {
    std::string table;
    std::string id;
  };
  const auto dropped = TH_TRY(query_rows(
      db,
      "SELECT entity_type, payload FROM sync_queue WHERE user_id = ?1 AND (workspace_id = ?2 OR "
      "json_extract(payload, '$.workspace_id') = ?2)",
      [](const Statement& row) -> Result<std::optional<Dropped>> {
        auto table = table_of(TH_TRY(row.text(0)));
        if (!table) return std::optional<Dropped>{};
        const std::string payload = TH_TRY(row.text(1));
        auto id = *table == "time_entries" ? queued_entry_id(payload) : payload_id(payload);
        if (!id) return std::optional<Dropped>{};
        return std::optional<Dropped>(Dropped{std::string(*table), std::move(*id)});
      },
      user_id, workspace_id));
  for (const std::optional<Dropped>& record : dropped) {
    if (!record) continue;
    // The table name is one of the fixed synced tables.
    TH_TRY_VOID(execute(db, "UPDATE " + record->table + " SET updated_at = ?3 WHERE id = ?1 AND user_id = ?2",
                        record->id, user_id, kEarliestStamp));
  }
  if (!dropped.empty()) {
    TH_TRY_VOID(
        execute(db, "DELETE FROM sync_revisions WHERE user_id = ?1 AND workspace_id = ?2", user_id, workspace_id));
  }
  const std::int64_t deleted = TH_TRY(execute(
      db,
      "DELETE FROM sync_queue WHERE user_id = ?1 AND (workspace_id = ?2 OR json_extract(payload, '$.workspace_id') = "
      "?2)",
      user_id, workspace_id));
  for (std::string_view table : kWorkspaceTables) {
    TH_TRY_VOID(execute(db,
                        "UPDATE " + std::string(table) + " SET is_synced = 1 WHERE user_id = ?1 AND workspace_id = ?2",
                        user_id, workspace_id));
  }
  TH_TRY_VOID(transaction.commit());
  return deleted;
}

}  // namespace th::store
