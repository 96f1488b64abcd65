// Taking over another installation's data folder: its database checked, the current one kept, then copied in.
#include "exchange/import/foreign_import.hpp"

#include <cstdio>
#include <ctime>
#include <system_error>

#include "exchange/backup/backup.hpp"
#include "exchange/detail/database_copy.hpp"
#include "exchange/detail/disk_space.hpp"
#include "exchange/detail/error_map.hpp"
#include "exchange/detail/work_folder.hpp"
#include "state/config_file.hpp"
#include "state/messages.hpp"
#include "store/chosen_file.hpp"
#include "store/maintenance.hpp"
#include "store/snapshots.hpp"
#include "store/sql.hpp"
#include "store/work_folders.hpp"

namespace th::exchange {
namespace {

namespace fs = std::filesystem;

Error kept_current_data(const Error& error) {
  return Error::message(state::tr_args("error.import_failed", {{"detail", state::error_text(error)}}));
}

// "tallyhour.pre-import-" + UTC "%Y%m%d-%H%M%S" + ".db": a snapshot name the pruning and the repair know.
std::string pre_import_name(records::Instant now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return std::string(store::kSnapshotPrefix) + "import-" + stamp + std::string(store::kSnapshotSuffix);
}

Result<fs::path> keep_pre_import_copy(store::Connection& live, const fs::path& data_dir) {
  const fs::path backups = store::backups_dir(data_dir);
  std::error_code created;
  fs::create_directories(backups, created);
  if (created) return fail(Error::from_errno("mkdir", created.value()).with_context("creating the backups directory"));
  const fs::path copy = backups / pre_import_name(live.clock().now());
  // Filled under a temporary name and renamed only when whole: a kill must
  // never leave a partial copy under a snapshot's name, which the pruning
  // would count and the repair try. The note has the next start remove it.
  const fs::path note = data_dir / store::kUnfinishedWriteNote;
  auto fill = [&live](int, const fs::path& temporary) {
    return store::execute_batch(live, "VACUUM INTO '" + store::escape_sql_quotes(temporary.string()) + "'");
  };
  TH_TRY_VOID(with_context(
      store::replace_file_with(
          copy, fill, {}, store::ReplaceOptions{store::NewFileAccess::owner_only, store::TargetOrigin::program, &note}),
      "backing up the current database"));
  store::prune_snapshots(backups, copy);
  return copy;
}

// Backslashes and double quotes escaped, inside double quotes.
std::string escaped_in_quotes(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The other installation's config.json, when it is a readable JSON object of
// modest size, field by field over this device's settings: a field of the
// wrong type keeps this device's value.
std::optional<records::Config> foreign_config(const records::ForeignData& found, const state::DataPaths& paths) {
  if (!found.has_config) return std::nullopt;
  Result<std::string> bytes =
      detail::read_whole_file(fs::path(found.dir) / std::string(kConfigEntry), kConfigSizeLimit);
  if (!bytes) return std::nullopt;
  Result<records::Config> current = state::load_config(paths);
  Result<records::Config> merged =
      records::config_fields_over(*bytes, current ? std::move(*current) : records::default_config());
  if (!merged) return std::nullopt;
  return std::move(*merged);
}

}  // namespace

Result<CheckedTakeover> check_takeover(const state::DataPaths& paths, const std::optional<records::ForeignData>& found,
                                       const records::ProgressReporter& progress) {
  if (!found) return fail_message(state::tr("error.nothing_to_import"));
  const fs::path source_db(found->db_path);
  // A pipe or a device would be opened and waited on for ever: looked at through a descriptor that never waits.
  if (Result<store::ChosenFile> source = store::ChosenFile::open(source_db); !source) {
    const ErrorKind refusal = source.error().kind();
    if (const std::optional<std::string> kind = detail::file_kind_text(refusal)) {
      return fail_text(state::tr_args("error.takeover_not_a_file",
                                      {{"path", json::valid_utf8(source_db.string())}, {"detail", *kind}}));
    }
    if (refusal == ErrorKind::not_found) return fail_message(state::tr("error.import_source_gone"));
    return fail_text(state::tr_args("error.takeover_copy_failed", {{"detail", state::error_text(source.error())}}));
  }

  // Before anything is written: the private copy in the temporary folder, the
  // pre-import copy beside the store, and the store file, which takes the
  // copied pages in its journal first and may grow to their size.
  const std::uint64_t source_size = detail::file_size_or_zero(source_db);
  const std::uint64_t live_size = detail::file_size_or_zero(paths.db_path);
  TH_TRY_VOID(detail::check_free_space(
      {{store::system_temporary_folder(), 2 * source_size},
       {store::backups_dir(paths.data_dir), live_size},
       {paths.data_dir, source_size + (source_size > live_size ? source_size - live_size : 0)}}));

  // A consistent private copy first, even while the other program writes; the checks run on it.
  records::report(progress, records::steps::checking);
  detail::WorkFolder work = TH_TRY(detail::map_error(
      with_context(detail::WorkFolder::create("import"), "creating temp import directory"), kept_current_data));
  const fs::path incoming = work.path() / kDatabaseEntry;
  if (Status copied = detail::copy_database_file(source_db, incoming); !copied) {
    const Error& error = copied.error();
    if (error.kind() == ErrorKind::disk_full) return fail(detail::disk_space_error(work.path(), source_size));
    if (error.kind() == ErrorKind::db_busy) {
      return fail_text(state::tr_args("error.takeover_in_use", {{"path", json::valid_utf8(source_db.string())}}));
    }
    if (error.cause() == ErrorKind::damaged) {
      state::log_detail("damaged database of the other installation: " + error.source_text());
      return fail_text(state::tr("error.takeover_damaged_db"));
    }
    return fail_text(state::tr_args("error.takeover_copy_failed", {{"detail", state::error_text(error)}}));
  }
  // What goes live is the program's own schema with the other installation's rows.
  const fs::path own_schema = work.path() / detail::kOwnSchemaCopy;
  const std::int64_t repaired =
      TH_TRY(detail::check_and_copy_into_own_schema(incoming, own_schema, detail::IncomingDatabase::takeover))
          .repaired_cells;
  std::optional<records::Config> config = foreign_config(*found, paths);
  return CheckedTakeover{*found, std::make_unique<detail::WorkFolder>(std::move(work)), own_schema, std::move(config),
                         repaired};
}

Result<records::ForeignImportResult> take_over(store::Connection& live, const state::DataPaths& paths,
                                               const CheckedTakeover& checked,
                                               const records::ProgressReporter& progress) {
  if (store::runs_on_stand_in(live)) return fail_message(state::tr("error.stand_in_refused"));

  records::ForeignImportResult result;
  auto snapshot_refusal = [](const Error& error) {
    return Error::message(state::tr_args("error.safety_snapshot_failed", {{"detail", state::error_text(error)}}));
  };
  records::report(progress, records::steps::snapshot);
  const fs::path kept = TH_TRY(detail::map_error(keep_pre_import_copy(live, paths.data_dir), snapshot_refusal));
  result.backup_path = kept.string();

  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(checked.own_schema.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> source(raw, sqlite3_close_v2);
  if (opened != SQLITE_OK) {
    return fail(kept_current_data(Error::from_sqlite(opened, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened))));
  }
  TH_TRY_VOID(detail::map_error(detail::copy_into_live(raw, live, progress), kept_current_data));
  records::report(progress, records::steps::finishing);

  // The configuration is replaced whole or not at all; a failure keeps the current one.
  if (checked.config) result.copied_config = static_cast<bool>(state::write_config(paths, *checked.config));
  result.imported = true;
  result.copied_db = true;
  result.source = checked.found.source;
  return result;
}

void finish_takeover(CheckedTakeover& checked, const records::ForeignImportResult& result) {
  std::fprintf(stderr, "Tallyhour: imported data from %s (Some(%s))\n", result.source.c_str(),
               escaped_in_quotes(result.backup_path.value_or(std::string())).c_str());
  // The restart replaces the process in place: a folder still open here would never be removed.
  if (checked.work) checked.work->remove();
}

}  // namespace th::exchange
