// Sync benchmark: N entries pushed by one desktop and pulled by another through the real server, beside raw SQLite.
//
//   sync_bench [--rows N]   (default 10000)
//
// Starts tallyhour_server from a fresh temporary folder on 127.0.0.1, signs
// one account in on two desktop stores, queues N entries on the first, and
// times the first desktop's sync cycle (the push, in batches of 100) and the
// second's (the pull, page by page). Before and after, inserts and selects the
// same rows with raw SQLite statements prepared once; prints each time, the
// ratio against the faster raw run, and the processor time the desktops
// themselves spent in each cycle.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/bench_support.hpp"
#include "records/time/time.hpp"
#include "records/time_entry.hpp"
#include "state/credential_store.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "sync/cycle.hpp"
#include "sync/session.hpp"
#include "sync/worker.hpp"

namespace {

using namespace th::bench;

namespace fs = std::filesystem;

// Measures a push and a pull between two desktop stores through a server process, and sets their
// sum against plain SQLite work. main times raw_sqlite, starts Server, signs in two Desktops and
// gives each an untimed cycle. The sender's timed push must come before the receiver's pull, which
// can fetch only what the server already holds. Each cycle is followed by a check on its row
// count, so an incomplete sync yields no result. Last, rewrite_entries writes the rows stored by
// server and receiver again with bare statements, while both databases still exist.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of this process (both desktops, every thread), so the
// desktop side's own work shows apart from the time spent waiting on the server.
double cpu_seconds() {
  // RUSAGE_SELF leaves child processes out, so the server's work is not counted.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Joins whole seconds and microseconds: 2 s and 500000 us give 2.5. With several threads busy,
  // the sum of user and system time can exceed the elapsed time.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// `name` must end in six X, which mkdtemp replaces to make a new folder open to this user alone.
// The caller has to remove it.
fs::path fresh_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / name).string();
  if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a temporary folder");
  return pattern;
}

