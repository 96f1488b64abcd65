// The repair ladder (vacuum, reindex, the shell's recovery, a snapshot) and the installation of its result.
#include "store/repair.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include "records/json/field_table.hpp"
#include "store/atomic_file.hpp"
#include "store/database.hpp"
#include "store/detail/child_process.hpp"
#include "store/detail/maintenance_files.hpp"
#include "store/snapshots.hpp"
#include "store/sql.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSoundDetail = "integrity ok";
constexpr std::string_view kFailedDetail = "could not repair automatically";
constexpr std::string_view kCorruptInfix = ".corrupt-";
constexpr std::string_view kDefaultDatabaseName = "tallyhour.db";
constexpr std::array<std::string_view, 2> kSideFileSuffixes = {"-wal", "-shm"};
// The tables whose rows are the user's data; a result without any of them
// replaces a file that had some with nothing.
constexpr std::array<std::string_view, 5> kUserDataTables = {"local_users", "time_entries", "clients", "projects",
                                                             "tags"};

constexpr int kStoreOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// A read-only look leaves even the log's index as it was found.
Result<Connection> open_file(const fs::path& path, int flags) {
  const std::string name = (flags & SQLITE_OPEN_READONLY) != 0 ? read_only_open_name(path, flags) : path.string();
  return open_with_flags(name, flags);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

bool exists_with_metadata(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

// Whether any user-data table has a row; none when the file cannot be read
// that far. Read-only, so a candidate is never created or changed.
std::optional<bool> holds_user_data(const fs::path& path) {
  Result<Connection> db = open_file(path, kReadOnlyFlags);
  if (!db) return std::nullopt;
  for (std::string_view table : kUserDataTables) {
    Result<std::int64_t> present = query_one_integer(
        *db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" + std::string(table) + "'");
    if (!present) return std::nullopt;
    if (*present == 0) continue;
    Result<std::int64_t> rows = query_one_integer(*db, "SELECT EXISTS (SELECT 1 FROM " + std::string(table) + ")");
    if (!rows) return std::nullopt;
    if (*rows != 0) return true;
  }
  return false;
}

bool read_only_quick_check(const fs::path& path) {
  Result<Connection> db = open_file(path, kReadOnlyFlags);
  if (!db) return false;
  Result<bool> sound = quick_check_ok(*db);
  return sound && *sound;
}

class Ladder {
 public:
  Ladder(fs::path db_path, fs::path data_dir, const RepairOptions& options)
      : db_path_(std::move(db_path)),
        data_dir_(std::move(data_dir)),
        temporary_(repair_temporary_path(db_path_)),
        options_(options) {}

  Result<RepairReport> run() {
    remove_quietly(temporary_);
    if (sound()) return RepairReport{false, "noop", std::nullopt, std::string(kSoundDetail)};
    // Unreadable counts as "had data": only a file known to hold none may be
    // replaced by an empty result.
    const std::optional<bool> had_data = holds_user_data(db_path_);
    needs_data_ = !had_data || *had_data;

    reached("vacuum");
    if (vacuum_into_temporary(db_path_) && acceptable()) return install("vacuum", std::nullopt);
    remove_quietly(temporary_);

    reached("reindex");
    if (reindex_into_temporary() && acceptable()) return install("reindex", std::nullopt);
    remove_quietly(temporary_);

    reached("recover");
    if (recover_into_temporary()) return install("recover", std::nullopt);
    remove_quietly(temporary_);

    reached("snapshot");
    if (std::optional<fs::path> snapshot = copy_newest_snapshot(); snapshot && acceptable()) {
      return install("snapshot", detail::display_text(*snapshot));
    }
    remove_quietly(temporary_);
    return RepairReport{false, "failed", std::nullopt, std::string(kFailedDetail)};
  }

 private:
  void reached(std::string_view method) const {
    if (options_.on_method) options_.on_method(method);
  }

  // Every look at the damaged file is read-only: closing a read-write
  // connection folds its -wal into it and deletes -wal and -shm.
  bool sound() const { return read_only_quick_check(db_path_); }

  // The result must pass the quick check, reach the disk, and hold data
  // whenever the damaged file may have held some.
  bool acceptable() const {
    if (!file_passes_quick_check(temporary_)) return false;
    if (needs_data_ && holds_user_data(temporary_) != true) return false;
    return static_cast<bool>(detail::sync_file(temporary_));
  }

  bool vacuum_into_temporary(const fs::path& source) const {
    Result<Connection> db = open_file(source, kReadOnlyFlags);
    if (!db) return false;
    const std::string sql = "VACUUM INTO '" + escape_sql_quotes(detail::display_text(temporary_)) + "'";
    return static_cast<bool>(execute_batch(*db, sql));
  }

  // REINDEX writes, and writing into a damaged file can spread the damage
  // (a broken free list hands out pages still in use). It runs on a scratch
  // copy, so the file kept in backups is the file as it was found.
  // A copy of the damaged file with its -wal and -shm, for the steps that
  // write; the files made, the copy first (none when copying failed).
  std::vector<fs::path> scratch_copy() const {
    Result<fs::path> scratch = detail::make_temporary_beside(db_path_);
    if (!scratch) return {};
    std::vector<fs::path> made{*scratch, scratch->string() + "-journal"};
    bool copied = static_cast<bool>(detail::copy_file_atomically(db_path_, *scratch));
    for (std::string_view suffix : kSideFileSuffixes) {
      const fs::path side = db_path_.string() + std::string(suffix);
      if (!copied || !exists_with_metadata(side)) continue;
      made.push_back(scratch->string() + std::string(suffix));
      copied = static_cast<bool>(detail::copy_file_atomically(side, made.back()));
    }
    if (!copied) {
      for (const fs::path& path : made) remove_quietly(path);
      return {};
    }
    return made;
  }

  static void remove_scratch(const std::vector<fs::path>& made) {
    for (const fs::path& path : made) remove_quietly(path);
    if (!made.empty()) remove_quietly(made.front().string() + "-wal");
    if (!made.empty()) remove_quietly(made.front().string() + "-shm");
  }

  bool reindex_into_temporary() const {
    const std::vector<fs::path> made = scratch_copy();
    if (made.empty()) return false;
    bool done = false;
    {
      Result<Connection> db = open_file(made.front(), kStoreOpenFlags);
      if (db) {
        (void)execute_batch(*db, "REINDEX;");
        const std::string sql = "VACUUM INTO '" + escape_sql_quotes(detail::display_text(temporary_)) + "'";
        done = static_cast<bool>(execute_batch(*db, sql));
      }
    }
    remove_scratch(made);
    return done;
  }

  // The shell's salvage into the temporary file, accepted as the ladder
  // accepts every result. ".recover" reads the pages themselves; where the
  // shell cannot (a library built without its page table, as Debian's is, fails
  // it even on a sound file) ".dump" still reads through SQL, taking each table
  // up to a bad page and again from its other end.
  bool recover_into_temporary() const {
    if (db_path_.parent_path().empty()) return false;
    const std::optional<fs::path> shell = options_.sqlite_shell ? options_.sqlite_shell : find_sqlite_shell(db_path_);
    if (!shell) return false;
    for (std::string_view command : {".recover", ".dump"}) {
      remove_quietly(temporary_);
      if (salvage_into_temporary(*shell, command) && acceptable()) return true;
    }
    return false;
  }

  bool salvage_into_temporary(const fs::path& shell, std::string_view command) const {
    // Every path travels as its own argv element or quoted inside the
    // dot-command; nothing passes through a command interpreter.
    // The shell opens its file for writing, so it reads a copy.
    const std::vector<fs::path> made = scratch_copy();
    if (made.empty()) return false;
    Result<detail::ChildOutcome> dump = detail::run_child(shell, {made.front().string(), std::string(command)},
                                                          detail::ChildStreams::capture, options_.shell_time_limit);
    remove_scratch(made);
    if (!dump || !dump->succeeded) return false;
    if (command == ".dump") keep_what_the_dump_read(dump->out);
    const fs::path script = recovery_script_path(db_path_);
    if (!replace_file_atomically(script, dump->out)) return false;
    dump->out.clear();
    Result<detail::ChildOutcome> read =
        detail::run_child(shell, {temporary_.string(), ".read " + quote_dot_command_argument(script.string())},
                          detail::ChildStreams::inherit, options_.shell_time_limit);
    if (!read) return false;
    remove_quietly(script);
    return read->succeeded;
  }

  // A dump that met damage closes its transaction with a rollback, which would
  // throw away every row it did read; those rows are the salvage, so it
  // commits instead. The dump leaves out the schema version; without it the
  // next start would take the result for an old file and migrate it again.
  void keep_what_the_dump_read(std::string& script) const {
    static constexpr std::string_view kRolledBack = "ROLLBACK; -- due to errors\n";
    if (script.ends_with(kRolledBack)) {
      script.replace(script.size() - kRolledBack.size(), kRolledBack.size(), "COMMIT;\n");
    }
    Result<Connection> db = open_file(db_path_, kReadOnlyFlags);
    if (!db) return;
    Result<std::int64_t> version = query_one_integer(*db, "PRAGMA user_version");
    if (version) script += "PRAGMA user_version = " + std::to_string(*version) + ";\n";
  }

  // Copies the newest snapshot (by modification time) that passes the check
  // and holds data to the temporary path; the snapshot's path.
  std::optional<fs::path> copy_newest_snapshot() const {
    remove_quietly(temporary_);
    std::error_code ec;
    fs::directory_iterator listing(backups_dir(data_dir_), ec);
    if (ec) return std::nullopt;
    struct Candidate {
      fs::path path;
      fs::file_time_type modified;
    };
    std::vector<Candidate> candidates;
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(ec)) {
      if (ec) break;
      const std::string name = json::valid_utf8(it->path().filename().string());
      if (!name.starts_with(kSnapshotPrefix) || !name.ends_with(kSnapshotSuffix)) continue;
      if (is_unfinished_snapshot(it->path())) continue;
      const auto modified = it->last_write_time(ec);
      if (ec) {
        ec.clear();
        continue;
      }
      candidates.push_back({it->path(), modified});
    }
    // Newest first whatever the kind in the name; equal times by name.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.modified != b.modified) return a.modified > b.modified;
      return a.path > b.path;
    });
    for (const Candidate& candidate : candidates) {
      if (!fs::is_regular_file(candidate.path, ec) || fs::file_size(candidate.path, ec) == 0 || ec) continue;
      // An empty database (a fresh file, or a snapshot of the stand-in an
      // older version could take) passes the check but restores nothing.
      if (!read_only_quick_check(candidate.path) || holds_user_data(candidate.path) != true) continue;
      if (!fs::copy_file(candidate.path, temporary_, fs::copy_options::overwrite_existing, ec) || ec) {
        return std::nullopt;
      }
      return candidate.path;
    }
    return std::nullopt;
  }

  Result<RepairReport> install(std::string_view method, std::optional<std::string> from_backup) const {
    return install_repaired_database(db_path_, data_dir_, temporary_, method, std::move(from_backup), *options_.clock);
  }

  fs::path db_path_;
  fs::path data_dir_;
  fs::path temporary_;
  const RepairOptions& options_;
  bool needs_data_ = true;
};

