// Database health, the start-up diagnosis, restore, repair, optimisation and the small configuration questions.
#include "store/maintenance.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "records/json/field_table.hpp"
#include "records/text/text.hpp"
#include "store/detail/maintenance_files.hpp"
#include "store/guarded.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;

std::int64_t integer_or_zero(Connection& db, std::string_view sql) {
  Result<std::int64_t> value = query_one_integer(db, sql);
  return value ? *value : 0;
}

bool has_metadata(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !ec;
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Names of the backups folder's entries, newest name first, at most ten.
std::vector<std::string> listed_backups(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec) return names;
  for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(ec)) {
    if (ec) break;
    names.push_back(json::valid_utf8(it->path().filename().string()));
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  if (names.size() > kListedBackups) names.resize(kListedBackups);
  return names;
}

std::optional<std::string> read_db_error(const MaintenanceContext& context) {
  return context.read_db_error ? context.read_db_error() : std::nullopt;
}

}  // namespace

using json::field_table::field;
using json::field_table::fields;

constexpr auto kDbHealthFields = fields(field("corrupt", &DbHealth::corrupt), field("detail", &DbHealth::detail),
                                        field("path", &DbHealth::path), field("backups_dir", &DbHealth::backups_dir));

constexpr auto kRestoreReportFields = fields(field("repaired_cells", &RestoreReport::repaired_cells));

void write_json(json::Writer& writer, const RestoreReport& report) {
  json::field_table::write_object(writer, report, kRestoreReportFields);
}

void write_json(json::Writer& writer, const DbHealth& health) {
  json::field_table::write_object(writer, health, kDbHealthFields);
}

constexpr auto kStartupDiagnosticsFields = fields(
    field("mode", &StartupDiagnostics::mode), field("data_dir", &StartupDiagnostics::data_dir),
    field("config_path", &StartupDiagnostics::config_path), field("config_exists", &StartupDiagnostics::config_exists),
    field("db_path", &StartupDiagnostics::db_path), field("db_exists", &StartupDiagnostics::db_exists),
    field("db_size_bytes", &StartupDiagnostics::db_size_bytes),
    field("schema_version", &StartupDiagnostics::schema_version), field("corrupt", &StartupDiagnostics::corrupt),
    field("corrupt_detail", &StartupDiagnostics::corrupt_detail),
    field("startup_error", &StartupDiagnostics::startup_error),
    field("storage_warning", &StartupDiagnostics::storage_warning),
    field("server_url", &StartupDiagnostics::server_url),
    field("server_configured", &StartupDiagnostics::server_configured),
    field("device_id", &StartupDiagnostics::device_id), field("app_version", &StartupDiagnostics::app_version),
    field("user_count", &StartupDiagnostics::user_count), field("pending_ops", &StartupDiagnostics::pending_ops),
    field("backups_dir", &StartupDiagnostics::backups_dir), field("backups", &StartupDiagnostics::backups));

void write_json(json::Writer& writer, const StartupDiagnostics& d) {
  json::field_table::write_object(writer, d, kStartupDiagnosticsFields);
}

Error poisoned_store_error() { return Error::message(std::string(kPoisonedLockText)); }

Error stand_in_error() { return Error::of_kind(ErrorKind::stand_in, std::string(kStandInRefusalText)); }

bool runs_on_stand_in(const Connection& db) {
  if (db.is_memory() || !db.handle()) return true;
  // A bare in-memory connection made without open_memory_database has no file name either.
  const char* file = sqlite3_db_filename(db.handle(), "main");
  return !file || *file == '\0';
}

DbHealth db_health(const MaintenanceContext& context) {
  DbHealth health;
  health.detail = read_db_error(context);
  health.corrupt = health.detail.has_value() && !context.db_in_use;
  health.path = detail::display_text(context.db_path);
  health.backups_dir = detail::display_text(backups_dir(context.data_dir));
  return health;
}

