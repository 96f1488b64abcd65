// Time entries one at a time: reads, queued writes, fix requests and tag links.
#include "store/time_entries.hpp"

#include <sqlite3.h>

#include "records/text/ascii.hpp"
#include "records/time/time.hpp"
#include "store/detail/column_readers.hpp"
#include "store/detail/read_memo.hpp"
#include "store/instants.hpp"
#include "store/sync_queue.hpp"
#include "store/workspaces.hpp"

namespace th::store {
namespace {

using records::TimeEntry;

constexpr std::string_view kEntityType = "time_entry";
constexpr std::string_view kTable = "time_entries";

// The running-timer condition: live, running, the user's own or nobody's,
// within the active workspace's scope (?2, ?3).
constexpr std::string_view kRunningWhere =
    " FROM time_entries WHERE user_id = ?1 AND is_running = 1 AND deleted_at IS NULL AND (created_by IS NULL OR "
    "created_by = '' OR created_by = ?1) AND (?2 IS NULL OR workspace_id = ?2 OR (?3 = 1 AND workspace_id IS NULL)) "
    "ORDER BY start_time DESC";

std::string select_entries(std::string_view rest) {
  std::string sql = "SELECT ";
  sql += kEntryColumns;
  sql += rest;
  return sql;
}

// The comma-separated ids into `tags`, reusing the strings already there.
void split_tags_into(std::string_view text, std::vector<std::string>& tags) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (count < tags.size()) {
      tags[count].assign(piece);
    } else {
      tags.emplace_back(piece);
    }
    ++count;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  tags.resize(count);
}

using detail::read_optional_text;
using detail::read_text;

struct StoredEntry {
  TimeEntry entry;
  std::optional<std::string> deleted_at;
};

Result<std::optional<StoredEntry>> load_stored_entry(Connection& db, std::string_view user_id,
                                                     std::string_view entry_id) {
  static const std::string sql = select_entries(", deleted_at FROM time_entries WHERE id = ?1 AND user_id = ?2");
  return query_first(
      db, sql,
      [](const Statement& s) -> Result<StoredEntry> {
        return StoredEntry{TH_TRY(map_time_entry_row(s)), TH_TRY(s.optional_text(25))};
      },
      entry_id, user_id);
}

std::string payload_text(const StoredEntry& stored) {
  std::string out;
  records::write_time_entry_json(stored.entry, out);
  // The record form is one object; deleted_at joins it as its last member.
  if (!out.empty() && out.back() == '}') out.pop_back();
  out += ",\"deleted_at\":";
  if (stored.deleted_at) {
    json::append_string(out, *stored.deleted_at);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

Result<bool> mapped_flag(const Statement& s, int column) { return s.flag(column); }

}  // namespace

Status read_time_entry_row(const Statement& s, TimeEntry& e) {
  TH_TRY_VOID(read_text(s, 0, e.id));
  TH_TRY_VOID(read_text(s, 1, e.user_id));
  TH_TRY_VOID(read_optional_text(s, 2, e.project_id));
  TH_TRY_VOID(read_text(s, 3, e.task));
  TH_TRY_VOID(read_optional_text(s, 4, e.description));
  TH_TRY_VOID(read_text(s, 5, e.start_time));
  TH_TRY_VOID(read_optional_text(s, 6, e.end_time));
  e.is_billable = TH_TRY(mapped_flag(s, 7));
  e.is_running = TH_TRY(mapped_flag(s, 8));
  e.archived = TH_TRY(mapped_flag(s, 9));
  e.billable_rate = TH_TRY(s.optional_number(10));
  TH_TRY_VOID(read_optional_text(s, 11, e.billing_mode));
  TH_TRY_VOID(read_optional_text(s, 12, e.currency));
  TH_TRY_VOID(read_optional_text(s, 13, e.split_from_id));
  TH_TRY_VOID(read_optional_text(s, 14, e.continued_from_id));
  TH_TRY_VOID(read_optional_text(s, 15, e.client_id));
  TH_TRY_VOID(read_optional_text(s, 16, e.client_ref_id));
  e.version = TH_TRY(s.integer(17));
  TH_TRY_VOID(read_text(s, 18, e.updated_at));
  TH_TRY_VOID(read_optional_text(s, 19, e.workspace_id));
  TH_TRY_VOID(read_optional_text(s, 20, e.created_by));
  e.fix_requested = TH_TRY(s.optional_integer(21)).value_or(0) != 0;
  TH_TRY_VOID(read_optional_text(s, 22, e.fix_request_text));
  TH_TRY_VOID(read_optional_text(s, 23, e.fix_requested_by));
  if (s.is_null(24)) {
    e.tags.clear();
  } else {
    split_tags_into(TH_TRY(s.text_view(24)), e.tags);
  }
  return {};
}

Result<TimeEntry> map_time_entry_row(const Statement& s) {
  TimeEntry e;
  TH_TRY_VOID(read_time_entry_row(s, e));
  return e;
}

Result<std::optional<TimeEntry>> load_entry(Connection& db, std::string_view user_id, std::string_view entry_id) {
  static const std::string sql = select_entries(" FROM time_entries WHERE id = ?1 AND user_id = ?2");
  return query_first(db, sql, map_time_entry_row, entry_id, user_id);
}

namespace {

// The running rows of the user in scope, each mapped or with its own error,
// read once and kept while nothing changes: the timer and the list of running
// entries are asked one after the other, and each read visits every entry.
// None inside a transaction, where the caller reads afresh.
Result<const std::vector<Result<TimeEntry>>*> kept_running_rows(Connection& db, std::string_view user_id,
                                                                const WorkspaceScope& scope) {
  static const std::string sql = select_entries(kRunningWhere);
  const std::optional<detail::ReadStamp> stamp = TH_TRY(detail::read_stamp(db));
  if (!stamp) return static_cast<const std::vector<Result<TimeEntry>>*>(nullptr);
  auto& slot = db.read_memo().running;
  std::string key = detail::scoped_key(user_id, scope);
  if (const auto* kept = slot.find(*stamp, key)) return kept;
  std::vector<Result<TimeEntry>> rows;
  Statement statement = TH_TRY(Statement::prepare_cached(db, sql));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, user_id, scope.workspace_id, scope.personal));
  while (TH_TRY(statement.step())) rows.push_back(map_time_entry_row(std::as_const(statement)));
  slot.keep(*stamp, std::move(key), std::move(rows));
  return &slot.value;
}

}  // namespace

