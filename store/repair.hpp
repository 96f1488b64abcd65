// Repair of a damaged database file: a ladder of methods, the damaged copy kept in the backups folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/time/time.hpp"

namespace th::store {

inline constexpr std::string_view kRepairTemporaryExtension = "repaired.tmp";
inline constexpr std::string_view kRecoveryScriptExtension = "recover.sql";

struct RepairReport {
  bool repaired = false;
  std::string method;                      // "noop", "vacuum", "reindex", "recover", "snapshot" or "failed"
  std::optional<std::string> from_backup;  // the snapshot copied (method "snapshot" only)
  std::string detail;

  bool operator==(const RepairReport&) const = default;
};

// Keys in field order; from_backup null when absent.
void write_json(json::Writer& writer, const RepairReport& report);

struct RepairOptions {
  const records::Clock* clock = &records::real_clock();
  // The SQLite shell to run in place of the one found beside the database.
  std::optional<std::filesystem::path> sqlite_shell;
  // Each run of the shell is killed after this; a recovery that hangs must
  // not hold the command (and the interface waiting on it) for ever.
  std::chrono::milliseconds shell_time_limit = std::chrono::minutes(15);
  // Told the name of each method as the ladder reaches it.
  std::function<void(std::string_view method)> on_method;
};

// Tries, in order, "vacuum", "reindex", "recover" (the SQLite shell's
// .recover, else its .dump, when the shell is present) and "snapshot" (the newest usable
// snapshot), and installs the first result that passes the quick check and,
// when the damaged file may have held data, holds some. Works on files only:
// no lock, never the shared connection. Errors only for a missing file and a
// failed installation; a failing method just moves the ladder on.
Result<RepairReport> repair_database_file(const std::filesystem::path& db_path, const std::filesystem::path& data_dir,
                                          const RepairOptions& options = {});

// Moves the damaged file (with its -wal and -shm) to backups/<name>.corrupt-<UTC
// time> and the temporary result into its place.
Result<RepairReport> install_repaired_database(const std::filesystem::path& db_path,
                                               const std::filesystem::path& data_dir,
                                               const std::filesystem::path& temporary, std::string_view method,
                                               std::optional<std::string> from_backup, const records::Clock& clock);

// The temporary result and the recovery script beside the database.
std::filesystem::path repair_temporary_path(const std::filesystem::path& db_path);
std::filesystem::path recovery_script_path(const std::filesystem::path& db_path);

// The first that exists of sqlite3.exe, sqlite3 in the database's folder, then
// in its "utils" subfolder.
std::optional<std::filesystem::path> find_sqlite_shell(const std::filesystem::path& db_path);

// A path as one argument of a shell dot-command: in double quotes, with
// backslash, double quote and control characters escaped, so spaces and
// quotes in the data folder reach the shell unchanged.
std::string quote_dot_command_argument(std::string_view text);

}  // namespace th::store
