// The backup archive: a snapshot of the live database, the manifest and the device configuration in one zip.
#include <system_error>

#include "exchange/backup.hpp"
#include "exchange/detail/chosen_file.hpp"
#include "exchange/detail/work_folder.hpp"
#include "exchange/detail/zip_archive.hpp"
#include "records/time.hpp"
#include "store/maintenance.hpp"
#include "store/snapshots.hpp"
#include "store/sql.hpp"

namespace th::exchange {

namespace fs = std::filesystem;

void write_json(json::Writer& writer, const BackupInfo& info) {
  writer.begin_object();
  writer.key("path").string(info.path);
  writer.key("size").unsigned_integer(info.size);
  writer.end_object();
}

std::string manifest_json(std::string_view created_at, std::int64_t user_version) {
  json::Writer writer;
  writer.begin_object();
  writer.key("app").string(kProductName);
  writer.key("created_at").string(created_at);
  writer.key("user_version").integer(user_version);
  writer.key("version").string(store::kAppVersion);
  writer.end_object();
  return writer.take();
}

Result<BackupInfo> create_backup(store::Connection& db, const state::AppState& state, const fs::path& archive,
                                 const store::WriteFault& fault, const records::ProgressReporter& progress) {
  records::report(progress, records::steps::snapshot);
  // A fresh private folder: nobody else can read the copy or plant a file where it goes.
  detail::WorkFolder work =
      TH_TRY(with_context(detail::WorkFolder::create("backup"), "creating temp backup directory"));
  const fs::path snapshot = work.path() / kDatabaseEntry;
  const std::string vacuum = "VACUUM INTO '" + store::escape_sql_quotes(snapshot.string()) + "'";
  TH_TRY_VOID(with_context(store::execute_batch(db, vacuum), "snapshotting the database"));
  const std::int64_t user_version = store::query_one_integer(db, "PRAGMA user_version").value_or(0);

  records::report(progress, records::steps::archiving);
  detail::ZipBuilder zip;
  TH_TRY_VOID(zip.add(kManifestEntry, manifest_json(db.now(), user_version)));
  {
    const std::string bytes = TH_TRY(with_context(detail::read_whole_file(snapshot), "reading the database snapshot"));
    TH_TRY_VOID(zip.add(kDatabaseEntry, bytes));
  }
  // A device without a readable configuration is backed up without one.
  if (Result<std::string> config = detail::read_whole_file(state.config_path)) {
    TH_TRY_VOID(zip.add(kConfigEntry, *config));
  }
  const std::string bytes = TH_TRY(with_context(zip.finish(), "finalising the backup archive"));
  records::report(progress, records::steps::finishing);
  // Where the user chose, yet private: the archive holds the whole store and config.json.
  constexpr store::ReplaceOptions kArchiveTarget{store::NewFileAccess::owner_only, store::TargetOrigin::user};
  Status written = store::replace_file_atomically(archive, bytes, fault, kArchiveTarget);
  if (!written && store::is_refused_target(written.error())) {
    return fail_message(detail::chosen_file_failure(written.error()));
  }
  TH_TRY_VOID(with_context(std::move(written), "creating the backup archive"));

  BackupInfo info;
  info.path = json::valid_utf8(archive.string());
  std::error_code size_error;
  const std::uintmax_t size = fs::file_size(archive, size_error);
  info.size = size_error ? 0 : static_cast<std::uint64_t>(size);
  return info;
}

}  // namespace th::exchange