Result<std::optional<TimeEntry>> load_running_entry(Connection& db, std::string_view user_id) {
  static const std::string sql = select_entries(std::string(kRunningWhere) + " LIMIT 1");
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  if (const auto* kept = TH_TRY(kept_running_rows(db, user_id, scope))) {
    if (kept->empty()) return std::optional<TimeEntry>{};
    const Result<TimeEntry>& first = kept->front();
    if (!first) return fail(first.error());
    return std::optional<TimeEntry>(*first);
  }
  return query_first(db, sql, map_time_entry_row, user_id, scope.workspace_id, scope.personal);
}

Result<std::vector<TimeEntry>> load_running_entries(Connection& db, std::string_view user_id) {
  static const std::string sql = select_entries(kRunningWhere);
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  if (const auto* kept = TH_TRY(kept_running_rows(db, user_id, scope))) {
    std::vector<TimeEntry> entries;
    entries.reserve(kept->size());
    for (const Result<TimeEntry>& row : *kept) {
      if (!row) return fail(row.error());
      entries.push_back(*row);
    }
    return entries;
  }
  return query_rows(db, sql, map_time_entry_row, user_id, scope.workspace_id, scope.personal);
}

Result<std::vector<std::string>> load_entry_tag_ids(Connection& db, std::string_view entry_id) {
  return query_rows(db, "SELECT tag_id FROM time_entry_tags WHERE time_entry_id = ?1 ORDER BY tag_id", read_text0,
                    entry_id);
}