// The real server binary copied into a private folder and run there.
class Server {
 public:
  Server() : folder_(fresh_folder("th_sync_bench_server_XXXXXX")) {
    const fs::path binary = folder_ / "tallyhour_server";
    fs::copy_file(TH_SERVER_BINARY, binary);
    int pipe_fds[2];
    // Both ends close on exec, but the copy that dup2 puts on the child's standard error does not
    // carry that flag. The server thus keeps just that one descriptor of the pipe.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDERR_FILENO);
      // Standard output goes to /dev/null, so the pipe carries standard error alone, where the
      // banner is awaited.
      int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::chdir(folder_.c_str());
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its write end, so a server that dies early causes an end of file. The
    // read then returns 0 and the loop stops with the text so far instead of waiting out the 30
    // seconds.
    std::string banner;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The search covers all the text gathered, because one read may bring only part of the line.
    while (banner.find("press Ctrl+C to stop\n") == std::string::npos) {
      if (Clock::now() > deadline) die("the server did not start");
      pollfd entry{pipe_fds[0], POLLIN, 0};
      // Waiting at most 100 ms at a time brings control back to the deadline test even when the
      // server prints nothing.
      if (::poll(&entry, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) die("the server ended: " + banner);
      banner.append(buffer, static_cast<std::size_t>(n));
    }
    // The read end stays open while the server runs; once closed, any later write by the server to
    // standard error would fail with a broken pipe.
    stderr_fd_ = pipe_fds[0];
    // Read only after the banner, by which time the server is expected to have written the file.
    // If it is missing the text stays empty, and the prefix check below ends the run.
    std::ifstream in(folder_ / "serverdata" / "endpoint.txt");
    std::ostringstream text;
    // Without a newline, find returns npos and substr keeps the whole text, so a file of one
    // unterminated line works too.
    text << in.rdbuf();
    // The first line is the loopback address; a LAN address may follow.
    endpoint_ = text.str().substr(0, text.str().find('\n'));
    if (!endpoint_.starts_with("http://127.0.0.1:")) die("unexpected endpoint " + endpoint_);
  }
  // The process is killed and waited for before its folder goes, so it cannot write there during
  // the removal. The wait also leaves no zombie behind.
  ~Server() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(stderr_fd_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string api_base() const { return endpoint_ + "/api/v1"; }
  // Valid only while this object lives, because the destructor deletes the folder.
  fs::path database() const { return folder_ / "serverdata" / "tallyhour-server.db"; }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::string endpoint_;
};

// One desktop's store and sync handles, signed in as the bench's account.
struct Desktop {
  // The order matters: the settings are filled before the worker context is built from the
  // handles, and the local user is stored before signing in. The session is set last, once the
  // server has granted a token, so cycle() must not be called earlier.
  explicit Desktop(const std::string& api_base) : folder(fresh_folder("th_sync_bench_desktop_XXXXXX")) {
    handles.sync_settings = std::make_shared<th::store::Guarded<th::state::SyncSettings>>();
    handles.session = std::make_shared<th::store::Guarded<std::optional<th::state::OnlineSession>>>();
    handles.sync_status = std::make_shared<th::store::Guarded<th::records::SyncStatus>>();
    handles.wake = std::make_shared<th::state::SyncWake>();
    handles.notifications = std::make_shared<th::store::Guarded<std::vector<th::records::TaskNotification>>>();
    {
      // The braces end the lock's life here, so it is not still held when the handles are used
      // below.
      auto settings = handles.sync_settings->lock();
      settings->api_base = api_base;
      settings->client_id = "bench";
      settings->calm = false;
    }
    // The lambda holds its own copy of the path and so does not depend on this object's address or
    // lifetime.
    handles.keychain = std::make_shared<th::state::Keychain>(std::make_shared<th::state::MemoryCredentialStore>(),
                                                             [dir = folder] { return dir; });
    context = th::sync::worker_context(handles, folder / "tallyhour.db");
    // This connection is the bench's own, for queueing and counting; the sync cycle is given the
    // path of the same file.
    db = must(th::store::open_database(folder / "tallyhour.db"), "opening the desktop store");
    // Without queuing, the inserted entries would leave nothing in the queue for the push cycle to
    // send.
    db.set_sync_queuing(th::store::SyncQueuing::on);
    th::records::LocalUser user;
    // The same id appears in entry() and in the call in cycle(); all three must match for the
    // queued rows to belong to the user being synced.
    user.id = "bench-user";
    user.login = "bench";
    must(th::store::upsert_local_user(db, user), "adding the local user");
    // Both desktops pass the same login and password, so the second reaches the account that the
    // first one used.
    auto tokens =
        must(th::sync::login_or_register(api_base, user.id, "bench", "bench-password", "", "", "UTC"), "signing in");
    if (!tokens) die("the server granted no session");
    *handles.session->lock() = th::state::OnlineSession{user.id, tokens->access_token};
  }
  ~Desktop() {
    // Assigning an empty connection closes the store before its folder is removed; as a member it
    // would otherwise close only after this body.
    db = th::store::Connection();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // main calls this directly, so the time around the call covers one cycle. A failed cycle ends
  // the benchmark instead of giving a short time.
  void cycle() {
    must(th::sync::run_sync_cycle(context, *handles.sync_status, context.db_path, "bench-user", *handles.notifications),
         "sync cycle");
  }

  fs::path folder;
  th::state::SyncWorkerHandles handles;
  th::sync::WorkerContext context;
  th::store::Connection db;
};

// The id comes from the index and is unique, as the primary key in raw_sqlite requires. Tasks
// repeat every 97 rows, so index 100 gives "Task 3"; the times are the same for all rows.
th::records::TimeEntry entry(long long index) {
  th::records::TimeEntry e;
  e.id = "bench-" + integer(index);
  e.user_id = "bench-user";
  e.task = "Task " + integer(index % 97);
  e.description = "Benchmark entry";
  e.start_time = "2024-03-01T09:00:00+00:00";
  e.end_time = "2024-03-01T10:00:00+00:00";
  e.updated_at = "2024-03-01T10:00:00+00:00";
  return e;
}

// The same rows with statements prepared once, in one transaction; then all read back.
std::pair<double, double> raw_sqlite(long long rows) {
  const fs::path folder = fresh_folder("th_sync_bench_raw_XXXXXX");
  sqlite3* db = nullptr;
  sqlite3_open((folder / "raw.db").c_str(), &db);
  // A reduced table with just the fields entry() sets and a version, so this is the least work for
  // the same rows. rewrite_entries covers the programs' full tables.
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE e (id TEXT PRIMARY KEY, user_id "
               "TEXT, task TEXT, description TEXT, start_time TEXT, end_time TEXT, updated_at TEXT, version INTEGER)",
               nullptr, nullptr, nullptr);
  auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO e VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)", -1, &insert, nullptr);
  for (long long i = 0; i < rows; ++i) {
    th::records::TimeEntry e = entry(i);
    // SQLITE_TRANSIENT makes SQLite copy the text. The bindings outlive `e`, which is destroyed at
    // the end of each turn.
    sqlite3_bind_text(insert, 1, e.id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, e.user_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, e.task.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, e.description->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, e.start_time.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 6, e.end_time->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, e.updated_at.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) die("raw insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The commit falls inside the timed span, so the insert figure includes writing the transaction
  // out.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double inserted = seconds_since(start);

  start = Clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, user_id, task, description, start_time, end_time, updated_at, version FROM e", -1,
                     &select, nullptr);
  long long read = 0;
  std::size_t bytes = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    // Asking for the size of each text column makes the loop touch the values and not merely count
    // rows. The version column is left out of the sum.
    for (int column = 0; column < 7; ++column) bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, column));
    ++read;
  }
  sqlite3_finalize(select);
  const double selected = seconds_since(start);
  // A read cut short would flatter the raw side, so the count must match exactly.
  if (read != rows || bytes == 0) die("raw select read " + integer(read) + " rows");
  sqlite3_close(db);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return {inserted, selected};
}

