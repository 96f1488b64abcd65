// Command benchmark: one month of list_time_entries through dispatch (decoding, store, JSON answer) beside the raw SQLite query of the same rows.
//
//   commands_bench [--rows N]   (default 100000)
//
// Fills a fresh store file with N entries of one user spread over twelve
// months, then times listing the last month both ways, in turn over several
// rounds; the best round of each counts. Prints both times, the row count and
// the ratio. The answer is megabytes of JSON, so the time of writing that text
// alone from the month's records in memory is printed too, and the list is
// held to the raw query plus that writing as well.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/bench_support.hpp"
#include "commands/commands.hpp"
#include "records/accounts.hpp"
#include "records/json/json.hpp"
#include "records/time_entry.hpp"
#include "state/app_state.hpp"
#include "store/database.hpp"
#include "store/entry_lists.hpp"
#include "store/local_users.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"

namespace {

using namespace th::bench;


constexpr int kRepeats = 9;
constexpr std::int64_t kSpanSeconds = 365LL * 86400;  // twelve months before the listed month's end
constexpr std::string_view kUser = "bench-user";
constexpr std::string_view kMonthStart = "2025-03-01T00:00:00+00:00";
constexpr std::string_view kMonthEnd = "2025-04-01T00:00:00+00:00";

void fill(th::store::Connection& db, long long rows) {
  if (auto s = th::store::execute_batch(db, "BEGIN"); !s) die(s.error().text());
  auto insert = th::store::Statement::prepare(
      db,
      "INSERT INTO time_entries (id, user_id, task, description, start_time, end_time, is_billable, updated_at, "
      "version, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?5, 1, ?5)");
  if (!insert) die(insert.error().text());
  const auto month_end = th::records::parse_rfc3339(kMonthEnd).value();
  for (long long i = 0; i < rows; ++i) {
    const auto start = month_end - std::chrono::seconds(kSpanSeconds * (i + 1) / (rows + 1));
    const std::string start_text = th::records::timestamp_text(start);
    const std::string end_text = th::records::timestamp_text(start + std::chrono::minutes(25));
    if (auto s = insert->bind("entry-" + integer(i), kUser, "task " + integer(i % 500), "a description", start_text,
                              end_text);
        !s) {
      die(s.error().text());
    }
    if (auto r = insert->run(); !r) die(r.error().text());
    insert->reset();
  }
  if (auto s = th::store::execute_batch(db, "COMMIT"); !s) die(s.error().text());
}

// The same rows and columns as the list, read column by column, nothing built.
long long raw_month(sqlite3* db) {
  const std::string sql = "SELECT " + std::string(th::store::kEntryColumns) +
                          " FROM time_entries WHERE user_id = ?1 AND deleted_at IS NULL AND start_time >= ?2 AND "
                          "start_time < ?3 ORDER BY start_time DESC";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  sqlite3_bind_text(statement, 1, kUser.data(), static_cast<int>(kUser.size()), SQLITE_STATIC);
  sqlite3_bind_text(statement, 2, kMonthStart.data(), static_cast<int>(kMonthStart.size()), SQLITE_STATIC);
  sqlite3_bind_text(statement, 3, kMonthEnd.data(), static_cast<int>(kMonthEnd.size()), SQLITE_STATIC);
  long long rows = 0;
  std::size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      if (sqlite3_column_type(statement, c) == SQLITE_TEXT)
        bytes += std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
    }
    ++rows;
  }
  sqlite3_finalize(statement);
  if (bytes == 0 && rows > 0) die("raw query read nothing");
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  th::bench::program_name = "commands_bench";
  const long long rows = th::bench::rows_argument(argc, argv, 100000, 0);
  std::string folder = (std::filesystem::temp_directory_path() / "th-commands-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) die("mkdtemp failed");
  const std::filesystem::path db_path = std::filesystem::path(folder) / "tallyhour.db";

  auto opened = th::store::open_database(db_path);
  if (!opened) die(opened.error().text());
  fill(*opened, rows);
  th::records::LocalUser user;
  user.id = std::string(kUser);
  if (auto s = th::store::upsert_local_user(*opened, user); !s) die(s.error().text());
  sqlite3* raw = opened->handle();
  th::state::AppState state(std::move(*opened));
  state.data_dir = folder;
  state.db_path = db_path;

  th::json::Value args = th::json::Value::object();
  args["userId"] = std::string(kUser);
  args["from"] = "2025-03-01T00:00:00Z";  // the interface's instants carry the letter Z
  args["to"] = "2025-04-01T00:00:00Z";
  std::size_t answer_bytes = 0;
  auto list = [&] {
    th::commands::Answer answer = th::commands::dispatch(state, "list_time_entries", args);
    if (!answer) die(answer.error());
    answer_bytes = answer->size();
  };
  long long listed = 0;
  auto query = [&] {
    auto guard = state.db.lock();
    listed = raw_month(raw);
  };

  // The same answer's text written from the month's records, already read: what the list costs
  // beyond its rows however it reads them.
  std::vector<th::records::TimeEntry> month;
  {
    auto db = state.db.lock();
    month = must(th::store::load_entries_in_range(*db, kUser, std::string(kMonthStart), std::string(kMonthEnd)),
                 "loading the month");
  }
  list();  // once untimed, for the answer's size
  std::size_t written_bytes = 0;
  auto write = [&] {
    std::string text;
    text.reserve(answer_bytes);
    text += '[';
    for (std::size_t i = 0; i < month.size(); ++i) {
      if (i > 0) text += ',';
      th::records::write_time_entry_json(month[i], text);
    }
    text += ']';
    written_bytes = text.size();
  };
  // The three in turn, round after round, so a busy spell of the machine falls on all of them
  // alike; the best round of each counts.
  double dispatched = 1e300;
  double direct = 1e300;
  double writing = 1e300;
  for (int round = 0; round < kRepeats; ++round) {
    dispatched = std::min(dispatched, seconds_of(list));
    direct = std::min(direct, seconds_of(query));
    writing = std::min(writing, seconds_of(write));
  }
  if (written_bytes != answer_bytes) die("the written JSON is not the answer's size");

  std::printf("entries in store: %s\n", integer(rows).c_str());
  std::printf("entries in the month: %s (answer %s bytes)\n", integer(listed).c_str(),
              integer(static_cast<long long>(answer_bytes)).c_str());
  std::printf("list_time_entries through dispatch: %s ms\n", number(dispatched * 1000, 3).c_str());
  std::printf("raw SQLite query of the same rows: %s ms\n", number(direct * 1000, 3).c_str());
  std::printf("writing the answer's JSON alone: %s ms\n", number(writing * 1000, 3).c_str());
  target_line("list month, dispatch / raw", direct > 0 ? dispatched / direct : 0, Goal::at_most, 1.5);
  target_line("list month, dispatch / (raw + writing the JSON)",
              direct + writing > 0 ? dispatched / (direct + writing) : 0, Goal::at_most, 1.5);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