Result<std::optional<std::string>> load_entry_payload_json(Connection& db, std::string_view user_id,
                                                           std::string_view entry_id) {
  auto stored = TH_TRY(load_stored_entry(db, user_id, entry_id));
  if (!stored) return std::optional<std::string>{};
  return std::optional<std::string>(payload_text(*stored));
}

Status queue_entry_op(Connection& db, std::string_view user_id, std::string_view entry_id, std::string_view action) {
  auto payload = TH_TRY(load_entry_payload_json(db, user_id, entry_id));
  if (!payload) return {};
  return enqueue_sync_op(db, user_id, kEntityType, action, *payload);
}

namespace {

// True when the row just inserted reads back exactly as `stored`: every text
// reads as UTF-8 (else the read-back's own error must be the answer) and no
// tag links are left under the id from an earlier entry.
Result<bool> reads_back_as(Connection& db, const TimeEntry& stored) {
  const std::optional<std::string>* optional_texts[] = {
      &stored.workspace_id,      &stored.created_by,   &stored.project_id,    &stored.description,
      &stored.end_time,          &stored.billing_mode, &stored.currency,      &stored.split_from_id,
      &stored.continued_from_id, &stored.client_id,    &stored.client_ref_id, &stored.fix_request_text,
      &stored.fix_requested_by};
  for (const auto* text : optional_texts) {
    if (*text && !is_valid_utf8(**text)) return false;
  }
  for (const std::string* text : {&stored.id, &stored.user_id, &stored.task, &stored.start_time, &stored.updated_at}) {
    if (!is_valid_utf8(*text)) return false;
  }
  auto linked = TH_TRY(
      query_first(db, "SELECT 1 FROM time_entry_tags WHERE time_entry_id = ?1 LIMIT 1", read_integer0, stored.id));
  return !linked.has_value();
}

// Queues "create" for the row just inserted as `stored`. A speed device kept
// by measurement: the plain form, reading the row back for the payload, ran
// store_bench's insert at 1.36x, 1.51x and 1.63x the raw statements (100,000
// rows, target 1.5x, machine load about 13 on 15 cores); building the payload
// from the values just bound ran it at 0.96x to 1.30x (six runs). The read-back
// is still used whenever it could differ from the bound values.
Status queue_created_row(Connection& db, TimeEntry stored) {
  if (!TH_TRY(reads_back_as(db, stored))) return queue_entry_op(db, stored.user_id, stored.id, "create");
  const std::string user_id = stored.user_id;
  const std::string payload = payload_text(StoredEntry{std::move(stored), std::nullopt});
  return enqueue_sync_op(db, user_id, kEntityType, "create", payload);
}

// An entry's times are checked where they are written: a start or end that
// is no instant would be sent to the server and every device, and one before
// its start would count negative in every report. The row stays as it was.
Status check_entry_times(const TimeEntry& e) {
  const std::optional<std::string_view> end = e.end_time ? std::optional<std::string_view>(*e.end_time) : std::nullopt;
  switch (records::entry_times_fault(e.start_time, end)) {
    case records::EntryTimesFault::none: return {};
    case records::EntryTimesFault::start_not_instant:
      return fail(Error::of_kind(ErrorKind::entry_bad_start, "start_time is not an RFC 3339 time: " + e.start_time));
    case records::EntryTimesFault::end_not_instant:
      return fail(Error::of_kind(ErrorKind::entry_bad_end, "end_time is not an RFC 3339 time: " + *e.end_time));
    case records::EntryTimesFault::ends_before_start:
      return fail(Error::of_kind(ErrorKind::entry_end_before_start, "end_time lies before start_time"));
  }
  return {};
}

Status write_entry_row(Connection& db, const TimeEntry& e) {
  TH_TRY_VOID(check_entry_times(e));
  const std::string now = db.now();
  // The row as it is stored: the record with its workspace, creator and
  // instants filled in as bound below.
  TimeEntry stored = e;
  if (!stored.workspace_id || stored.workspace_id->empty()) {
    stored.workspace_id = TH_TRY(load_active_workspace_id(db, e.user_id));
  }
  if (!stored.created_by) stored.created_by = e.user_id;
  // Instants from the interface may end in "Z"; stored texts must compare as time.
  stored.start_time = normalize_instant(e.start_time);
  stored.end_time = normalize_optional_instant(e.end_time);
  stored.updated_at = normalize_instant(e.updated_at);
  stored.tags.clear();
  const TimeEntry& s = stored;
  TH_TRY_VOID(execute(
      db,
      "INSERT INTO time_entries (id, user_id, workspace_id, created_by, project_id, task, description, start_time, "
      "end_time, is_billable, is_running, archived, billable_rate, billing_mode, currency, split_from_id, "
      "continued_from_id, client_id, client_ref_id, fix_requested, fix_request_text, fix_requested_by, version, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
      "?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)",
      s.id, s.user_id, s.workspace_id, s.created_by, s.project_id, s.task, s.description, s.start_time, s.end_time,
      s.is_billable, s.is_running, s.archived, s.billable_rate, s.billing_mode, s.currency, s.split_from_id,
      s.continued_from_id, s.client_id, s.client_ref_id, s.fix_requested, s.fix_request_text, s.fix_requested_by,
      s.version, now, s.updated_at));
  return queue_created_row(db, std::move(stored));
}

}  // namespace

