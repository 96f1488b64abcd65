// Store benchmark: the store's own entry paths beside the same work done with raw SQLite.
//
//   store_bench [--rows N]   (default 100000)
//
// Inserts N entries through insert_entry_row (row, read-back, payload, queue
// row), lists one month and lists everything, and does the same work
// with statements prepared once by hand; prints each time and the ratio.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/bench_support.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"
#include "store/entry_lists.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"

namespace {

using namespace th::bench;

using th::records::TimeEntry;

// Times the store's insert and list calls against hand-prepared SQLite statements doing the same
// work. main builds one vector of entries and gives it to both sides, each with a database file of
// its own opened through open_database. The inserts must come first, because the lists read back
// what the store's insert run wrote. Both kinds of list read the store's file, and their row
// counts have to agree before a figure is printed.
constexpr int kReadRepeats = 5;  // reads are timed several times; the best run counts

// Tens come from the division and units from the remainder, so 7 gives "07" and 31 gives "31".
// This holds for 0 to 99, which covers the months, days, hours and minutes passed in. The padding
// matters because raw_list compares and sorts start_time as text.
std::string two_digits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// Entries spread evenly over the twelve months of 2024, every one finished.
std::vector<TimeEntry> make_entries(long long rows) {
  std::vector<TimeEntry> entries;
  entries.reserve(static_cast<std::size_t>(rows));
  // The month changes with every row, the day after 12 rows and the minute after 336 (12 months of
  // 28 days), so neighbouring rows fall in different months. Row 5000 gets month 5000 % 12 + 1 =
  // 9, day 416 % 28 + 1 = 25 and minute 5000 / 336 = 14, which is 2024-09-25T00:14. Stopping at
  // day 28 keeps each date valid in February too. Start times repeat after 336 * 1440 = 483840
  // rows, while the ids go on differing.
  for (long long i = 0; i < rows; ++i) {
    const int month = static_cast<int>(i % 12) + 1;
    const int day = static_cast<int>((i / 12) % 28) + 1;
    const int minute_of_day = static_cast<int>((i / 336) % 1440);
    const std::string date = "2024-" + two_digits(month) + "-" + two_digits(day) + "T";
    const std::string time = two_digits(minute_of_day / 60) + ":" + two_digits(minute_of_day % 60);
    TimeEntry e;
    e.id = "entry-" + integer(i);
    e.user_id = "bench-user";
    e.workspace_id = "bench-workspace";
    e.created_by = "bench-user";
    e.project_id = "project-" + integer(i % 20);
    e.task = "Task number " + integer(i % 500);
    e.description = "A description of moderate length for entry " + integer(i);
    e.start_time = date + time + ":00+00:00";
    e.end_time = date + time + ":30+00:00";
    e.is_billable = (i % 3) == 0;
    // Set on unbillable entries as well, so raw_insert binds a double for each row rather than a
    // null.
    e.billable_rate = 42.5;
    e.currency = "EUR";
    e.updated_at = e.start_time;
    entries.push_back(std::move(e));
  }
  return entries;
}

// The parameter numbers are the positions bound in raw_insert, so a column added or moved here
// needs the same change there.
constexpr const char* kInsertSql =
    "INSERT INTO time_entries (id, user_id, workspace_id, created_by, project_id, task, description, start_time, "
    "end_time, is_billable, is_running, archived, billable_rate, billing_mode, currency, split_from_id, "
    "continued_from_id, client_id, client_ref_id, fix_requested, fix_request_text, fix_requested_by, version, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23, ?24, ?25)";
constexpr const char* kQueueSql =
    "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES (?1, ?2, ?3, ?4, ?5)";

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the string must stay alive
// and unchanged until the statement has been stepped. An absent value becomes SQL NULL, which
// differs from an empty string.
void bind_text(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
  if (v) sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_STATIC);
  else sqlite3_bind_null(s, i);
}
// Plain strings need this overload: converted to the optional one, they would be copied into a
// temporary that is gone before the step reads its bytes.
void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

// An INSERT returns no rows, so a single step must answer SQLITE_DONE. The reset makes the
// statement ready for the next row but keeps its bindings, so the caller has to bind every
// parameter again, nulls included.
void step_done(sqlite3* db, sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) die(std::string("raw step: ") + sqlite3_errmsg(db));
  sqlite3_reset(s);
}

// The caller owns the statement and must finalize it before the connection closes.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    die(std::string("raw prepare: ") + sqlite3_errmsg(db));
  return s;
}

