// Database health, the start-up diagnosis, repair and optimisation.
#include "store/maintenance.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "records/json/field_table.hpp"
#include "records/text/text.hpp"
#include "store/detail/maintenance_files.hpp"
#include "store/sql.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;

// Turns a failed query into 0, so one unreadable figure does not stop the rest. The caller cannot
// tell that 0 from a true count of zero.
std::int64_t integer_or_zero(Connection& db, std::string_view sql) {
  Result<std::int64_t> value = query_one_integer(db, sql);
  return value ? *value : 0;
}

// Follows links, so a link whose target is gone counts as absent.
bool has_metadata(const fs::path& path) {
  std::error_code ec;
  // An entry that is there but cannot be examined may have the type unknown, which exists()
  // accepts; the ec test, evaluated after status() has set it, turns that case into false.
  return fs::exists(fs::status(path, ec)) && !ec;
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // On failure file_size returns the largest uintmax_t value, which must not reach the report as a
  // size.
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Names of the backups folder's entries, newest name first, at most ten.
std::vector<std::string> listed_backups(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  // A folder that is missing or cannot be opened gives an empty list, not an error.
  if (ec) return names;
  // increment(ec) is used because ++ would throw on a read error. The names gathered up to that
  // point are still sorted and returned.
  for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(ec)) {
    if (ec) break;
    names.push_back(json::valid_utf8(it->path().filename().string()));
  }
  // Directory order is unspecified, so the sort has to come before the cut: of 12 entries the two
  // lowest names are dropped. Age is judged by name alone; file times are not read.
  std::sort(names.begin(), names.end(), std::greater<>());
  if (names.size() > kListedBackups) names.resize(kListedBackups);
  return names;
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

// Pairs each JSON key with its member. A member added to the struct stays out of the output until
// it is listed here.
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

Error stand_in_error() { return Error::of_kind(ErrorKind::stand_in, std::string(kStandInRefusalText)); }

bool runs_on_stand_in(const Connection& db) {
  // The null handle is caught here, before SQLite is asked about it below.
  if (db.is_memory() || !db.handle()) return true;
  // A bare in-memory connection made without open_memory_database has no file name either.
  const char* file = sqlite3_db_filename(db.handle(), "main");
  // SQLite answers null or an empty string for a database without a file, so both are tested.
  return !file || *file == '\0';
}

Status refuse_stand_in(const Connection& db) {
  if (runs_on_stand_in(db)) return fail(stand_in_error());
  return {};
}

DbHealth db_health(const StoreSite& site) {
  DbHealth health;
  health.detail = site.db_error;
  // A file locked by another program keeps its error text in detail but is not reported as
  // corrupt.
  health.corrupt = health.detail.has_value() && !site.db_in_use;
  health.path = detail::display_text(site.db_path);
  health.backups_dir = detail::display_text(backups_dir(site.data_dir));
  return health;
}

// The three queries are independent: if local_users cannot be read, user_count is 0 while the
// other two can still be right.
StoreFigures store_figures(Connection& db) {
  StoreFigures figures;
  figures.schema_version = integer_or_zero(db, "PRAGMA user_version");
  figures.user_count = integer_or_zero(db, "SELECT COUNT(*) FROM local_users");
  figures.pending_ops = integer_or_zero(db, "SELECT COUNT(*) FROM sync_queue");
  return figures;
}

StartupDiagnostics collect_startup_diagnostics(const StoreSite& site, const std::optional<StoreFigures>& figures,
                                               const std::optional<records::Config>& config) {
  // app_version is not assigned below; it comes from the member's default.
  StartupDiagnostics d;
  // Without figures the counts stay 0 and corrupt stays false, even when site.db_error holds a
  // text.
  if (figures) {
    d.schema_version = figures->schema_version;
    d.user_count = figures->user_count;
    d.pending_ops = figures->pending_ops;
    d.corrupt_detail = site.db_error;
    d.corrupt = d.corrupt_detail.has_value() && !site.db_in_use;
  }

  const fs::path backups = backups_dir(site.data_dir);
  d.backups = listed_backups(backups);

  // If the choice yields a temporary, binding it to this reference keeps it alive to the end of
  // the function.
  const records::Config& settings = config ? *config : records::default_config();
  d.mode = site.portable ? "portable" : "fallback";
  d.data_dir = detail::display_text(site.data_dir);
  d.config_path = detail::display_text(site.config_path);
  // The existence and size facts are read from disk now, whereas the error texts date from
  // start-up, so the two can differ.
  d.config_exists = has_metadata(site.config_path);
  d.db_path = detail::display_text(site.db_path);
  d.db_exists = has_metadata(site.db_path);
  // Counts the main database file only, not a write-ahead log beside it. A missing file gives 0,
  // as does an empty one; db_exists tells them apart.
  d.db_size_bytes = size_or_zero(site.db_path);
  d.startup_error = site.startup_problem;
  d.storage_warning = site.storage_kind;
  d.server_url = settings.server_url;
  // A URL of spaces only is still shown in server_url, but counts as not configured.
  d.server_configured = !records::is_unicode_blank(settings.server_url);
  d.device_id = settings.client_id;
  d.backups_dir = detail::display_text(backups);
  return d;
}

Result<RepairReport> repair_database(const fs::path& db_path, const fs::path& data_dir, const RepairOptions& options,
                                     const records::ProgressReporter& progress) {
  records::report(progress, records::steps::repairing);
  return repair_database_file(db_path, data_dir, options);
}

Result<OptimizeReport> optimize_database(Connection& db, const fs::path& data_dir,
                                         const records::ProgressReporter& progress) {
  // Comes first, so a refused call reports no step and takes no snapshot.
  TH_TRY_VOID(refuse_stand_in(db));
  records::report(progress, records::steps::snapshot);
  if (Result<fs::path> snapshot = snapshot_database(db, data_dir, kOptimizeSnapshotKind); !snapshot) {
    detail::warn("snapshot before optimize failed: " + snapshot.error().text());
  }
  records::report(progress, records::steps::compacting);
  // A failed compaction returns here and skips the checkpoint. The checkpoint comes last so that
  // pages the compaction left in the log can be moved into the main file.
  OptimizeReport report = TH_TRY(compact_database(db));
  checkpoint_wal(db);
  return report;
}

// The returned views point at string literals, so they outlive the argument. An empty but present
// kind is not the same as none: it gets the removable key.
std::optional<std::string_view> storage_warning_key(const std::optional<std::string>& storage_kind) {
  if (!storage_kind) return std::nullopt;
  if (*storage_kind == "cloud") return "storage.warning_cloud";
  if (*storage_kind == "network") return "storage.warning_network";
  return "storage.warning_removable";
}

}  // namespace th::store
