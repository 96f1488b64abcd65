// Bodies of the database maintenance and diagnostics commands, their records, and the seam to the shell.
//
// The store cannot see the shell's AppState or data exchange, so the command
// layer hands these bodies a MaintenanceContext: the start-up facts copied
// from AppState and the few services as functions. The bodies answer records,
// message keys and errors with their kinds; the command layer makes every text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// What the bodies need of AppState and of the shell and data exchange. The
// plain fields are start-up facts; each function takes the lock of its own
// AppState field. Lock order as everywhere: the store lock first.
struct MaintenanceContext {
  std::filesystem::path data_dir{};
  std::filesystem::path config_path{};
  std::filesystem::path db_path{};
  std::optional<std::string> fallback_dir{};
  bool portable = false;
  std::optional<std::string> startup_problem{};
  std::optional<std::string> storage_kind{};  // "cloud", "network", "removable"
  // The store file was locked by another program: not damage, nothing to repair.
  bool db_in_use = false;
  SharedConnection* db = nullptr;

  // db_error: none when absent or its lock is poisoned.
  std::function<std::optional<std::string>()> read_db_error{};
  // A copy of the configuration (clone_config); none when its lock is poisoned.
  std::function<std::optional<records::Config>()> clone_config{};
  // Puts the configuration in memory; false when its lock is poisoned.
  std::function<bool(records::Config)> replace_config{};
  // restore_backup of data exchange, called with the store lock held; it
  // takes the safety snapshot before it replaces anything.
  std::function<Result<RestoredArchive>(Connection&, const std::filesystem::path& archive)> restore_backup{};
  // The application shell's restart; may not return.
  std::function<void()> restart{};
  // Sets the sync status's pending figure under its lock (skipped when poisoned).
  std::function<void(std::int64_t)> set_pending_count{};
  // The repair's clock, shell location and limits.
  RepairOptions repair{};
  // Hears the steps of the optimisation (snapshot, compacting) and the repair (repairing).
  records::ProgressReporter progress{};
};

Error poisoned_store_error();
Error stand_in_error();
// True for the in-memory stand-in, whether made with the schema or bare.
bool runs_on_stand_in(const Connection& db);

// Never fails: a poisoned lock counts as no error recorded.
DbHealth db_health(const MaintenanceContext& context);

// The diagnosis; never fails. The command answers the default record when
// collecting it throws.
StartupDiagnostics collect_startup_diagnostics(const MaintenanceContext& context);

// Runs data exchange's create_backup(connection, target) under the store
// lock and answers its record. Refuses the stand-in.
template <class CreateBackup>
auto backup_database(const MaintenanceContext& context, const std::filesystem::path& target,
                     CreateBackup&& create_backup)
    -> std::invoke_result_t<CreateBackup&, Connection&, const std::filesystem::path&> {
  SharedConnection::Guard guard = context.db->lock();
  if (guard.poisoned()) return fail(poisoned_store_error());
  if (runs_on_stand_in(*guard)) return fail(stand_in_error());
  return create_backup(*guard, target);
}

// restore_backup (which checks the archive, then takes the safety snapshot
// "restore" and copies), the returned configuration put in memory, then the
// restart. Refuses the stand-in: the archive would land in memory and vanish
// with the restart.
Result<RestoreReport> restore_database(const MaintenanceContext& context, const std::filesystem::path& archive);

// The repair ladder on the file, without any lock; restarts when it replaced
// the file (the command then sends no answer).
Result<RepairReport> repair_database(const MaintenanceContext& context);

// Snapshot "optimize" (a failure is only a warning line), compaction, log
// checkpoint. Refuses the stand-in.
Result<OptimizeReport> optimize_database(const MaintenanceContext& context);

Result<records::Config> read_config(const MaintenanceContext& context);
// The message key of the warning for the data folder's storage kind ("cloud",
// "network", any other: removable), none without one. The command edge makes the text.
std::optional<std::string_view> storage_warning_key(const std::optional<std::string>& storage_kind);

// After queue discards: the user's queue count into the sync status. Every
// failure just leaves the old figure.
void refresh_pending_count(const MaintenanceContext& context, std::string_view user_id);

}  // namespace th::store
