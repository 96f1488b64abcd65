// Backup archives and their restore.
//
// A backup is one zip: manifest.json, a VACUUM INTO snapshot of the database
// as tallyhour.db, and config.json when the device has one. A restore and a
// takeover check everything they bring in before the live store is touched,
// keep a safety snapshot of the current database, copy through SQLite's
// backup interface into the live connection, and leave the current data as it
// was on any failure. The caller pauses the sync worker and restarts the
// program after a success. The takeover of another installation's data
// folder does the same (exchange/import/foreign_import.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/config.hpp"
#include "records/json/json.hpp"
#include "records/results.hpp"
#include "records/task_progress.hpp"
#include "state/data_paths.hpp"
#include "store/atomic_file.hpp"
#include "store/database.hpp"
#include "store/maintenance.hpp"

namespace th::exchange {

inline constexpr std::string_view kProductName = "Tallyhour";
inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kDatabaseEntry = "tallyhour.db";
inline constexpr std::string_view kConfigEntry = "config.json";
// The database's log beside it, as a copy of a running program's data folder holds it.
inline constexpr std::string_view kDatabaseLogEntry = "tallyhour.db-wal";
// A device configuration is a few kilobytes; anything far larger is not one.
inline constexpr std::uint64_t kConfigSizeLimit = 1u << 20;

// The answer of backup_database. Keys in field order.
struct BackupInfo {
  std::string path{};      // the archive path as given, invalid UTF-8 replaced
  std::uint64_t size = 0;  // bytes of the written archive; 0 when it cannot be read back
  bool operator==(const BackupInfo&) const = default;
};
void write_json(json::Writer& writer, const BackupInfo& info);

// The manifest's compact JSON, keys in byte order.
std::string manifest_json(std::string_view created_at, std::int64_t user_version);

// Writes the archive at `archive` through a temporary file beside it, so a
// failure leaves any old file as it was. `fault` is the test seam of that write.
// `progress` hears the steps: snapshot, archiving, finishing.
Result<BackupInfo> create_backup(store::Connection& db, const state::DataPaths& paths,
                                 const std::filesystem::path& archive, const store::WriteFault& fault = {},
                                 const records::ProgressReporter& progress = {});

// What of this device a restore keeps. Its device id always: an archive from
// another machine must not make two devices one. Its server address unless
// the user chose the archive's in the confirmation.
struct DeviceKeeps {
  std::string client_id{};
  std::string server_url{};
  bool take_archived_server = false;
};

// Checks the archive and replaces the live database's content and the
// configuration file with it, less what `keeps` holds; answers the
// configuration as read back. The safety snapshot "restore" is taken once the
// archive passed its checks and before anything is replaced. Needs the store
// lock held and the worker paused. `progress` hears the steps: checking,
// snapshot, copying (pages), finishing.
// The answer counts the cells the check filled in so that their rows read.
Result<store::RestoredArchive> restore_backup(store::Connection& live, const state::DataPaths& paths,
                                              const std::filesystem::path& archive, const DeviceKeeps& keeps = {},
                                              const records::ProgressReporter& progress = {});

// Others' entries of one team that changed after the backup: a restore kept
// with others' entries would undo their edits and deletes.
struct OthersChanges {
  std::string workspace{};  // the team's name
  std::int64_t entries = 0;
  bool operator==(const OthersChanges&) const = default;
};
void write_json(json::Writer& writer, const OthersChanges& team);

// What the restore confirmation shows: the two server addresses, the
// archive's (empty when it keeps none, or no config.json) and this device's;
// and per team that a user of this device owns, how many entries others made
// differ between the archive and this device (which holds the nearest it
// knows of the server's copies). `current_server` is this device's address;
// the store file is read through a connection of its own, so the store lock
// is not needed. A list that cannot be made is empty; the restore itself
// checks the archive.
struct BackupServers {
  std::string archived{};
  std::string current{};
  std::vector<OthersChanges> others{};
  bool operator==(const BackupServers&) const = default;
};
void write_json(json::Writer& writer, const BackupServers& servers);
Result<BackupServers> read_backup_servers(const state::DataPaths& paths, const std::string& current_server,
                                          const std::filesystem::path& archive);

}  // namespace th::exchange