Status insert_entry_row(Connection& db, const TimeEntry& e) {
  // Inside a caller's transaction its write already holds the rows; a
  // savepoint per row would only cost (imports and the sync write thousands).
  if (!sqlite3_get_autocommit(db.handle())) return write_entry_row(db, e);
  // One write with the active workspace read, as for a new client: an
  // adoption on another connection must not slip in between.
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  // A failed statement undoes only itself, as it did outside a transaction:
  // a row whose queuing failed stays, unsynced.
  const Status written = write_entry_row(db, e);
  TH_TRY_VOID(transaction.commit());
  return written;
}

Status update_entry_row(Connection& db, const TimeEntry& e) {
  TH_TRY_VOID(check_entry_times(e));
  const std::string now = TH_TRY(change_stamp(db, kTable, e.id));
  const std::string start_time = normalize_instant(e.start_time);
  const std::optional<std::string> end_time = normalize_optional_instant(e.end_time);
  TH_TRY_VOID(execute(db,
                      "UPDATE time_entries SET project_id = ?3, task = ?4, description = ?5, start_time = ?6, "
                      "end_time = ?7, is_billable = ?8, is_running = ?9, archived = ?10, client_ref_id = ?11, "
                      "billable_rate = ?12, billing_mode = ?13, currency = ?14, version = version + 1, updated_at = "
                      "?15, is_synced = 0 WHERE id = ?1 AND user_id = ?2 AND deleted_at IS NULL",
                      e.id, e.user_id, e.project_id, e.task, e.description, start_time, end_time, e.is_billable,
                      e.is_running, e.archived, e.client_ref_id, e.billable_rate, e.billing_mode, e.currency, now));
  return queue_entry_op(db, e.user_id, e.id, "update");
}

Status soft_delete_entry_row(Connection& db, std::string_view user_id, std::string_view entry_id) {
  const std::string now = TH_TRY(change_stamp(db, kTable, entry_id));
  TH_TRY_VOID(execute(db,
                      "UPDATE time_entries SET deleted_at = ?3, updated_at = ?3, version = version + 1, is_synced = 0 "
                      "WHERE id = ?1 AND user_id = ?2",
                      entry_id, user_id, now));
  return queue_entry_op(db, user_id, entry_id, "delete");
}

