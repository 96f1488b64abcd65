// The checks an incoming database must pass, and copies through SQLite's online backup interface.
#include "exchange/detail/database_copy.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "exchange/detail/disk_space.hpp"
#include "exchange/detail/incoming_cells.hpp"
#include "records/base/owned_thread.hpp"
#include "records/json/json.hpp"
#include "state/messages.hpp"
#include "store/sql.hpp"

namespace th::exchange::detail {
namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The first column of the first row as text; an error's text when the statement fails.
Result<std::string> first_text(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(Error::from_sqlite(sqlite3_errcode(db), sqlite3_errmsg(db)));
  }
  const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(raw);
  const int step = sqlite3_step(raw);
  if (step == SQLITE_DONE) return std::string();
  if (step != SQLITE_ROW) return fail(Error::from_sqlite(sqlite3_errcode(db), sqlite3_errmsg(db)));
  const unsigned char* text = sqlite3_column_text(raw, 0);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

DatabaseCheck refused(std::string problem) { return DatabaseCheck{false, std::move(problem), 0}; }

DatabaseCheck damaged(IncomingDatabase from, std::string_view detail) {
  state::log_detail("damaged database: " + std::string(detail));
  return refused(state::tr(from == IncomingDatabase::backup ? "error.backup_damaged_db" : "error.takeover_damaged_db"));
}

// `why` names the cause in the user's words (a message key).
DatabaseCheck not_ours(IncomingDatabase from, std::string_view why, std::string_view detail) {
  state::log_detail("not a program database: " + std::string(detail));
  if (from == IncomingDatabase::backup) return refused(state::tr("error.backup_not_database"));
  return refused(state::tr_args("error.takeover_not_ours", {{"detail", state::tr(why)}}));
}


bool is_retry(int code) { return code == SQLITE_OK || code == SQLITE_BUSY || code == SQLITE_LOCKED; }

// The whole source into the destination's "main", a step at a time. A busy
// step waits for the other connection: without limit (the live store, whose
// only other user is the program's own sync worker), or for at most
// `busy_limit` steps, after which the copy fails as busy.
Status copy_pages(sqlite3* destination, sqlite3* source, std::string_view start_context, std::string_view copy_context,
                  const records::ProgressReporter& progress = {}, std::optional<int> busy_limit = std::nullopt) {
  sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
  if (backup == nullptr) {
    return fail(Error::from_sqlite(sqlite3_errcode(destination), sqlite3_errmsg(destination))
                    .with_context(std::string(start_context)));
  }
  int step = SQLITE_OK;
  int busy_steps = 0;
  do {
    step = sqlite3_backup_step(backup, kCopyPagesPerStep);
    if ((step == SQLITE_BUSY || step == SQLITE_LOCKED) && busy_limit && ++busy_steps > *busy_limit) break;
    if (progress) {
      const int total = sqlite3_backup_pagecount(backup);
      const int left = sqlite3_backup_remaining(backup);
      records::report(progress, records::steps::copying, static_cast<std::uint64_t>(total - left),
                      static_cast<std::uint64_t>(total));
    }
    // Only a busy step waits: a pause after every step would make the copy of a large store last minutes.
    if (step == SQLITE_BUSY || step == SQLITE_LOCKED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRestoreStepPauseMs));
    }
  } while (is_retry(step));
  // Finishing an unfinished copy leaves the destination as it was.
  const int finished = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) {
    return fail(Error::from_sqlite(step, sqlite3_errstr(step)).with_context(std::string(copy_context)));
  }
  if (finished != SQLITE_OK) {
    return fail(Error::from_sqlite(finished, sqlite3_errmsg(destination)).with_context(std::string(copy_context)));
  }
  return {};
}