// Moves a side file of the damaged database beside its kept copy. It must not
// stay beside the new file: SQLite would replay an old log into it.
Status keep_side_file(const fs::path& side, const fs::path& kept) {
  if (!exists_with_metadata(side)) return {};
  std::error_code ec;
  fs::rename(side, kept, ec);
  if (!ec) return {};
  if (!detail::copy_file_atomically(side, kept)) detail::warn("could not keep " + detail::display_text(side));
  fs::remove(side, ec);
  if (ec && exists_with_metadata(side)) return fail(Error::from_errno("remove", ec.value()));
  return {};
}

}  // namespace

using json::field_table::field;
using json::field_table::fields;

constexpr auto kRepairReportFields =
    fields(field("repaired", &RepairReport::repaired), field("method", &RepairReport::method),
           field("from_backup", &RepairReport::from_backup), field("detail", &RepairReport::detail));

void write_json(json::Writer& writer, const RepairReport& report) {
  json::field_table::write_object(writer, report, kRepairReportFields);
}

fs::path repair_temporary_path(const fs::path& db_path) {
  return fs::path(db_path).replace_extension(kRepairTemporaryExtension);
}

fs::path recovery_script_path(const fs::path& db_path) {
  return fs::path(db_path).replace_extension(kRecoveryScriptExtension);
}