StartupDiagnostics collect_startup_diagnostics(const MaintenanceContext& context) {
  StartupDiagnostics d;
  if (context.db) {
    SharedConnection::Guard guard = context.db->lock();
    if (!guard.poisoned()) {
      d.schema_version = integer_or_zero(*guard, "PRAGMA user_version");
      d.user_count = integer_or_zero(*guard, "SELECT COUNT(*) FROM local_users");
      d.pending_ops = integer_or_zero(*guard, "SELECT COUNT(*) FROM sync_queue");
      d.corrupt_detail = read_db_error(context);
      d.corrupt = d.corrupt_detail.has_value() && !context.db_in_use;
    }
  }  // the store lock goes before the configuration lock is taken

  const fs::path backups = backups_dir(context.data_dir);
  d.backups = listed_backups(backups);

  std::optional<records::Config> config = context.clone_config ? context.clone_config() : std::nullopt;
  if (!config) config = records::default_config();

  d.mode = context.portable ? "portable" : "fallback";
  d.data_dir = detail::display_text(context.data_dir);
  d.config_path = detail::display_text(context.config_path);
  d.config_exists = has_metadata(context.config_path);
  d.db_path = detail::display_text(context.db_path);
  d.db_exists = has_metadata(context.db_path);
  d.db_size_bytes = size_or_zero(context.db_path);
  d.startup_error = context.startup_problem;
  d.storage_warning = context.storage_kind;
  d.server_url = config->server_url;
  d.server_configured = !records::is_unicode_blank(config->server_url);
  d.device_id = config->client_id;
  d.backups_dir = detail::display_text(backups);
  return d;
}

Result<RestoreReport> restore_database(const MaintenanceContext& context, const fs::path& archive) {
  SharedConnection::Guard guard = context.db->lock();
  if (guard.poisoned()) return fail(poisoned_store_error());
  if (runs_on_stand_in(*guard)) return fail(stand_in_error());
  if (!context.restore_backup) return fail_message("restoring a backup is not available in this build");

  // restore_backup takes the safety snapshot itself, once the archive has
  // passed its checks: a refused archive leaves the backups folder alone too.
  RestoredArchive restored = TH_TRY(context.restore_backup(*guard, archive));
  if (!context.replace_config || !context.replace_config(std::move(restored.config))) {
    return fail(poisoned_store_error());
  }
  guard.release();
  if (context.restart) context.restart();
  return RestoreReport{restored.repaired_cells};
}

Result<RepairReport> repair_database(const MaintenanceContext& context) {
  records::report(context.progress, records::steps::repairing);
  RepairReport report = TH_TRY(repair_database_file(context.db_path, context.data_dir, context.repair));
  if (report.repaired && context.restart) context.restart();
  return report;
}

Result<OptimizeReport> optimize_database(const MaintenanceContext& context) {
  SharedConnection::Guard guard = context.db->lock();
  if (guard.poisoned()) return fail(poisoned_store_error());
  if (runs_on_stand_in(*guard)) return fail(stand_in_error());
  records::report(context.progress, records::steps::snapshot);
  if (Result<fs::path> snapshot = snapshot_database(*guard, context.data_dir, kOptimizeSnapshotKind); !snapshot) {
    detail::warn("snapshot before optimize failed: " + snapshot.error().text());
  }
  records::report(context.progress, records::steps::compacting);
  OptimizeReport report = TH_TRY(compact_database(*guard));
  checkpoint_wal(*guard);
  return report;
}

Result<records::Config> read_config(const MaintenanceContext& context) {
  std::optional<records::Config> config = context.clone_config ? context.clone_config() : std::nullopt;
  if (!config) return fail(poisoned_store_error());
  return std::move(*config);
}

std::optional<std::string_view> storage_warning_key(const std::optional<std::string>& storage_kind) {
  if (!storage_kind) return std::nullopt;
  if (*storage_kind == "cloud") return "storage.warning_cloud";
  if (*storage_kind == "network") return "storage.warning_network";
  return "storage.warning_removable";
}

void refresh_pending_count(const MaintenanceContext& context, std::string_view user_id) {
  if (!context.db) return;
  SharedConnection::Guard guard = context.db->lock();
  if (guard.poisoned()) return;
  Result<std::int64_t> pending = count_queue(*guard, user_id);
  if (!pending || !context.set_pending_count) return;
  context.set_pending_count(*pending);
}

}  // namespace th::store