Result<std::optional<std::string>> stop_running_entry(Connection& db, std::string_view user_id) {
  auto running = TH_TRY(load_running_entry(db, user_id));
  if (!running) return std::optional<std::string>{};
  TH_TRY(stop_entry_at(db, user_id, running->id, db.clock().now()));
  return std::optional<std::string>(std::move(running->id));
}

Result<std::optional<records::Instant>> stop_entry_at(Connection& db, std::string_view user_id,
                                                      std::string_view entry_id, records::Instant end) {
  auto start_text = TH_TRY(query_first(db,
                                       "SELECT start_time FROM time_entries WHERE id = ?1 AND user_id = ?2 AND "
                                       "is_running = 1 AND deleted_at IS NULL",
                                       read_text0, entry_id, user_id));
  if (!start_text) return std::optional<records::Instant>{};
  // Started by a clock ahead of this one (another device's), or after the
  // instant asked for: the entry ends at its start rather than before it.
  if (auto start = records::parse_rfc3339(*start_text); start && *start > end) end = *start;
  const std::string stamp = TH_TRY(change_stamp(db, kTable, entry_id));
  TH_TRY_VOID(execute(db,
                      "UPDATE time_entries SET end_time = ?2, is_running = 0, version = version + 1, updated_at = ?3, "
                      "is_synced = 0 WHERE id = ?1",
                      entry_id, records::timestamp_text(end), stamp));
  TH_TRY_VOID(queue_entry_op(db, user_id, entry_id, "update"));
  return std::optional<records::Instant>(end);
}

Status store_entry_archived(Connection& db, std::string_view user_id, std::string_view entry_id, bool archived) {
  const std::string now = TH_TRY(change_stamp(db, kTable, entry_id));
  TH_TRY_VOID(execute(db,
                      "UPDATE time_entries SET archived = ?3, version = version + 1, updated_at = ?4, is_synced = 0 "
                      "WHERE id = ?1 AND user_id = ?2 AND deleted_at IS NULL",
                      entry_id, user_id, archived, now));
  return queue_entry_op(db, user_id, entry_id, "update");
}

// A change request moves the request fields alone: the entry's stamp and
// version are its content's, which an owner's correction made elsewhere
// must still be able to pass. The queued operation carries the request.
Status store_fix_request(Connection& db, std::string_view user_id, std::string_view entry_id,
                         std::string_view request_text) {
  TH_TRY_VOID(execute(db,
                      "UPDATE time_entries SET fix_requested = 1, fix_request_text = ?3, fix_requested_by = ?4 "
                      "WHERE id = ?1 AND user_id = ?2 AND deleted_at IS NULL",
                      entry_id, user_id, records::trim_ascii(request_text), user_id));
  // Asked again: a text kept from a refusal has served.
  TH_TRY_VOID(drop_refused_request(db, user_id, entry_id));
  return queue_entry_op(db, user_id, entry_id, "fix_request");
}

Status keep_refused_request(Connection& db, std::string_view user_id, std::string_view entry_id,
                            std::string_view text) {
  TH_TRY_VOID(execute(db,
                      "INSERT INTO refused_requests (user_id, entry_id, text, told, refused_at) VALUES (?1, ?2, ?3, 0, "
                      "?4) ON CONFLICT(user_id, entry_id) DO UPDATE SET text = excluded.text, told = 0, refused_at = "
                      "excluded.refused_at",
                      user_id, entry_id, text, db.now()));
  return {};
}

Result<std::vector<RefusedRequest>> take_untold_refused_requests(Connection& db, std::string_view user_id) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  auto untold = TH_TRY(query_rows(
      db,
      "SELECT entry_id, text, refused_at FROM refused_requests WHERE user_id = ?1 AND told = 0 ORDER BY refused_at, "
      "entry_id",
      [](const Statement& s) -> Result<RefusedRequest> {
        return RefusedRequest{TH_TRY(s.text(0)), TH_TRY(s.text(1)), TH_TRY(s.text(2))};
      },
      user_id));
  if (untold.empty()) return untold;
  TH_TRY_VOID(execute(db, "UPDATE refused_requests SET told = 1 WHERE user_id = ?1 AND told = 0", user_id));
  TH_TRY_VOID(transaction.commit());
  return untold;
}

