// Safety snapshots of the database in the backups folder, compaction with its report, and the log checkpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "store/database.hpp"
#include "store/refusals.hpp"

namespace th::store {

inline constexpr std::string_view kBackupsFolderName = "backups";
// Every file in the backups folder whose name starts with this is a snapshot
// for the pruning (ours and the installation import's).
inline constexpr std::string_view kSnapshotPrefix = "tallyhour.pre-";
inline constexpr std::string_view kSnapshotSuffix = ".db";
inline constexpr std::size_t kKeptSnapshots = 5;
inline constexpr std::string_view kOptimizeSnapshotKind = "optimize";
inline constexpr std::string_view kRestoreSnapshotKind = "restore";

// What optimising removed; counts taken before the purge.
struct OptimizeReport {
  std::int64_t entries = 0;      // deleted time entries purged
  std::int64_t clients = 0;      // deleted clients
  std::int64_t projects = 0;     // deleted projects
  std::int64_t tags = 0;         // deleted tags
  std::int64_t usage = 0;        // rows of entity_usage
  std::int64_t freed_bytes = 0;  // page size times the free pages found before the purge

  bool operator==(const OptimizeReport&) const = default;
};

// Keys in field order.
void write_json(json::Writer& writer, const OptimizeReport& report);

// The data folder's "backups" folder.
std::filesystem::path backups_dir(const std::filesystem::path& data_dir);

// Doubles every single quote, for a path placed between single quotes in SQL.
std::string escape_sql_quotes(std::string_view text);

// Writes a complete standalone copy of the database (VACUUM INTO) as
// backups/tallyhour.pre-<kind>-<UTC time>.db and prunes the folder to the
// kKeptSnapshots newest snapshots; the path of the new file. `kind` is one of
// the program's constants. Refuses the in-memory stand-in.
Result<std::filesystem::path> snapshot_database(Connection& db, const std::filesystem::path& data_dir,
                                                std::string_view kind);

// Deletes all but the kKeptSnapshots newest snapshots (by modification time)
// of the folder; `keep` is never deleted and counts as the newest. An
// unfinished snapshot is not counted: it goes. Failures are silent.
void prune_snapshots(const std::filesystem::path& backups, const std::filesystem::path& keep);

// A file under a snapshot's name that SQLite never finished filling: its hot
// journal lies beside it, and rolled back it would be an empty database. An
// older version wrote the takeover's copy under its final name, so a kill
// left one. Never a kept copy, never a repair's source.
bool is_unfinished_snapshot(const std::filesystem::path& snapshot);
// Removes such files of the folder, with their journals. Failures are silent.
void remove_unfinished_snapshots(const std::filesystem::path& backups);

// Purges soft-deleted rows and the usage counters and rebuilds the file. A
// deleted time entry whose operation still waits in the sync queue is kept
// (and not counted): its tombstone is what stops an older copy from the
// server bringing it back before the delete is sent.
Result<OptimizeReport> compact_database(Connection& db);

// "PRAGMA wal_checkpoint(TRUNCATE)"; failures are ignored.
void checkpoint_wal(Connection& db);

}  // namespace th::store