// The same rows as insert_entry_row writes: the entry and its queue row.
void raw_insert(sqlite3* db, const std::vector<TimeEntry>& entries, const std::string& now) {
  // Prepared once, outside the loop, so the raw figure holds the parsing of each statement a
  // single time however many rows follow.
  sqlite3_stmt* insert = prepare(db, kInsertSql);
  sqlite3_stmt* queue = prepare(db, kQueueSql);
  std::string payload;
  for (const TimeEntry& e : entries) {
    bind_text(insert, 1, e.id);
    bind_text(insert, 2, e.user_id);
    bind_text(insert, 3, e.workspace_id);
    bind_text(insert, 4, e.created_by);
    bind_text(insert, 5, e.project_id);
    bind_text(insert, 6, e.task);
    bind_text(insert, 7, e.description);
    bind_text(insert, 8, e.start_time);
    bind_text(insert, 9, e.end_time);
    sqlite3_bind_int(insert, 10, e.is_billable);
    sqlite3_bind_int(insert, 11, e.is_running);
    sqlite3_bind_int(insert, 12, e.archived);
    if (e.billable_rate) sqlite3_bind_double(insert, 13, *e.billable_rate);
    else sqlite3_bind_null(insert, 13);
    bind_text(insert, 14, e.billing_mode);
    bind_text(insert, 15, e.currency);
    bind_text(insert, 16, e.split_from_id);
    bind_text(insert, 17, e.continued_from_id);
    bind_text(insert, 18, e.client_id);
    bind_text(insert, 19, e.client_ref_id);
    sqlite3_bind_int(insert, 20, e.fix_requested);
    bind_text(insert, 21, e.fix_request_text);
    bind_text(insert, 22, e.fix_requested_by);
    sqlite3_bind_int64(insert, 23, e.version);
    // created_at takes the time main read once from the store's connection, not a field of the
    // entry; the queue row below gets the same value.
    bind_text(insert, 24, now);
    bind_text(insert, 25, e.updated_at);
    step_done(db, insert);
    // One buffer serves all rows. It is bound without a copy, so it may change again only after
    // the queue row has been stepped, as happens here at the next turn of the loop.
    payload.clear();
    th::records::write_time_entry_json(e, payload);
    bind_text(queue, 1, e.user_id);
    sqlite3_bind_text(queue, 2, "time_entry", -1, SQLITE_STATIC);
    sqlite3_bind_text(queue, 3, "create", -1, SQLITE_STATIC);
    bind_text(queue, 4, payload);
    bind_text(queue, 5, now);
    step_done(db, queue);
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(queue);
}

std::optional<std::string> column_text(sqlite3_stmt* s, int i) {
  // The type is asked first because sqlite3_column_type is no longer defined once reading the text
  // has converted the value. The text is copied out, since SQLite's pointer lasts only until the
  // next step or finalize.
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                     static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

// The month and full lists by hand: the same statement, rows read into records.
std::vector<TimeEntry> raw_list(sqlite3* db, const std::optional<std::string>& from,
                                const std::optional<std::string>& to) {
  // A null bound makes its own test true, so one statement serves both the month and the full
  // list. The lower bound is included and the upper one is not. The column list is the store's
  // own, and the indexes 0 to 23 read below depend on its order.
  const std::string sql = "SELECT " + std::string(th::store::kEntryColumns) +
                          " FROM time_entries WHERE user_id = ?1 AND deleted_at IS NULL AND (?2 IS NULL OR "
                          "start_time >= ?2) AND (?3 IS NULL OR start_time < ?3) AND (?4 IS NULL OR workspace_id = ?4 "
                          "OR (?5 = 1 AND workspace_id IS NULL)) ORDER BY start_time DESC";
  sqlite3_stmt* s = prepare(db, sql);
  sqlite3_bind_text(s, 1, "bench-user", -1, SQLITE_STATIC);
  bind_text(s, 2, from);
  bind_text(s, 3, to);
  // With ?4 null the workspace test passes for each row, so the 0 bound to ?5 has no effect on the
  // result.
  sqlite3_bind_null(s, 4);
  sqlite3_bind_int(s, 5, 0);
  std::vector<TimeEntry> out;
  while (sqlite3_step(s) == SQLITE_ROW) {
    TimeEntry e;
    // Columns assigned through a dereference must not be NULL; those that may be are assigned as
    // optionals.
    e.id = *column_text(s, 0);
    e.user_id = *column_text(s, 1);
    e.project_id = column_text(s, 2);
    e.task = *column_text(s, 3);
    e.description = column_text(s, 4);
    e.start_time = *column_text(s, 5);
    e.end_time = column_text(s, 6);
    e.is_billable = sqlite3_column_int64(s, 7) != 0;
    e.is_running = sqlite3_column_int64(s, 8) != 0;
    e.archived = sqlite3_column_int64(s, 9) != 0;
    // sqlite3_column_double gives 0.0 for NULL, so without this test a missing rate would come
    // back as a rate of zero.
    if (sqlite3_column_type(s, 10) != SQLITE_NULL) e.billable_rate = sqlite3_column_double(s, 10);
    e.billing_mode = column_text(s, 11);
    e.currency = column_text(s, 12);
    e.split_from_id = column_text(s, 13);
    e.continued_from_id = column_text(s, 14);
    e.client_id = column_text(s, 15);
    e.client_ref_id = column_text(s, 16);
    e.version = sqlite3_column_int64(s, 17);
    e.updated_at = *column_text(s, 18);
    e.workspace_id = column_text(s, 19);
    e.created_by = column_text(s, 20);
    e.fix_requested = sqlite3_column_int64(s, 21) != 0;
    e.fix_request_text = column_text(s, 22);
    e.fix_requested_by = column_text(s, 23);
    out.push_back(std::move(e));
  }
  sqlite3_finalize(s);
  return out;
}

// Takes seconds and prints milliseconds. The ratio is store over raw: 0.9 s against 0.6 s gives
// 1.5, and a figure above 1 means the store took longer. It is 0 when the raw time is not
// positive, which avoids the division.
double report(const char* what, double store_seconds, double raw_seconds) {
  const double ratio = raw_seconds > 0 ? store_seconds / raw_seconds : 0;
  std::printf("%-14s store %10s ms   raw %10s ms   ratio %6s\n", what, number(store_seconds * 1000, 2).c_str(),
              number(raw_seconds * 1000, 2).c_str(), number(ratio, 2).c_str());
  return ratio;
}

// A private folder for the two database files, removed at the end.
struct WorkFolder {
  std::filesystem::path path;
  WorkFolder() {
    // mkdtemp replaces the six X in place, so it needs a writable string, and the path is taken
    // from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "th-store-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) die("mkdtemp failed");
    path = pattern;
  }
  ~WorkFolder() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

int main(int argc, char** argv) {
  th::bench::program_name = "store_bench";
  const long long rows = th::bench::rows_argument(argc, argv, 100000, 1);

  // Declared before the connections and therefore destroyed after them, so both files are closed
  // by the time the folder is removed.
  WorkFolder folder;
  const std::vector<TimeEntry> entries = make_entries(rows);
  th::store::Connection store_db = must(th::store::open_database(folder.path / "store.db"), "opening store file");
  // Opened the same way as the store's file, since raw_insert writes to time_entries and
  // sync_queue without creating them.
  th::store::Connection raw_db = must(th::store::open_database(folder.path / "raw.db"), "opening raw file");
  // With queuing on, the store writes a queue row for each entry, matching the one raw_insert
  // writes by hand. Without it the two insert times would cover different work.
  store_db.set_sync_queuing(th::store::SyncQueuing::on);
  const std::string now = store_db.now();

  // Both insert runs commit once at the end, so the figures compare the
  // statements' work rather than the disk's commit latency.
  const double store_insert = seconds_of([&] {
    auto tx = must(th::store::Transaction::begin(store_db), "begin");
    for (const TimeEntry& e : entries) must(th::store::insert_entry_row(store_db, e), "insert_entry_row");
    must(tx.commit(), "commit");
  });
  const double raw_insert_seconds = seconds_of([&] {
    auto tx = must(th::store::Transaction::begin(raw_db), "begin");
    raw_insert(raw_db.handle(), entries, now);
    must(tx.commit(), "commit");
  });

  // These bounds have the same width and offset as the generated start times, so comparing them as
  // text gives the order in time.
  const std::optional<std::string> month_from = "2024-06-01T00:00:00+00:00";
  const std::optional<std::string> month_to = "2024-07-01T00:00:00+00:00";
  std::size_t store_month_rows = 0, raw_month_rows = 0, store_all_rows = 0, raw_all_rows = 0;
  const double store_month = best_of(kReadRepeats, [&] {
    store_month_rows =
        must(th::store::load_entries_in_range(store_db, "bench-user", month_from, month_to), "month").size();
  });
  // Reads the store's file, not the raw one, so both sides of the list comparison meet the same
  // pages and indexes.
  const double raw_month =
      best_of(kReadRepeats, [&] { raw_month_rows = raw_list(store_db.handle(), month_from, month_to).size(); });
  const double store_all = best_of(kReadRepeats, [&] {
    store_all_rows =
        must(th::store::load_entries_in_range(store_db, "bench-user", std::nullopt, std::nullopt), "all").size();
  });
  const double raw_all =
      best_of(kReadRepeats, [&] { raw_all_rows = raw_list(store_db.handle(), std::nullopt, std::nullopt).size(); });

  // A list that lost rows would look fast, so the counts are compared before the results are
  // printed. With 100000 rows, June holds 8333 of them and the full list must hold all 100000.
  if (store_month_rows != raw_month_rows || store_all_rows != raw_all_rows ||
      static_cast<long long>(store_all_rows) != rows) {
    die("store and raw runs disagree on the rows");
  }
  std::printf("rows %s, one month %s rows, queue rows %s\n", integer(rows).c_str(),
              integer(static_cast<long long>(store_month_rows)).c_str(),
              integer(must(th::store::count_queue(store_db, "bench-user"), "count queue")).c_str());
  const double insert_ratio = report("insert", store_insert, raw_insert_seconds);
  const double month_ratio = report("list month", store_month, raw_month);
  // Printed for information; its ratio is dropped and no target is set for it.
  report("list all", store_all, raw_all);
  target_line("insert, store / raw", insert_ratio, Goal::at_most, 1.5);
  target_line("list month, store / raw", month_ratio, Goal::at_most, 2);
  return 0;
}
