// The search for another installation's database and its row counts.
#include "shell/foreign_data.hpp"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "records/time/time.hpp"

namespace th::shell {
namespace {

namespace fs = std::filesystem;

// `source` is a view, so it must point at text that outlives the list; the string literals given
// in foreign_data do.
struct Candidate {
  std::string_view source;
  fs::path folder;
};

// sqlite3_close refuses while a statement is still open, so each helper finalizes its own before
// it returns.
struct ConnectionCloser {
  void operator()(sqlite3* db) const { ::sqlite3_close(db); }
};
using ReadOnlyConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { ::sqlite3_finalize(statement); }
};

// Canonical forms when both resolve, else the paths as given, component by component.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error_a;
  std::error_code error_b;
  const fs::path canonical_a = fs::canonical(a, error_a);
  const fs::path canonical_b = fs::canonical(b, error_b);
  // A folder that does not exist has no canonical form. Then "/data/th" and "/data/./th" count as
  // different, because no component is resolved.
  if (!error_a && !error_b) return canonical_a == canonical_b;
  return a == b;
}

// True for whatever stat can reach, a folder or a pipe included; the file's own read permission is
// not tested.
bool metadata_readable(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool regular_file(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> modification_time(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  // Seconds and nanoseconds are added to keep the fraction: 10 s and 500000000 ns give 10.5 s
  // after the epoch.
  const records::Instant written{std::chrono::seconds(status.st_mtim.tv_sec) +
                                 std::chrono::nanoseconds(status.st_mtim.tv_nsec)};
  return records::timestamp_text(written);
}

// Whether a first read of the database finds it held by another program.
// The connection waits for no lock, so a held file answers at once.
bool held_by_another(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  // Preparing already reads the schema, so a lock can show up here as well as in the step below.
  if (::sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master", -1, &raw, nullptr) != SQLITE_OK) {
    // Taken before the finalize, which is itself a call on this connection and may change the
    // stored code.
    const int code = ::sqlite3_errcode(db);
    ::sqlite3_finalize(raw);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
  }
  const std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw);
  const int stepped = ::sqlite3_step(raw);
  // Other failures, such as a damaged file, answer false; the row counts then come out as 0.
  return stepped == SQLITE_BUSY || stepped == SQLITE_LOCKED;
}

}  // namespace

std::int64_t count_table_rows(sqlite3* db, std::string_view table) {
  if (db == nullptr) return 0;
  // SQLite binds values, not table names, so the name has to be part of the text.
  const std::string sql = "SELECT COUNT(*) FROM " + std::string(table);
  sqlite3_stmt* raw = nullptr;
  if (::sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    ::sqlite3_finalize(raw);
    return 0;
  }
  const std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw);
  if (::sqlite3_step(raw) != SQLITE_ROW) return 0;
  return ::sqlite3_column_int64(raw, 0);
}

std::optional<records::ForeignData> foreign_data(const fs::path& data_dir, const FolderSources& sources) {
  std::vector<Candidate> candidates;
  if (sources.executable) {
    fs::path program_folder = sources.executable->parent_path();
    // A bare program name such as "app" has an empty parent path, which means the current folder.
    if (program_folder.empty()) program_folder = ".";
    candidates.push_back({"portable", program_folder});
  }
  if (auto fallback = fallback_data_folder(sources.home)) candidates.push_back({"fallback", *fallback});

  for (const Candidate& candidate : candidates) {
    if (same_folder(candidate.folder, data_dir)) continue;
    const fs::path db_path = candidate.folder / kDatabaseFileName;
    if (!metadata_readable(db_path)) continue;

    records::ForeignData found;
    found.source = std::string(candidate.source);
    found.dir = candidate.folder.string();
    found.db_path = db_path.string();
    // Only a regular file is opened: a pipe there would be waited on for ever.
    // The counts never wait either; the takeover names what is wrong.
    if (regular_file(db_path)) {
      sqlite3* raw = nullptr;
      // SQLite usually hands back a handle even when opening fails, so it gets its owner before
      // the result is looked at.
      const int opened = ::sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
      const ReadOnlyConnection db(raw);
      if (opened == SQLITE_OK && held_by_another(raw)) {
        found.in_use = true;
      } else if (opened == SQLITE_OK) {
        found.users = count_table_rows(raw, "local_users");
        found.entries = count_table_rows(raw, "time_entries");
      }
    }
    found.modified_at = modification_time(db_path);
    found.has_config = metadata_readable(candidate.folder / kConfigFileName);
    // The first hit ends the search even when its database could not be opened or counted.
    return found;
  }
  return std::nullopt;
}

std::optional<records::ForeignData> foreign_data(const std::filesystem::path& data_dir) {
  return foreign_data(data_dir, system_folder_sources());
}

}  // namespace th::shell