Result<std::optional<std::string>> load_refused_request_text(Connection& db, std::string_view user_id,
                                                             std::string_view entry_id) {
  return query_first(db, "SELECT text FROM refused_requests WHERE user_id = ?1 AND entry_id = ?2", read_text0, user_id,
                     entry_id);
}

Status drop_refused_request(Connection& db, std::string_view user_id, std::string_view entry_id) {
  TH_TRY_VOID(execute(db, "DELETE FROM refused_requests WHERE user_id = ?1 AND entry_id = ?2", user_id, entry_id));
  return {};
}

Result<std::optional<std::string>> take_back_own_request(Connection& db, std::string_view user_id,
                                                         std::string_view entry_id) {
  auto asked = TH_TRY(query_first(
      db,
      "SELECT fix_request_text FROM time_entries WHERE id = ?1 AND user_id = ?2 AND fix_requested_by = ?2 AND "
      "fix_requested <> 0",
      [](const Statement& row) { return row.optional_text(0); }, entry_id, user_id));
  if (!asked) return std::optional<std::string>{};
  TH_TRY_VOID(execute(db,
                      "UPDATE time_entries SET fix_requested = 0, fix_request_text = NULL, fix_requested_by = NULL "
                      "WHERE id = ?1 AND user_id = ?2",
                      entry_id, user_id));
  return *asked;
}

Status clear_fix_request(Connection& db, std::string_view user_id, std::string_view entry_id) {
  TH_TRY_VOID(execute(db,
                      "UPDATE time_entries SET fix_requested = 0, fix_request_text = NULL, fix_requested_by = NULL "
                      "WHERE id = ?1 AND user_id = ?2 AND deleted_at IS NULL",
                      entry_id, user_id));
  return {};
}

Status store_fix_resolution(Connection& db, std::string_view user_id, std::string_view entry_id, bool accepted) {
  TH_TRY_VOID(clear_fix_request(db, user_id, entry_id));
  return queue_entry_op(db, user_id, entry_id, accepted ? "fix_resolve" : "fix_reject");
}

Status store_fix_cancel(Connection& db, std::string_view user_id, std::string_view entry_id) {
  TH_TRY_VOID(clear_fix_request(db, user_id, entry_id));
  return queue_entry_op(db, user_id, entry_id, "fix_cancel");
}

Status store_entry_owner(Connection& db, std::string_view user_id, std::string_view entry_id,
                         std::string_view new_owner_id) {
  TH_TRY_VOID(execute(db,
                      "UPDATE time_entries SET created_by = ?3, is_synced = 1 WHERE id = ?1 AND user_id = ?2 AND "
                      "deleted_at IS NULL",
                      entry_id, user_id, new_owner_id));
  return {};
}

Status link_entry_tag(Connection& db, std::string_view entry_id, const std::vector<std::string>& tag_ids) {
  if (tag_ids.empty()) return {};
  Statement link = TH_TRY(
      Statement::prepare_cached(db, "INSERT OR IGNORE INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)"));
  for (const std::string& tag_id : tag_ids) {
    link.reset();
    TH_TRY_VOID(link.bind_with(BindLifetime::borrow, entry_id, tag_id));
    TH_TRY_VOID(link.run());
  }
  return {};
}

Status replace_entry_tags(Connection& db, std::string_view entry_id, const std::vector<std::string>& tag_ids) {
  TH_TRY_VOID(execute(db, "DELETE FROM time_entry_tags WHERE time_entry_id = ?1", entry_id));
  return link_entry_tag(db, entry_id, tag_ids);
}

}  // namespace th::store