// An identifier of the program's own schema, quoted for SQL text.
std::string sql_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<std::vector<std::string>> texts_of(store::Connection& db, std::string_view sql,
                                          std::string_view parameter = {}) {
  store::Statement statement = TH_TRY(store::Statement::prepare(db, sql));
  if (statement.parameter_count() > 0) TH_TRY_VOID(statement.bind(parameter));
  std::vector<std::string> out;
  while (TH_TRY(statement.step())) out.push_back(TH_TRY(statement.text(0)));
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The rows of the program's tables, from the attached incoming file into the
// fresh store's own tables, in one transaction. Only names of the fresh
// store's schema go into the SQL text; the incoming file is only read, so none
// of its triggers fires. The program's own indexes are dropped first and are
// built once the rows are in (build_indexes): one sort each, rather than a
// search per row. Answers their SQL.
Result<std::vector<std::string>> copy_program_rows(store::Connection& fresh) {
  const std::vector<std::string> tables =
      TH_TRY(texts_of(fresh,
                      "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                      "ORDER BY name"));
  TH_TRY_VOID(store::execute_batch(fresh, "BEGIN"));
  std::vector<std::string> indexes = TH_TRY(
      texts_of(fresh, "SELECT sql FROM main.sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"));
  const std::vector<std::string> index_names = TH_TRY(
      texts_of(fresh, "SELECT name FROM main.sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"));
  for (const std::string& name : index_names) {
    TH_TRY_VOID(store::execute_batch(fresh, "DROP INDEX main." + sql_identifier(name)));
  }
  for (const std::string& table : tables) {
    // An ordinary table only: a view or a virtual table of that name is code, not rows.
    const std::vector<std::string> found =
        TH_TRY(texts_of(fresh,
                        "SELECT name FROM incoming.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE "
                        "AND sql NOT LIKE 'CREATE VIRTUAL%'",
                        table));
    if (found.empty()) continue;
    const std::vector<std::string> own =
        TH_TRY(texts_of(fresh, "SELECT name FROM pragma_table_info(?1, 'main') ORDER BY cid", table));
    // Generated and hidden columns are computed by the file's own expressions: never read.
    const std::vector<std::string> theirs =
        TH_TRY(texts_of(fresh, "SELECT name FROM pragma_table_xinfo(?1, 'incoming') WHERE hidden = 0", found[0]));
    std::string columns;
    for (const std::string& column : own) {
      bool shared = false;
      for (const std::string& other : theirs) shared = shared || same_name(column, other);
      if (!shared) continue;
      if (!columns.empty()) columns += ", ";
      columns += sql_identifier(column);
    }
    if (columns.empty()) continue;
    // Read from the table itself, never from an index of the file's: the quick check vouches for the tables only.
    TH_TRY_VOID(store::execute_batch(fresh, "INSERT INTO main." + sql_identifier(table) + " (" + columns + ") SELECT " +
                                                columns + " FROM incoming." + sql_identifier(found[0]) +
                                                " NOT INDEXED"));
  }
  // The queue's numbering goes on where the incoming file's stopped.
  const std::vector<std::string> sequences = TH_TRY(
      texts_of(fresh, "SELECT name FROM incoming.sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'"));
  if (!sequences.empty()) {
    for (const std::string& table : tables) {
      store::Statement carry = TH_TRY(store::Statement::prepare(
          fresh,
          "UPDATE main.sqlite_sequence SET seq = (SELECT MAX(seq) FROM incoming.sqlite_sequence "
          "WHERE name = ?1 AND typeof(seq) = 'integer') WHERE name = ?1 AND seq < (SELECT MAX(seq) "
          "FROM incoming.sqlite_sequence WHERE name = ?1 AND typeof(seq) = 'integer')"));
      TH_TRY_VOID(carry.bind(table));
      TH_TRY(carry.run());
    }
  }
  TH_TRY_VOID(store::execute_batch(fresh, "COMMIT"));
  return indexes;
}

// A busy writer waits for as long as the readers of the walk read: they never wait for it.
int wait_for_readers(void*, int) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

// The dropped indexes built again, in one transaction; `before_commit` runs
// just before it commits. While it runs the writer waits out any reader of
// the file instead of failing as busy.
Status build_indexes(store::Connection& fresh, const std::vector<std::string>& indexes,
                     const std::function<void()>& before_commit) {
  const std::int64_t waits = TH_TRY(store::query_one_integer(fresh, "PRAGMA busy_timeout"));
  sqlite3_busy_handler(fresh.handle(), wait_for_readers, nullptr);
  Status built = [&]() -> Status {
    TH_TRY_VOID(store::execute_batch(fresh, "BEGIN"));
    for (const std::string& index : indexes) TH_TRY_VOID(store::execute_batch(fresh, index));
    if (before_commit) before_commit();
    return store::execute_batch(fresh, "COMMIT");
  }();
  if (!built) (void)store::execute_batch(fresh, "ROLLBACK");
  sqlite3_busy_timeout(fresh.handle(), static_cast<int>(waits));
  return built;
}

}  // namespace

Result<std::int64_t> copy_into_own_schema(const std::filesystem::path& incoming, const std::filesystem::path& target,
                                          IncomingDatabase from) {
  auto refusal = [&](const Error& error) -> Error {
    if (error.kind() == ErrorKind::disk_full) {
      return disk_space_error(target.parent_path(), file_size_or_zero(incoming));
    }
    return Error::of_kind(ErrorKind::own_text, damaged(from, error.text()).problem);
  };
  Result<store::Connection> opened = store::open_database(target);
  if (!opened) return fail(refusal(opened.error()));
  store::Connection fresh = std::move(*opened);
  // The incoming file's schema may name functions; none of them runs for it.
  sqlite3_db_config(fresh.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // A private file that a failure throws away: no log to write every page
  // twice, no flush, a cache of some size while the rows go in. The log comes
  // back before the file is copied into the live store, which keeps one.
  if (Status fast = store::execute_batch(
          fresh, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -65536");
      !fast) {
    return fail(refusal(fast.error()));
  }
  std::optional<Result<CellCheck>> cells;
  Status copied = [&]() -> Status {
    {
      store::Statement attach = TH_TRY(store::Statement::prepare(fresh, "ATTACH DATABASE ?1 AS incoming"));
      TH_TRY_VOID(attach.bind(incoming.string()));
      TH_TRY(attach.run());
    }
    // No memory map of either file: at 50k rows of 2 kB texts a map made the
    // program's peak 417 MB against 88 MB read through calls, for no time
    // that stood out of the noise (restore / unzip + sqlite3: 1.46-1.79x mapped,
    // 0.97-1.65x not).
    Result<std::vector<std::string>> indexes = copy_program_rows(fresh);
    if (!indexes) {
      (void)store::execute_batch(fresh, "ROLLBACK");
      return fail(std::move(indexes).error());
    }
    const std::string version_text = TH_TRY(first_text(fresh.handle(), "PRAGMA incoming.user_version"));
    const std::int64_t version = version_text.empty() ? 0 : std::stoll(version_text);
    TH_TRY_VOID(store::execute_batch(fresh, "DETACH DATABASE incoming"));
    if (version >= store::kSchemaVersion) {
      // The rows stay as they are now: walked while the indexes are built.
      CellWalk walk = TH_TRY(CellWalk::begin(fresh));
      if (!walk.reads_apart()) {
        cells = walk.run();
        return build_indexes(fresh, *indexes, {});
      }
      records::OwnedThread walker("cell-walk", [&cells, &walk] {
        try {
          cells = walk.run();
        } catch (...) {
          cells = fail(Error::message("checking the copied rows"));
        }
      });
      return build_indexes(fresh, *indexes, [&walker] { walker = records::OwnedThread(); });
    }
    TH_TRY_VOID(build_indexes(fresh, *indexes, {}));
    // Brought forward as the start would bring the file itself: the column
    // steps find their columns, the backfills and flags run.
    TH_TRY_VOID(
        store::execute_batch(fresh, "PRAGMA user_version = " + std::to_string(std::max<std::int64_t>(version, 0))));
    return store::migrate_schema(fresh);
  }();
  if (!copied) return fail(refusal(copied.error()));
  if (Status logged = store::execute_batch(fresh, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL"); !logged) {
    return fail(refusal(logged.error()));
  }
  // Cells the program could never have stored never go live; rows the lists
  // could not read are mended where a default fills the gap.
  if (!cells) cells = check_cells(fresh);
  if (!*cells) return fail(refusal(cells->error()));
  const CellCheck& check = **cells;
  if (check.unwritten) {
    const UnwrittenCell& cell = *check.unwritten;
    state::log_detail("a cell the program never writes: " + cell.table + "." + cell.column + " of row " + cell.row);
    return fail_text(
        state::tr_args(from == IncomingDatabase::backup ? "error.backup_damaged_cell" : "error.takeover_damaged_cell",
                       {{"path", cell.table + "." + cell.column}, {"value", json::valid_utf8(cell.row)}}));
  }
  if (check.unreadable == 0) return std::int64_t{0};
  Result<std::int64_t> repaired = repair_unreadable_cells(fresh);
  if (!repaired) return fail(refusal(repaired.error()));
  state::log_detail("cells filled in with their column's default: " + std::to_string(*repaired));
  return *repaired;
}

namespace {

// The incoming file opened for its checks; none of its functions runs for them.
DatabaseHandle open_for_checks(const std::filesystem::path& path, IncomingDatabase from, DatabaseCheck& problem) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  DatabaseHandle db(raw);
  if (opened != SQLITE_OK) {
    problem = damaged(from, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
    return nullptr;
  }
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  problem = DatabaseCheck{true, {}, 0};
  return db;
}

// The check of every page and table. The rows are read from the tables
// alone, never through the file's own indexes, so this is enough.
DatabaseCheck integrity_of(sqlite3* raw, IncomingDatabase from) {
  Result<std::string> integrity = first_text(raw, "PRAGMA quick_check");
  if (!integrity) {
    // "file is not a database": no SQLite file at all.
    if (sqlite3_errcode(raw) == SQLITE_NOTADB) {
      return not_ours(from, "error.takeover_not_sqlite", integrity.error().text());
    }
    return damaged(from, integrity.error().text());
  }
  if (*integrity != "ok") return damaged(from, *integrity);
  return DatabaseCheck{true, {}, 0};
}

// The schema version (not newer than this program's) and the program's tables.
DatabaseCheck version_and_tables(sqlite3* raw, IncomingDatabase from) {
  Result<std::string> version_text = first_text(raw, "PRAGMA user_version");
  if (!version_text) return damaged(from, version_text.error().text());
  const std::int64_t version = std::stoll(version_text->empty() ? "0" : *version_text);
  if (version > store::kSchemaVersion) {
    return refused(state::tr_args("error.backup_newer_schema", {{"n", std::to_string(version)}}));
  }
  // A database without the program's tables would migrate into an empty store.
  Result<std::string> tables = first_text(
      raw, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('local_users', 'time_entries')");
  if (!tables) return damaged(from, tables.error().text());
  if (*tables != "2") return not_ours(from, "error.takeover_no_tables", "no local_users or no time_entries table");
  return DatabaseCheck{true, {}, version};
}

}  // namespace

Result<CheckedCopy> check_and_copy_into_own_schema(const std::filesystem::path& incoming,
                                                   const std::filesystem::path& target, IncomingDatabase from) {
  DatabaseCheck opened;
  const DatabaseHandle db = open_for_checks(incoming, from, opened);
  if (!db) return fail_message(opened.problem);
  const DatabaseCheck head = version_and_tables(db.get(), from);
  if (!head.ok) {
    // A damaged file is told as damaged, whatever else is wrong with it.
    const DatabaseCheck whole = integrity_of(db.get(), from);
    return fail_message(whole.ok ? head.problem : whole.problem);
  }
  // The check of the pages reads the file beside the copy, which only reads
  // it too; nothing of the copy is used before both are done.
  DatabaseCheck integrity;  // not ok until the check has run
  Result<std::int64_t> repaired = std::int64_t{0};
  {
    records::OwnedThread checker("incoming-check", [&integrity, raw = db.get(), from] {
      try {
        integrity = integrity_of(raw, from);
      } catch (...) {
        integrity = damaged(from, "the check of the pages stopped");
      }
    });
    repaired = copy_into_own_schema(incoming, target, from);
  }
  if (!integrity.ok) return fail_message(integrity.problem);
  if (!repaired) return fail(std::move(repaired).error());
  return CheckedCopy{head.user_version, *repaired};
}

Status copy_into_live(sqlite3* source, store::Connection& live, const records::ProgressReporter& progress) {
  Status copied = copy_pages(live.handle(), source, "preparing to restore", "restoring the database", progress);
  // Pages written through the connection itself move neither of the counts
  // its kept reads are checked by, so they would answer for the old data.
  live.forget_kept_reads();
  // Every page now live came from the checked copy: the start that follows need not check them again.
  if (copied) store::note_sound_store(live);
  return copied;
}

Status copy_database_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  sqlite3* raw_source = nullptr;
  const int opened = sqlite3_open_v2(source.c_str(), &raw_source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const DatabaseHandle from(raw_source);
  if (opened != SQLITE_OK) {
    return fail(Error::from_sqlite(opened, raw_source ? sqlite3_errmsg(raw_source) : sqlite3_errstr(opened)));
  }
  sqlite3* raw_target = nullptr;
  const int created = sqlite3_open_v2(target.c_str(), &raw_target,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  const DatabaseHandle to(raw_target);
  if (created != SQLITE_OK) {
    return fail(Error::from_sqlite(created, raw_target ? sqlite3_errmsg(raw_target) : sqlite3_errstr(created)));
  }
  // Another program's file: held by it, the copy gives up at once rather
  // than wait in silence and go ahead by itself once the lock goes.
  return copy_pages(raw_target, raw_source, "copying the database", "copying the database", {}, kForeignBusySteps);
}

}  // namespace th::exchange::detail
