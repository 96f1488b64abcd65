// The backup archive: a snapshot of the live database, the manifest and the device configuration in one zip.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "exchange/backup/backup.hpp"
#include "exchange/backup/detail/zip_archive.hpp"
#include "exchange/detail/chosen_file.hpp"
#include "exchange/detail/disk_space.hpp"
#include "exchange/detail/work_folder.hpp"
#include "records/json/field_table.hpp"
#include "records/time/time.hpp"
#include "store/maintenance.hpp"
#include "store/snapshots.hpp"
#include "store/sql.hpp"
#include "store/work_folders.hpp"

namespace th::exchange {

namespace fs = std::filesystem;

namespace {

// The snapshot's size before it is made: VACUUM INTO writes the used pages only.
std::uint64_t snapshot_estimate(store::Connection& db) {
  const std::int64_t pages = store::query_one_integer(db, "PRAGMA page_count").value_or(0);
  const std::int64_t free_pages = store::query_one_integer(db, "PRAGMA freelist_count").value_or(0);
  const std::int64_t page_size = store::query_one_integer(db, "PRAGMA page_size").value_or(4096);
  return pages > free_pages ? static_cast<std::uint64_t>(pages - free_pages) * static_cast<std::uint64_t>(page_size)
                            : 0;
}

// What deflate makes of the snapshot, from a sample of it: up to 64 pieces
// of 64 KiB spread over the file, packed as the archive packs them. A
// quarter more for what the sample missed; the manifest and the configuration
// beside it.
std::uint64_t archive_estimate(const fs::path& snapshot) {
  constexpr std::size_t kPieces = 64;
  constexpr std::size_t kPiece = 64 * 1024;
  const std::uint64_t size = detail::file_size_or_zero(snapshot);
  const int fd = ::open(snapshot.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || size == 0) {
    if (fd >= 0) ::close(fd);
    return size;
  }
  std::string piece(kPiece, '\0');
  std::vector<Bytef> packed(compressBound(kPiece));
  std::uint64_t read_bytes = 0;
  std::uint64_t packed_bytes = 0;
  const std::size_t pieces = size <= kPieces * kPiece ? (size + kPiece - 1) / kPiece : kPieces;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::uint64_t at =
        pieces == 1 || size <= kPieces * kPiece ? i * kPiece : i * ((size - kPiece) / (pieces - 1));
    const ssize_t got = ::pread(fd, piece.data(), kPiece, static_cast<off_t>(at));
    if (got <= 0) break;
    uLongf length = static_cast<uLongf>(packed.size());
    if (compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uLong>(got),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
      length = static_cast<uLongf>(got);
    }
    read_bytes += static_cast<std::uint64_t>(got);
    packed_bytes += length;
  }
  ::close(fd);
  if (read_bytes == 0) return size;
  const double ratio = static_cast<double>(packed_bytes) / static_cast<double>(read_bytes);
  return static_cast<std::uint64_t>(static_cast<double>(size) * ratio * 1.25) + kConfigSizeLimit;
}

}  // namespace

using json::field_table::field;
using json::field_table::fields;

constexpr auto kBackupInfoFields = fields(field("path", &BackupInfo::path), field("size", &BackupInfo::size));

void write_json(json::Writer& writer, const BackupInfo& info) {
  json::field_table::write_object(writer, info, kBackupInfoFields);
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

Result<BackupInfo> create_backup(store::Connection& db, const state::DataPaths& paths, const fs::path& archive,
                                 const store::WriteFault& fault, const records::ProgressReporter& progress) {
  // The snapshot in the temporary folder first; once it is made, at the
  // target what the archive takes by a sample of it (the snapshot's room
  // already taken when both are on one disk). A disk that fills all the same
  // fails the write, which leaves the old file.
  const std::uint64_t estimate = snapshot_estimate(db);
  const fs::path archive_folder = archive.has_parent_path() ? archive.parent_path() : fs::path(".");
  TH_TRY_VOID(detail::check_free_space({{store::system_temporary_folder(), estimate}}));

  records::report(progress, records::steps::snapshot);
  // A fresh private folder: nobody else can read the copy or plant a file where it goes.
  detail::WorkFolder work =
      TH_TRY(with_context(detail::WorkFolder::create("backup"), "creating temp backup directory"));
  const fs::path snapshot = work.path() / kDatabaseEntry;
  const std::string vacuum = "VACUUM INTO '" + store::escape_sql_quotes(snapshot.string()) + "'";
  TH_TRY_VOID(with_context(store::execute_batch(db, vacuum), "snapshotting the database"));
  const std::int64_t user_version = store::query_one_integer(db, "PRAGMA user_version").value_or(0);
  const std::string manifest = manifest_json(db.now(), user_version);
  // A device without a readable configuration is backed up without one.
  const Result<std::string> config = detail::read_whole_file(paths.config_path);
  // The file the archive replaces stays until the new one is whole: nothing of its room comes back first.
  const std::uint64_t archive_bytes = archive_estimate(snapshot);
  TH_TRY_VOID(detail::check_free_space({{archive_folder, archive_bytes, detail::kTargetSpareBytes}}));

  // Streamed from the snapshot into the archive: memory stays at one chunk
  // whatever the store's size, and ZIP64 carries a store past 4 GiB.
  auto fill = [&](int fd, const fs::path&) -> Status {
    detail::ZipWriter zip(fd);
    TH_TRY_VOID(zip.add(kManifestEntry, manifest));
    TH_TRY_VOID(zip.add_file(kDatabaseEntry, snapshot));
    if (config) TH_TRY_VOID(zip.add(kConfigEntry, *config));
    return zip.finish();
  };
  // Where the user chose, yet private: the archive holds the whole store and config.json.
  // Its unfinished file carries a name the next start finds through the note, should this process die.
  const fs::path note = paths.data_dir / store::kUnfinishedWriteNote;
  const store::ReplaceOptions archive_target{store::NewFileAccess::owner_only, store::TargetOrigin::user, &note};
  records::report(progress, records::steps::archiving);
  Status written = store::replace_file_with(archive, fill, fault, archive_target);
  if (!written && store::is_refused_target(written.error())) {
    return fail_message(detail::chosen_file_failure(written.error()));
  }
  if (!written && written.error().kind() == ErrorKind::disk_full) {
    return fail(detail::disk_space_error(archive_folder, archive_bytes));
  }
  TH_TRY_VOID(with_context(std::move(written), "creating the backup archive"));
  records::report(progress, records::steps::finishing);
  work.remove();

  BackupInfo info;
  info.path = json::valid_utf8(archive.string());
  std::error_code size_error;
  const std::uintmax_t size = fs::file_size(archive, size_error);
  info.size = size_error ? 0 : static_cast<std::uint64_t>(size);
  return info;
}

}  // namespace th::exchange