// The time entries of `source` written by raw SQLite into a fresh file of
// the same schema, `per_transaction` rows to a transaction, as the program
// of that file writes them. The seconds the writing took.
double rewrite_entries(const fs::path& source, long long per_transaction) {
  sqlite3* from = nullptr;
  // Opened read-only because the file belongs to a server or desktop that is still running.
  if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    die("opening " + source.string());
  const fs::path folder = fresh_folder("th_sync_bench_floor_XXXXXX");
  sqlite3* to = nullptr;
  sqlite3_open((folder / "floor.db").c_str(), &to);
  sqlite3_exec(to, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  // Tables before indexes, as each program creates them.
  sqlite3_stmt* schema = nullptr;
  sqlite3_prepare_v2(from,
                     "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY type = "
                     "'index', rowid",
                     -1, &schema, nullptr);
  // Entries without SQL, such as the automatic index of a primary key, are skipped by the query,
  // as SQLite makes them itself when the table is created. Within the two groups, rowid keeps the
  // order of creation.
  while (sqlite3_step(schema) == SQLITE_ROW) {
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(schema, 0));
    if (sqlite3_exec(to, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      die(std::string("schema: ") + sqlite3_errmsg(to));
  }
  sqlite3_finalize(schema);

  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(from, "SELECT * FROM time_entries ORDER BY rowid", -1, &read, nullptr);
  const int columns = sqlite3_column_count(read);
  // All rows are loaded into memory before the clock starts, so the result holds the writing and
  // none of the reading.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<int>> types;
  while (sqlite3_step(read) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    auto& type = types.emplace_back();
    for (int c = 0; c < columns; ++c) {
      // The type is recorded before the value is read as text, since that conversion would make it
      // undefined. It is also what separates a NULL from an empty string, both of which are kept
      // as "".
      type.push_back(sqlite3_column_type(read, c));
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read, c));
      row.emplace_back(text ? text : "");
    }
  }
  sqlite3_finalize(read);
  sqlite3_close(from);
  // Three columns would give "(?, ?, ?)". No column names are listed, so the values must follow
  // the table's own order, which holds because the schema was copied and the rows were read with
  // SELECT *.
  std::string sql = "INSERT INTO time_entries VALUES (";
  for (int c = 0; c < columns; ++c) sql += c == 0 ? "?" : ", ?";
  sql += ")";
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(to, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) die(sqlite3_errmsg(to));

  const auto start = Clock::now();
  // Only the inner loop advances `at`, so per_transaction must be at least 1 for this to end. With
  // 250 rows and 100 to a transaction, the commits cover 100, 100 and 50 rows.
  for (std::size_t at = 0; at < rows.size();) {
    sqlite3_exec(to, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (long long n = 0; n < per_transaction && at < rows.size(); ++n, ++at) {
      for (int c = 0; c < columns; ++c) {
        const std::string& value = rows[at][static_cast<std::size_t>(c)];
        // Numbers are turned back from text so that they are bound with the type they had in the
        // source. Parameters count from 1 and columns from 0, hence c + 1.
        switch (types[at][static_cast<std::size_t>(c)]) {
          case SQLITE_NULL: sqlite3_bind_null(insert, c + 1); break;
          case SQLITE_INTEGER: sqlite3_bind_int64(insert, c + 1, std::stoll(value)); break;
          case SQLITE_FLOAT: sqlite3_bind_double(insert, c + 1, std::stod(value)); break;
          default: sqlite3_bind_text(insert, c + 1, value.c_str(), static_cast<int>(value.size()), SQLITE_STATIC);
        }
      }
      if (sqlite3_step(insert) != SQLITE_DONE) die(std::string("floor insert: ") + sqlite3_errmsg(to));
      sqlite3_reset(insert);
    }
    sqlite3_exec(to, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double seconds = seconds_since(start);
  sqlite3_finalize(insert);
  sqlite3_close(to);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return seconds;
}

// Leaves out rows marked as deleted, so the figure is the number of live entries.
long long count_rows(th::store::Connection& db) {
  return must(th::store::query_one_integer(db, "SELECT COUNT(*) FROM time_entries WHERE deleted_at IS NULL"),
              "counting entries");
}

}  // namespace

int main(int argc, char** argv) {
  th::bench::program_name = "sync_bench";
  const long long rows = th::bench::rows_argument(argc, argv, 10000, 1);
  // Raw SQLite first as well: the figure after the sync can meet the file
  // system still busy with what the sync left to write. The ratio takes the
  // faster of the two.
  const auto [raw_insert_before, raw_select_before] = raw_sqlite(rows);
  // Declared before the desktops and so destroyed after them: the server outlives both of its
  // clients.
  Server server;
  Desktop sender(server.api_base());
  Desktop receiver(server.api_base());
  // Both desktops learn the workspaces first, so the timed cycles do only the push and the pull.
  sender.cycle();
  receiver.cycle();

  auto start = Clock::now();
  // One transaction around all inserts saves a commit per entry. This time is printed on its own
  // and is not part of the push.
  must(th::store::execute_batch(sender.db, "BEGIN"), "begin");
  for (long long i = 0; i < rows; ++i) must(th::store::insert_entry_row(sender.db, entry(i)), "queueing an entry");
  must(th::store::execute_batch(sender.db, "COMMIT"), "commit");
  const double queued = seconds_since(start);

  start = Clock::now();
  double cpu_start = cpu_seconds();
  sender.cycle();
  const double pushed = seconds_since(start);
  const double pushed_cpu = cpu_seconds() - cpu_start;
  // Checked straight after the push, because the status describes the sender's cycles and the pull
  // needs all rows on the server.
  if (sender.handles.sync_status->lock()->last_applied != rows) die("the server did not apply every row");

  start = Clock::now();
  cpu_start = cpu_seconds();
  receiver.cycle();
  const double pulled = seconds_since(start);
  const double pulled_cpu = cpu_seconds() - cpu_start;
  if (count_rows(receiver.db) != rows) die("the second desktop did not receive every row");

  const auto [raw_insert_after, raw_select_after] = raw_sqlite(rows);
  // The two runs are compared by their totals and one is taken whole, so insert and select come
  // from the same run. With 0.05 + 0.01 s before and 0.04 + 0.03 s after, the first pair is used
  // although its insert was slower.
  const bool before_faster = raw_insert_before + raw_select_before <= raw_insert_after + raw_select_after;
  const double raw_insert = before_faster ? raw_insert_before : raw_insert_after;
  const double raw_select = before_faster ? raw_select_before : raw_select_after;
  const double sync_total = pushed + pulled;
  const double raw_total = raw_insert + raw_select;
  std::printf("rows: %s\n", integer(rows).c_str());
  std::printf("queueing on the first desktop: %s s\n", number(queued, 3).c_str());
  std::printf("push cycle (batches of 100): %s s\n", number(pushed, 3).c_str());
  std::printf("pull cycle on the second desktop: %s s\n", number(pulled, 3).c_str());
  std::printf("desktop processor time in the push cycle: %s s, in the pull cycle: %s s\n",
              number(pushed_cpu, 3).c_str(), number(pulled_cpu, 3).c_str());
  std::printf("raw SQLite insert: %s s, select: %s s (before the sync %s + %s s, after it %s + %s s)\n",
              number(raw_insert, 4).c_str(), number(raw_select, 4).c_str(), number(raw_insert_before, 4).c_str(),
              number(raw_select_before, 4).c_str(), number(raw_insert_after, 4).c_str(),
              number(raw_select_after, 4).c_str());
  // With a raw total of 0.06 s, push and pull together may take up to 0.48 s to meet the target of
  // 8.
  target_line("(push + pull) / (raw insert + raw select)", raw_total > 0 ? sync_total / raw_total : 0, Goal::at_most, 8,
              "x", 1);
  // Both calls need the server's and the receiver's folders, which their destructors delete when
  // main returns.
  const double server_floor = rewrite_entries(server.database(), 100);
  const double desktop_floor = rewrite_entries(receiver.folder / "tallyhour.db", 500);
  // Shows how much of the ratio comes from the fuller tables and smaller transactions. With a raw
  // total of 0.06 s, floors of 0.1 and 0.2 s are 5 times the raw work, and a push and pull of 0.6
  // s is twice the floors.
  std::printf(
      "the same rows by raw SQLite into the two programs' own tables: server %s s, desktop %s s, together %sx the raw "
      "insert and select; push + pull is %sx their sum\n",
      number(server_floor, 4).c_str(), number(desktop_floor, 4).c_str(),
      number((server_floor + desktop_floor) / raw_total, 1).c_str(),
      number(sync_total / (server_floor + desktop_floor), 2).c_str());
  return 0;
}
