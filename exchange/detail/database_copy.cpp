// The checks an incoming database must pass, and copies through SQLite's online backup interface.
#include "exchange/detail/database_copy.hpp"

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "exchange/backup.hpp"
#include "state/messages.hpp"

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

DatabaseCheck not_ours(IncomingDatabase from, std::string_view detail) {
  if (from == IncomingDatabase::backup) return refused(state::tr("error.backup_not_database"));
  return refused(state::tr_args("error.takeover_not_ours", {{"detail", detail}}));
}

bool is_retry(int code) { return code == SQLITE_OK || code == SQLITE_BUSY || code == SQLITE_LOCKED; }

// The whole source into the destination's "main", a step at a time, with no
// limit on the steps: a busy step only waits for the other connection.
Status copy_pages(sqlite3* destination, sqlite3* source, std::string_view start_context, std::string_view copy_context,
                  const records::ProgressReporter& progress = {}) {
  sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
  if (backup == nullptr) {
    return fail(Error::from_sqlite(sqlite3_errcode(destination), sqlite3_errmsg(destination))
                    .with_context(std::string(start_context)));
  }
  int step = SQLITE_OK;
  do {
    step = sqlite3_backup_step(backup, kRestorePagesPerStep);
    if (progress) {
      const int total = sqlite3_backup_pagecount(backup);
      const int left = sqlite3_backup_remaining(backup);
      records::report(progress, records::steps::copying, static_cast<std::uint64_t>(total - left),
                      static_cast<std::uint64_t>(total));
    }
    if (step != SQLITE_DONE && is_retry(step)) {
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

}  // namespace

DatabaseCheck check_incoming_database(const std::filesystem::path& path, IncomingDatabase from) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  const DatabaseHandle db(raw);
  if (opened != SQLITE_OK) return damaged(from, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));

  Result<std::string> integrity = first_text(raw, "PRAGMA integrity_check");
  if (!integrity) {
    // "file is not a database": no SQLite file at all.
    if (sqlite3_errcode(raw) == SQLITE_NOTADB) {
      return not_ours(from, integrity.error().text());
    }
    return damaged(from, integrity.error().text());
  }
  if (*integrity != "ok") return damaged(from, *integrity);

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
  if (*tables != "2") return not_ours(from, "no Tallyhour tables");
  return DatabaseCheck{true, {}, version};
}

Status copy_into_live(sqlite3* source, store::Connection& live, const records::ProgressReporter& progress) {
  Status copied = copy_pages(live.handle(), source, "preparing to restore", "restoring the database", progress);
  // Pages written through the connection itself move neither of the counts
  // its kept reads are checked by, so they would answer for the old data.
  live.forget_kept_reads();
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
  return copy_pages(raw_target, raw_source, "copying the database", "copying the database");
}

}  // namespace th::exchange::detail