std::optional<fs::path> find_sqlite_shell(const fs::path& db_path) {
  const fs::path folder = db_path.parent_path();
  for (const fs::path& candidate :
       {folder / "sqlite3.exe", folder / "sqlite3", folder / "utils" / "sqlite3.exe", folder / "utils" / "sqlite3"}) {
    if (exists_with_metadata(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string quote_dot_command_argument(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          // The shell reads \ooo as one byte in octal.
          out += '\\';
          out += static_cast<char>('0' + ((byte >> 6) & 7));
          out += static_cast<char>('0' + ((byte >> 3) & 7));
          out += static_cast<char>('0' + (byte & 7));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Result<RepairReport> repair_database_file(const fs::path& db_path, const fs::path& data_dir,
                                          const RepairOptions& options) {
  if (!exists_with_metadata(db_path)) {
    return fail(Error::of_kind(ErrorKind::not_found, "database file not found: " + detail::display_text(db_path)));
  }
  // Absolute paths: the shell must never read a path as an option ("-...")
  // or as a URI ("file:...").
  std::error_code ec;
  fs::path absolute_db = fs::absolute(db_path, ec);
  if (ec) absolute_db = db_path;
  fs::path absolute_data = fs::absolute(data_dir, ec);
  if (ec) absolute_data = data_dir;
  return Ladder(absolute_db, absolute_data, options).run();
}

Result<RepairReport> install_repaired_database(const fs::path& db_path, const fs::path& data_dir,
                                               const fs::path& temporary, std::string_view method,
                                               std::optional<std::string> from_backup, const records::Clock& clock) {
  const fs::path backups = backups_dir(data_dir);
  std::error_code ec;
  fs::create_directories(backups, ec);

  std::string name = json::valid_utf8(db_path.filename().string());
  if (name.empty()) name = kDefaultDatabaseName;
  const fs::path kept = backups / (name + std::string(kCorruptInfix) + detail::file_time_text(clock.now()));

  // The damaged file first: until it is safe nothing else moves.
  fs::rename(db_path, kept, ec);
  if (ec) {
    if (Status copied = detail::copy_file_atomically(db_path, kept); !copied) {
      return fail(std::move(copied).error().with_context("preserving the damaged database"));
    }
  }
  // Its log may hold the last committed changes; it goes with the copy.
  for (std::string_view suffix : kSideFileSuffixes) {
    const fs::path side = db_path.string() + std::string(suffix);
    if (Status moved = keep_side_file(side, kept.string() + std::string(suffix)); !moved) {
      return fail(std::move(moved).error().with_context("installing the repaired database"));
    }
  }

  fs::rename(temporary, db_path, ec);
  if (ec) {
    if (Status copied = detail::copy_file_atomically(temporary, db_path); !copied) {
      return fail(std::move(copied).error().with_context("installing the repaired database"));
    }
  }
  remove_quietly(temporary);
  return RepairReport{true, std::string(method), std::move(from_backup), "damaged copy: " + detail::display_text(kept)};
}

}  // namespace th::store
