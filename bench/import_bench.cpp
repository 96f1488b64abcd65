// Import benchmark: the Toggl CSV import beside the floor of the same work done with raw SQLite.
//
//   import_bench [--rows N]   (default 100000)
//
// Writes a Toggl-layout file of N varied rows (people, clients, projects,
// tags, quoted descriptions, a zone with daylight saving), imports it into a
// fresh store file, then does the floor in another fresh file: a plain CSV
// parse into statements prepared once by hand that write the same rows (the
// entries, their tag links, the clients, projects and tags, and a queue row
// for each) in one transaction. Prints both times and their ratio.
#include <sqlite3.h>
#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.hpp"
#include "exchange/import/import.hpp"
#include "records/base/ids.hpp"
#include "records/time/time.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/sql.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUser = "bench-user";
// Stored as the user's timezone and used to read the file's local times in both runs, so the
// import and the floor turn the same text into the same instants.
constexpr std::string_view kZone = "Europe/Berlin";

// Leaves through std::exit, which does not unwind the stack, so the removal of the folder at the
// end of main is not reached.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "import_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(th::Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error().text());
  return std::move(*result);
}
void must(th::Status status, const char* what) {
  if (!status) die(std::string(what) + ": " + status.error().text());
}

// to_chars ignores the locale, so the decimal mark stays a point; a value that does not fit the
// buffer becomes "?".
std::string number(double value, int decimals) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Pads a value of 0 to 99 to two digits: 7 gives "07", 30 gives "30".
std::string two(long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Quotes the cell whatever it holds and doubles inner quotes, so a "b" becomes "a ""b""" and a
// comma inside a cell does not split it; next_record undoes exactly this.
std::string csv_cell(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// N rows over five people, 20 clients, 100 projects and 30 tags; starts ten
// minutes apart from 2024-01-01 local time, so both daylight-saving changes
// of the zone fall inside (rows in their gap or overlap import all the same).
std::string make_file(long rows) {
  const char* people[] = {"Anna Smith", "Иван Петров", "Bob", "Carol", "Dave"};
  std::string out =
      "User,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,"
      "Duration,Tags\r\n";
  using namespace std::chrono;
  // Local time without a zone, as the file carries none. Ten-minute steps make 144 rows a day, so
  // 100000 rows run for about 694 days.
  const local_seconds first = local_days(year(2024) / January / 1) + hours(8);
  for (long i = 0; i < rows; ++i) {
    const local_seconds start = first + minutes(10 * i);
    // The nine minutes must agree with the fixed "00:09:00" written in the Duration column below.
    const local_seconds end = start + minutes(9);
    auto date_of = [](local_seconds t) { return th::records::date_text(year_month_day(floor<days>(t))); };
    auto time_of = [](local_seconds t) {
      // Seconds since local midnight: 30600 gives 8 hours, 510 % 60 = 30 minutes and 0 seconds, so
      // "08:30:00".
      const auto s = (t - floor<days>(t)).count();
      return two(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
    };
    const long person = i % 5;
    out += csv_cell(people[person]) + "," + csv_cell("person" + std::to_string(person) + "@example.com") + ",";
    // 20 divides 100, so a project number comes with one client only: "Project 37" is found under
    // "Client 17" each time. That keeps the client and project pairs at 100 at most.
    out += csv_cell("Client " + std::to_string(i % 20)) + "," + csv_cell("Project " + std::to_string(i % 100)) + ",";
    out += csv_cell("Task " + std::to_string(i % 997)) + ",";
    // Two rows of three have no description, which run_floor stores as NULL rather than as empty
    // text.
    out += csv_cell(i % 3 == 0 ? "Notes, with \"quotes\" and a comma" : "") + ",";
    out += csv_cell(i % 2 == 0 ? "Yes" : "No") + ",";
    out += csv_cell(date_of(start)) + "," + csv_cell(time_of(start)) + "," + csv_cell(date_of(end)) + "," +
           csv_cell(time_of(end)) + ",\"00:09:00\",";
    // The two tags of a row differ, since 7 is no multiple of 30: row 25 gets "tag 25, tag 2".
    // Each entry therefore has two distinct links.
    out += csv_cell("tag " + std::to_string(i % 30) + ", tag " + std::to_string((i + 7) % 30)) + "\r\n";
  }
  return out;
}

// Both runs start from a store made here, with the same user and settings, so that the table
// counts compared in main differ only by what each run wrote.
th::store::Connection fresh_store(const fs::path& path) {
  th::store::Connection db = must(th::store::open_database(path), "opening the store");
  db.set_sync_queuing(th::store::SyncQueuing::on);
  th::records::LocalUser user;
  user.id = std::string(kUser);
  user.login = "bench";
  user.timezone = std::string(kZone);
  must(th::store::upsert_local_user(db, user), "adding the user");
  return db;
}

std::int64_t count(th::store::Connection& db, std::string_view table) {
  // A table name cannot be a bound parameter, so it is joined into the SQL; the callers pass fixed
  // names.
  return must(th::store::query_one_integer(db, "SELECT COUNT(*) FROM " + std::string(table)), "counting");
}

// --- the floor ---

// A plain RFC 4180 split: no checks beyond what the rows need.
bool next_record(std::string_view bytes, std::size_t& at, std::vector<std::string>& fields) {
  // The caller keeps `at` between calls, and each call leaves it at the start of the next record.
  // The result is false only when no bytes were left at the start.
  fields.clear();
  if (at >= bytes.size()) return false;
  std::string cell;
  // The bound includes the end itself, so a last cell that is empty still counts: "a," without a
  // line end gives "a" and "". Inside quotes neither commas nor line ends stop the cell.
  while (at <= bytes.size()) {
    cell.clear();
    if (at < bytes.size() && bytes[at] == '"') {
      ++at;
      while (at < bytes.size()) {
        if (bytes[at] == '"') {
          if (at + 1 < bytes.size() && bytes[at + 1] == '"') {
            cell += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        cell += bytes[at++];
      }
    } else {
      while (at < bytes.size() && bytes[at] != ',' && bytes[at] != '\r' && bytes[at] != '\n') cell += bytes[at++];
    }
    fields.push_back(cell);
    if (at < bytes.size() && bytes[at] == ',') {
      ++at;
      continue;
    }
    // Accepts \r\n, \n or \r alone as the end of a record.
    if (at < bytes.size() && bytes[at] == '\r') ++at;
    if (at < bytes.size() && bytes[at] == '\n') ++at;
    break;
  }
  return true;
}

// The length is passed because a string_view need not end in a zero byte. The caller owns the
// statement and must finalize it.
sqlite3_stmt* prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    die(std::string("raw prepare: ") + sqlite3_errmsg(db));
  }
  return s;
}

void bind_text(sqlite3_stmt* s, int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the text at once, so the caller may change or drop its string
  // before the step.
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void bind_optional(sqlite3_stmt* s, int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(s, index, *text);
  } else {
    // Bindings survive sqlite3_reset, so skipping an absent value would write the previous row's
    // value again.
    sqlite3_bind_null(s, index);
  }
}

// For statements that return no rows; a returned row would count as failure. The reset makes the
// statement ready for the next bind and step.
void step_done(sqlite3* db, sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) die(std::string("raw step: ") + sqlite3_errmsg(db));
  sqlite3_reset(s);
}

// What the floor keeps from row to row. It has no destructor: run_floor prepares the statements
// and finalizes them. It is filled by position, so the order of the members must match the braces
// there.
struct Floor {
  sqlite3* db;
  sqlite3_stmt* entry;
  sqlite3_stmt* link;
  sqlite3_stmt* queue;
  sqlite3_stmt* reference[3];  // clients, projects, tags
  // Indexed like `reference`: for each kind, the ids already written in this run, so a repeated
  // name costs a lookup and no SQL.
  std::unordered_map<std::string, std::string> ids[3];
  // Taken once, so all rows of the run carry the same creation and update time.
  std::string now;

  void queued(std::string_view type, std::string_view payload) {
    bind_text(queue, 1, kUser);
    bind_text(queue, 2, type);
    bind_text(queue, 3, "create");
    bind_text(queue, 4, payload);
    bind_text(queue, 5, now);
    step_done(db, queue);
  }

  // Finds or creates: the first sight of a name inserts its row, adds a queue row and remembers
  // the id; later calls return that id. `kind` is 0 for clients, 1 for projects, 2 for tags. The
  // name enters the JSON as it is, so it must need no escaping, as holds for the generated names.
  std::string id_of(int kind, const std::string& name, const std::optional<std::string>& client = std::nullopt) {
    // The client is part of the key, so equal project names under two clients stay two projects.
    // The zero byte keeps "ab" + "c" apart from "a" + "bc".
    const std::string key = client.value_or("") + '\0' + name;
    if (auto found = ids[kind].find(key); found != ids[kind].end()) return found->second;
    std::string id = th::records::new_record_id();
    sqlite3_stmt* s = reference[kind];
    bind_text(s, 1, id);
    bind_text(s, 2, kUser);
    bind_text(s, 3, name);
    bind_text(s, 4, now);
    // Only the projects statement has a fifth parameter.
    if (kind == 1) bind_optional(s, 5, client);
    step_done(db, s);
    const char* types[] = {"client", "project", "tag"};
    queued(types[kind], "{\"id\":\"" + id + "\",\"name\":\"" + name + "\"}");
    ids[kind].emplace(key, id);
    return id;
  }
};

// Does the whole job inside the timed span: reading the file, preparing, inserting and committing.
// Returns the number of entries written, which main holds against the import's own count.
long run_floor(th::store::Connection& store, const std::string& path, const th::records::Zone& zone) {
  sqlite3* db = store.handle();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Floor f{db,
          prepare(db,
                  "INSERT INTO time_entries (id, user_id, workspace_id, created_by, project_id, task, description, "
                  "start_time, end_time, is_billable, is_running, archived, client_id, client_ref_id, version, "
                  "created_at, updated_at) VALUES (?1, ?2, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0, 'import', ?9, 1, "
                  "?10, ?10)"),
          prepare(db, "INSERT OR IGNORE INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)"),
          prepare(db,
                  "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES (?1, ?2, ?3, ?4, "
                  "?5)"),
          {prepare(db, "INSERT INTO clients (id, user_id, name, updated_at) VALUES (?1, ?2, ?3, ?4)"),
           prepare(db, "INSERT INTO projects (id, user_id, name, updated_at, client_id) VALUES (?1, ?2, ?3, ?4, ?5)"),
           prepare(db, "INSERT INTO tags (id, user_id, name, updated_at) VALUES (?1, ?2, ?3, ?4)")},
          {},
          th::records::current_timestamp()};
  // One transaction for all rows, so the cost of a commit is paid once and not per statement.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) die("raw begin");
  std::size_t at = 0;
  std::vector<std::string> fields;
  next_record(bytes, at, fields);  // the header, in the layout's fixed order
  long rows = 0;
  std::string payload;
  while (next_record(bytes, at, fields)) {
    const auto start = th::exchange::parse_import_datetime(zone, fields[7], fields[8]);
    // A row whose start cannot be read is left out and not counted; an unreadable end only leaves
    // end_time NULL.
    if (!start) continue;
    const auto end = th::exchange::parse_import_datetime(zone, fields[9], fields[10]);
    th::records::TimeEntry e;
    e.id = th::records::new_record_id();
    e.user_id = std::string(kUser);
    // The client comes first because the project's row and key need its id; both rows exist before
    // the entry that refers to them.
    e.client_ref_id = f.id_of(0, fields[2]);
    e.project_id = f.id_of(1, fields[3], e.client_ref_id);
    e.task = fields[4];
    if (!fields[5].empty()) e.description = fields[5];
    e.start_time = th::records::timestamp_text(*start);
    if (end) e.end_time = th::records::timestamp_text(*end);
    e.is_billable = fields[6] == "Yes";
    e.client_id = "import";
    e.updated_at = f.now;
    bind_text(f.entry, 1, e.id);
    bind_text(f.entry, 2, e.user_id);
    bind_optional(f.entry, 3, e.project_id);
    bind_text(f.entry, 4, e.task);
    bind_optional(f.entry, 5, e.description);
    bind_text(f.entry, 6, e.start_time);
    bind_optional(f.entry, 7, e.end_time);
    sqlite3_bind_int(f.entry, 8, e.is_billable);
    bind_optional(f.entry, 9, e.client_ref_id);
    bind_text(f.entry, 10, f.now);
    step_done(db, f.entry);
    // A view into `fields`, valid until next_record clears it for the next row.
    std::string_view tags = fields[12];
    while (true) {
      const std::size_t comma = tags.find(',');
      std::string name(tags.substr(0, comma));
      // The cell separates tags by a comma and a space: "tag 3, tag 10" splits into "tag 3" and "
      // tag 10", and the space is dropped so that both find the same id as elsewhere.
      if (!name.empty() && name.front() == ' ') name.erase(0, 1);
      const std::string tag = f.id_of(2, name);
      e.tags.push_back(tag);
      bind_text(f.link, 1, e.id);
      bind_text(f.link, 2, tag);
      step_done(db, f.link);
      if (comma == std::string_view::npos) break;
      tags.remove_prefix(comma + 1);
    }
    // The buffer is reused and the writer appends, so it must be emptied first. The JSON is
    // written after the tag loop because it includes e.tags.
    payload.clear();
    th::records::write_time_entry_json(e, payload);
    f.queued("time_entry", payload);
    ++rows;
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die("raw commit");
  // SQLite cannot fully close a connection that still has unfinalized statements.
  for (sqlite3_stmt* s : {f.entry, f.link, f.queue, f.reference[0], f.reference[1], f.reference[2]}) {
    sqlite3_finalize(s);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 100000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      rows = std::strtol(argv[++i], nullptr, 10);
    } else {
      die("usage: import_bench [--rows N]");
    }
  }
  // strtol gives 0 for text that does not start with a number, so such an argument ends here too.
  if (rows <= 0) die("--rows must be positive");

  std::string pattern = (fs::temp_directory_path() / "tallyhour_import_bench_XXXXXX").string();
  // mkdtemp replaces the X's in place, so `folder` can be taken from `pattern` only afterwards.
  if (!::mkdtemp(pattern.data())) die("mkdtemp failed");
  const fs::path folder = pattern;
  const fs::path csv = folder / "toggl.csv";
  {
    // The inner scope closes the stream, so the file is completely written before the import opens
    // it.
    std::ofstream out(csv, std::ios::binary);
    out << make_file(rows);
  }
  const th::records::Zone zone = th::records::parse_timezone(kZone);

  // The store is opened and the user added before the clock starts, here and for the floor, so
  // neither figure includes the set-up.
  th::store::Connection imported = fresh_store(folder / "import.db");
  const auto import_start = Clock::now();
  const th::records::ImportResult result =
      must(th::exchange::import_toggl_rows(imported, kUser, zone, csv.string(), {}, {}), "import");
  const double import_ms = std::chrono::duration<double, std::milli>(Clock::now() - import_start).count();

  th::store::Connection floor_db = fresh_store(folder / "floor.db");
  const auto floor_start = Clock::now();
  const long floor_rows = run_floor(floor_db, csv.string(), zone);
  const double floor_ms = std::chrono::duration<double, std::milli>(Clock::now() - floor_start).count();

  for (std::string_view table : {"time_entries", "time_entry_tags", "clients", "projects", "tags", "sync_queue"}) {
    // Compares row counts, not contents. If all 100000 rows import, the floor writes 100000
    // entries, 200000 links, 20 clients, 100 projects, 30 tags and 100150 queue rows.
    if (count(imported, table) != count(floor_db, table))
      die("the two runs wrote different rows in " + std::string(table));
  }
  if (static_cast<long>(result.imported) != floor_rows) die("the two runs imported different numbers of rows");

  std::printf("rows in file        %ld\n", rows);
  std::printf("imported / skipped  %llu / %llu\n", static_cast<unsigned long long>(result.imported),
              static_cast<unsigned long long>(result.skipped));
  // Rows per millisecond times 1000: 100000 rows in 500 ms are 200000 rows/s.
  std::printf("import              %s ms  (%s rows/s)\n", number(import_ms, 1).c_str(),
              number(rows / import_ms * 1000, 0).c_str());
  std::printf("parse-insert floor  %s ms  (%s rows/s)\n", number(floor_ms, 1).c_str(),
              number(rows / floor_ms * 1000, 0).c_str());
  // With a limit of 0 a single skipped row misses the target. The results of both target lines are
  // not used, so a miss is printed but leaves the exit status at 0.
  th::bench::target_line("rows skipped", static_cast<double>(result.skipped), th::bench::Goal::at_most, 0, "", 0);
  // 500 ms against a floor of 400 ms gives 1.25, which meets the target.
  th::bench::target_line("import / parse-insert floor", import_ms / floor_ms, th::bench::Goal::at_most, 1.3);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
