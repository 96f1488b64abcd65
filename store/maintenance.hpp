// Bodies of the database maintenance and diagnostics commands and their records.
//
// The bodies run on the connection the command layer locked for them and are
// handed plain facts; data exchange's archive work comes in as a function.
// Whatever has to happen once the lock is let go (a restart) is the caller's.
// The bodies answer records, message keys and errors with their kinds; the
// command layer makes every text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/base/error.hpp"
#include "records/config.hpp"
#include "records/json/json.hpp"
#include "records/task_progress.hpp"
#include "store/database.hpp"
#include "store/repair.hpp"
#include "store/snapshots.hpp"
#include "th/version.hpp"

namespace th::store {

inline constexpr std::string_view kAppVersion = kProgramVersion;
inline constexpr std::size_t kListedBackups = 10;

struct DbHealth {
  bool corrupt = false;
  std::optional<std::string> detail{};
  std::string path{};
  std::string backups_dir{};

  bool operator==(const DbHealth&) const = default;
};

// What a restore brought in, from data exchange's restore_backup.
struct RestoredArchive {
  records::Config config{};         // as read back after the restore
  std::int64_t repaired_cells = 0;  // cells filled in so that their rows read
};

// The answer of a restore that does not restart (headless); the desktop restarts before it answers.
struct RestoreReport {
  std::int64_t repaired_cells = 0;
  bool operator==(const RestoreReport&) const = default;
};
void write_json(json::Writer& writer, const RestoreReport& report);

struct StartupDiagnostics {
  std::string mode{};  // "portable" or "fallback"
  std::string data_dir{};
  std::string config_path{};
  bool config_exists = false;
  std::string db_path{};
  bool db_exists = false;
  std::uint64_t db_size_bytes = 0;
  std::int64_t schema_version = 0;
  bool corrupt = false;
  std::optional<std::string> corrupt_detail{};
  std::optional<std::string> startup_error{};
  std::optional<std::string> storage_warning{};  // the storage kind word
  std::string server_url{};
  bool server_configured = false;
  std::string device_id{};
  std::string app_version = std::string(kAppVersion);
  std::int64_t user_count = 0;
  std::int64_t pending_ops = 0;
  std::string backups_dir{};
  std::vector<std::string> backups{};  // newest names first, at most kListedBackups

  bool operator==(const StartupDiagnostics&) const = default;
};

// Keys in field order; optional texts null when absent.
void write_json(json::Writer& writer, const DbHealth& health);
void write_json(json::Writer& writer, const StartupDiagnostics& diagnostics);

// Where the store lives and what start-up found of it: plain facts the
// command layer copies from the shared state for each call.
struct StoreSite {
  std::filesystem::path data_dir{};
  std::filesystem::path config_path{};
  std::filesystem::path db_path{};
  bool portable = false;
  std::optional<std::string> startup_problem{};
  std::optional<std::string> storage_kind{};  // "cloud", "network", "removable"
  // The store file was locked by another program: not damage, nothing to repair.
  bool db_in_use = false;
  // Why start-up could not use the file; none when absent or its lock is poisoned.
  std::optional<std::string> db_error{};
};

// The store's own figures for the diagnosis, read under the caller's store lock.
struct StoreFigures {
  std::int64_t schema_version = 0;
  std::int64_t user_count = 0;
  std::int64_t pending_ops = 0;
};

Error stand_in_error();
// True for the in-memory stand-in, whether made with the schema or bare.
bool runs_on_stand_in(const Connection& db);
// The stand-in's refusal, for the bodies that would lose their work on it.
Status refuse_stand_in(const Connection& db);

DbHealth db_health(const StoreSite& site);

// Figures that do not read count as zero.
StoreFigures store_figures(Connection& db);
// The diagnosis; never fails. `figures` is none when the store lock is
// poisoned (the damage detail is then left out too), `config` none when its
// lock is (the defaults stand in). The command answers the default record
// when collecting it throws.
StartupDiagnostics collect_startup_diagnostics(const StoreSite& site, const std::optional<StoreFigures>& figures,
                                               const std::optional<records::Config>& config);

// Runs data exchange's create_backup(connection, target) on the caller's
// locked store and answers its record. Refuses the stand-in.
template <class CreateBackup>
auto backup_database(Connection& db, const std::filesystem::path& target, CreateBackup&& create_backup)
    -> std::invoke_result_t<CreateBackup&, Connection&, const std::filesystem::path&> {
  TH_TRY_VOID(refuse_stand_in(db));
  return create_backup(db, target);
}

// Runs data exchange's restore_backup(connection, archive) on the caller's
// locked store (it checks the archive, then takes the safety snapshot
// "restore" and copies). Refuses the stand-in: the archive would land in
// memory and vanish with the restart. Putting the returned configuration in
// memory and the restart are the caller's.
template <class RestoreBackup>
Result<RestoredArchive> restore_database(Connection& db, const std::filesystem::path& archive,
                                         RestoreBackup&& restore_backup) {
  TH_TRY_VOID(refuse_stand_in(db));
  return restore_backup(db, archive);
}

// The repair ladder on the file, without any lock; the caller restarts when
// it replaced the file. `progress` hears the step repairing.
Result<RepairReport> repair_database(const std::filesystem::path& db_path, const std::filesystem::path& data_dir,
                                     const RepairOptions& options, const records::ProgressReporter& progress = {});

// Snapshot "optimize" (a failure is only a warning line), compaction, log
// checkpoint, on the caller's locked store. Refuses the stand-in. `progress`
// hears the steps snapshot and compacting.
Result<OptimizeReport> optimize_database(Connection& db, const std::filesystem::path& data_dir,
                                         const records::ProgressReporter& progress = {});

// The message key of the warning for the data folder's storage kind ("cloud",
// "network", any other: removable), none without one. The command edge makes the text.
std::optional<std::string_view> storage_warning_key(const std::optional<std::string>& storage_kind);

}  // namespace th::store
