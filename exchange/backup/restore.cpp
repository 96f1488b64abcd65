// Restoring a backup archive: every entry checked first, a safety snapshot, then the copy into the live store.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "exchange/backup/backup.hpp"
#include "exchange/backup/detail/database_pages.hpp"
#include "exchange/backup/detail/restore_checks.hpp"
#include "exchange/backup/detail/zip_archive.hpp"
#include "exchange/detail/database_copy.hpp"
#include "exchange/detail/disk_space.hpp"
#include "exchange/detail/error_map.hpp"
#include "exchange/detail/work_folder.hpp"
#include "records/json/field_table.hpp"
#include "records/json/json.hpp"
#include "state/config_file.hpp"
#include "state/messages.hpp"
#include "store/chosen_file.hpp"
#include "store/snapshots.hpp"
#include "store/sql.hpp"
#include "store/work_folders.hpp"

namespace th::exchange {
namespace detail {

Error damaged_archive(const Error& error) {
  state::log_detail("damaged backup archive: " + error.text());
  return Error::of_kind(ErrorKind::own_text, state::tr("error.backup_damaged"));
}

namespace {

namespace fs = std::filesystem;

// The first bytes of an SQLite file, as far as they tell the file's size.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t kSqliteHeaderBytes = 100;

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Reads the header as the entry streams in and refuses at the first chunk
// what is no database, or a database whose header gives another size than the
// archive declares: nothing more of such an entry is written.
class DatabaseHeaderCheck {
 public:
  explicit DatabaseHeaderCheck(std::uint64_t declared_size) : declared_size_(declared_size) {}

  Status take(std::string_view chunk) {
    if (checked_) return {};
    header_.append(chunk.substr(0, kSqliteHeaderBytes - std::min(header_.size(), kSqliteHeaderBytes)));
    if (header_.size() < kSqliteHeaderBytes) return {};
    checked_ = true;
    return check();
  }
  // An entry too short to hold a header is no database either.
  Status finish() const {
    if (checked_) return {};
    return fail_message(state::tr("error.backup_not_database"));
  }

 private:
  Status check() const {
    if (!std::string_view(header_).starts_with(kSqliteMagic))
      return fail_message(state::tr("error.backup_not_database"));
    const std::uint32_t raw_page_size =
        (static_cast<unsigned char>(header_[16]) << 8) | static_cast<unsigned char>(header_[17]);
    const std::uint64_t page_size = raw_page_size == 1 ? 65536 : raw_page_size;
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
      return fail_message(state::tr("error.backup_not_database"));
    }
    // The page count in the header holds when the change counter matches
    // the "valid for" number beside it (every SQLite since 3.7.0 keeps both).
    const std::uint32_t pages = big_endian(header_, 28);
    if (pages != 0 && big_endian(header_, 24) == big_endian(header_, 92) && pages * page_size != declared_size_) {
      return fail(damaged_archive(Error::message("the database header gives " + std::to_string(pages * page_size) +
                                                 " bytes, the archive " + std::to_string(declared_size_))));
    }
    return {};
  }

  std::uint64_t declared_size_;
  std::string header_;
  bool checked_ = false;
};

// Streams an entry into a new file of the work folder (O_EXCL: never through a
// planted name). `inspect` sees each chunk before it is written and answers a
// finished refusal to stop there. A full disk is said as such.
Status extract_entry(ZipReader& zip, std::size_t index, std::uint64_t declared_size, const fs::path& target,
                     const std::function<std::optional<Error>(std::string_view chunk)>& inspect) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int open_errno = errno;
    if (error_kind_of_errno(open_errno) == ErrorKind::disk_full)
      return fail(disk_space_error(target.parent_path(), declared_size));
    return fail(Error::message(state::tr_args("error.backup_unreadable",
                                              {{"detail", state::error_text(Error::from_errno("open", open_errno))}})));
  }
  std::optional<Error> write_failure;  // a finished text, which the reader's failure must not replace
  Status read = zip.read(index, [&](std::string_view chunk) -> Status {
    write_failure = inspect(chunk);
    if (write_failure) return fail(*write_failure);
    while (!chunk.empty()) {
      const ssize_t wrote = ::write(fd, chunk.data(), chunk.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        const int write_errno = errno;
        write_failure = error_kind_of_errno(write_errno) == ErrorKind::disk_full
                            ? disk_space_error(target.parent_path(), declared_size)
                            : Error::message(state::tr_args(
                                  "error.backup_unreadable",
                                  {{"detail", state::error_text(Error::from_errno("write", write_errno))}}));
        return fail(*write_failure);
      }
      chunk.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
  });
  ::close(fd);
  if (write_failure) return fail(std::move(*write_failure));
  if (!read) return fail(damaged_archive(read.error()));
  return {};
}

// The database entry, its header and its pages checked as they stream in.
Status extract_database(ZipReader& zip, std::size_t index, std::uint64_t declared_size, const fs::path& target) {
  DatabaseHeaderCheck header(declared_size);
  // A header that tells the truth about the size does not make the pages behind it real.
  DatabasePageWalk pages(declared_size);
  TH_TRY_VOID(extract_entry(zip, index, declared_size, target, [&](std::string_view chunk) -> std::optional<Error> {
    if (Status fits = header.take(chunk); !fits) return fits.error();
    if (Status walked = pages.take(chunk); !walked) return damaged_archive(walked.error());
    return std::nullopt;
  }));
  return header.finish();
}

// The database's log, as zipping the data folder of a running program gives
// it: its committed rows are part of the database. It begins with the log's
// own header, or is empty (a log already written back).
constexpr std::size_t kLogHeaderBytes = 32;
Status extract_log(ZipReader& zip, const ZipEntry& entry, std::size_t index, const fs::path& target) {
  auto not_a_log = [&entry] {
    return Error::message(state::tr_args("error.backup_damaged_log", {{"path", json::valid_utf8(entry.name)}}));
  };
  std::string header;
  TH_TRY_VOID(
      extract_entry(zip, index, entry.declared_size, target, [&](std::string_view chunk) -> std::optional<Error> {
        if (header.size() >= kLogHeaderBytes) return std::nullopt;
        header.append(chunk.substr(0, kLogHeaderBytes - header.size()));
        if (header.size() < 4) return std::nullopt;
        // Big-endian 0x377f0682 or 0x377f0683.
        if (header.compare(0, 3, "\x37\x7f\x06") != 0 || (header[3] != '\x82' && header[3] != '\x83')) {
          return not_a_log();
        }
        return std::nullopt;
      }));
  if (!header.empty() && header.size() < kLogHeaderBytes) return fail(not_a_log());
  return {};
}

}  // namespace

bool is_unsafe_entry(const ZipEntry& entry) {
  const std::string_view name = entry.name;
  if (name.empty() || entry.name_cut || entry.is_link || entry.encrypted) return true;
  // Absolute on either system.
  if (name.front() == '/' || name.front() == '\\' || (name.size() >= 2 && name[1] == ':')) return true;
  // Any ".." component, with either separator.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find_first_of("/\\", start);
    if (name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool is_implausibly_packed(const ZipEntry& entry) {
  if (entry.method == 0) return entry.declared_size != entry.compressed_size;
  return entry.declared_size > kPlausibleSizeFloor &&
         entry.declared_size / std::max<std::uint64_t>(entry.compressed_size, 1) > kMaxPackingRatio;
}

Result<ZipReader> open_backup_archive(const fs::path& archive) {
  // A pipe or a device would be opened and waited on for ever: the opener never waits.
  Result<store::ChosenFile> file = store::ChosenFile::open(archive);
  if (!file) {
    const std::string path = json::valid_utf8(archive.string());
    const ErrorKind refusal = file.error().kind();
    if (refusal == ErrorKind::not_found) return fail_text(state::tr_args("error.backup_not_found", {{"path", path}}));
    if (refusal == ErrorKind::is_a_folder) return fail_text(state::tr_args("error.backup_is_folder", {{"path", path}}));
    if (const std::optional<std::string> kind = file_kind_text(refusal)) {
      return fail_text(state::tr_args("error.backup_not_a_file", {{"path", path}, {"detail", *kind}}));
    }
    return fail_text(state::tr_args("error.backup_unreadable", {{"detail", state::error_text(file.error())}}));
  }
  // A zip begins with an entry's header and ends with its directory: the
  // first without the second is one that breaks off.
  char start[4] = {};
  const bool starts_as_zip = ::pread(file->descriptor(), start, sizeof start, 0) == sizeof start &&
                             std::string_view(start, sizeof start) == "PK\x03\x04";
  Result<ZipReader> opened = ZipReader::open(std::move(*file));
  if (!opened)
    return fail(Error::message(state::tr(starts_as_zip ? "error.backup_truncated" : "error.backup_not_zip")));
  return opened;
}

Result<CheckedBackup> check_backup_archive(const fs::path& archive, const SpaceCheck& space_for) {
  ZipReader zip = TH_TRY(open_backup_archive(archive));
  const std::vector<ZipEntry> entries = TH_TRY(map_error(zip.entries(), damaged_archive));

  for (const ZipEntry& entry : entries) {
    if (is_unsafe_entry(entry)) {
      return fail_message(state::tr_args("error.backup_unsafe_entry", {{"path", json::valid_utf8(entry.name)}}));
    }
  }

  std::optional<std::size_t> database_index;
  std::optional<std::size_t> log_index;
  std::optional<std::size_t> config_index;
  // Matched by the whole name; a later entry of the same name wins.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].is_folder) continue;
    if (entries[i].name == kDatabaseEntry) database_index = i;
    if (entries[i].name == kDatabaseLogEntry) log_index = i;
    if (entries[i].name == kConfigEntry) config_index = i;
  }
  if (!database_index) return fail_message(state::tr("error.backup_no_db"));
  const ZipEntry& database_entry = entries[*database_index];
  std::uint64_t incoming_bytes = database_entry.declared_size;
  for (const std::optional<std::size_t>& index : {database_index, log_index}) {
    if (!index) continue;
    if (is_implausibly_packed(entries[*index])) {
      return fail_message(
          state::tr_args("error.backup_suspicious_size", {{"value", size_text(entries[*index].declared_size)}}));
    }
  }
  if (log_index) incoming_bytes += entries[*log_index].declared_size;
  if (space_for) TH_TRY_VOID(space_for(incoming_bytes));

  CheckedBackup checked{
      TH_TRY(with_context(WorkFolder::create("restore"), "creating temp restore directory")), {}, {}, 0};
  const fs::path extracted = checked.folder.path() / kDatabaseEntry;
  TH_TRY_VOID(extract_database(zip, *database_index, database_entry.declared_size, extracted));
  // Beside the database under its own name, the log is read with it as SQLite reads a live folder.
  const fs::path log = checked.folder.path() / kDatabaseLogEntry;
  if (log_index) TH_TRY_VOID(extract_log(zip, entries[*log_index], *log_index, log));
  // What goes live is the program's own schema with the archive's rows, never the archive's file.
  checked.database = checked.folder.path() / kOwnSchemaCopy;
  const CheckedCopy copy =
      TH_TRY(check_and_copy_into_own_schema(extracted, checked.database, IncomingDatabase::backup));
  checked.user_version = copy.user_version;
  checked.repaired_cells = copy.repaired_cells;
  std::error_code ignored;
  for (const char* side : {"", "-wal", "-shm"}) fs::remove(extracted.string() + side, ignored);

  if (config_index) {
    if (entries[*config_index].declared_size > kConfigSizeLimit) {
      return fail_message(state::tr_args("error.backup_config_too_large",
                                         {{"value", size_text(entries[*config_index].declared_size)}}));
    }
    std::string config;
    auto keep = [&config](std::string_view chunk) -> Status {
      config.append(chunk);
      return {};
    };
    TH_TRY_VOID(map_error(zip.read(*config_index, keep), damaged_archive));
    // A number past a double's range costs only its own field, as config_fields_over reads it.
    Result<json::Value> parsed = json::parse(records::overflowing_numbers_as_null(config));
    if (!parsed || !parsed->is_object()) return fail_message(state::tr("error.backup_bad_config"));
    checked.config = std::move(config);
  }
  return checked;
}

}  // namespace detail

namespace {

// A safety snapshot failed: nothing is replaced without a way back.
Error snapshot_refusal(const Error& error) {
  return Error::message(state::tr_args("error.safety_snapshot_failed", {{"detail", state::error_text(error)}}));
}

Error kept_current_data(const Error& error) {
  return Error::message(state::tr_args("error.restore_failed", {{"detail", state::error_text(error)}}));
}

// The archive's settings field by field over this device's own: a field of
// the wrong type keeps this device's value; this device's id always, its
// server address unless the archive's was chosen.
records::Config kept_for_this_device(const std::string& archived, const state::DataPaths& paths,
                                     const DeviceKeeps& keeps) {
  Result<records::Config> current = state::load_config(paths);
  const records::Config base = current ? std::move(*current) : records::default_config();
  Result<records::Config> merged = records::config_fields_over(archived, base);
  records::Config config = merged ? std::move(*merged) : base;
  config.client_id = keeps.client_id.empty() ? base.client_id : keeps.client_id;
  if (!keeps.take_archived_server) config.server_url = keeps.server_url;
  return config;
}

// The server address of an archive's config.json; empty when it names none.
std::string archived_server(const std::string& config) {
  Result<json::Value> parsed = json::parse(records::overflowing_numbers_as_null(config));
  if (!parsed || !parsed->is_object() || !parsed->contains("server_url")) return {};
  const json::Value& url = (*parsed)["server_url"];
  return url.is_string() ? url.get<std::string>() : std::string();
}

}  // namespace

Result<store::RestoredArchive> restore_backup(store::Connection& live, const state::DataPaths& paths,
                                              const std::filesystem::path& archive, const DeviceKeeps& keeps,
                                              const records::ProgressReporter& progress) {
  records::report(progress, records::steps::checking);
  // Before anything is written: the extracted copy in the temporary folder,
  // the safety snapshot beside the store, and the store file itself, which
  // takes the copied pages in its journal first and may grow to their size.
  const std::uint64_t live_size = detail::file_size_or_zero(paths.db_path);
  auto space_for = [&](std::uint64_t incoming) {
    // The extracted file and the copy of its rows in the program's own schema.
    return detail::check_free_space({{store::system_temporary_folder(), 2 * incoming},
                                     {store::backups_dir(paths.data_dir), live_size},
                                     {paths.data_dir, incoming + (incoming > live_size ? incoming - live_size : 0)}});
  };
  detail::CheckedBackup checked = TH_TRY(detail::check_backup_archive(archive, space_for));

  records::report(progress, records::steps::snapshot);
  TH_TRY(
      detail::map_error(store::snapshot_database(live, paths.data_dir, store::kRestoreSnapshotKind), snapshot_refusal));
  {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(checked.database.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> source(raw, sqlite3_close_v2);
    if (opened != SQLITE_OK) {
      return fail(kept_current_data(Error::from_sqlite(opened, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened))
                                        .with_context("opening the backup database")));
    }
    TH_TRY_VOID(detail::map_error(detail::copy_into_live(raw, live, progress), kept_current_data));
  }
  records::report(progress, records::steps::finishing);

  if (checked.config) {
    const records::Config config = kept_for_this_device(*checked.config, paths, keeps);
    // Replaced whole or not at all; the database is restored by now either way.
    auto config_refusal = [](const Error& error) {
      return Error::message(state::tr_args("error.restore_config_failed", {{"detail", state::error_text(error)}}));
    };
    TH_TRY_VOID(detail::map_error(state::write_config(paths, config), config_refusal));
  }
  Result<records::Config> config = state::load_config(paths);
  return store::RestoredArchive{config ? std::move(*config) : records::default_config(), checked.repaired_cells};
}

namespace {

using json::field_table::field;
using json::field_table::fields;

constexpr auto kOthersChangesFields =
    fields(field("entries", &OthersChanges::entries), field("workspace", &OthersChanges::workspace));

constexpr auto kBackupServersFields =
    fields(field("archived", &BackupServers::archived), field("current", &BackupServers::current),
           field("others", &BackupServers::others));

}  // namespace

void write_json(json::Writer& writer, const OthersChanges& team) {
  json::field_table::write_object(writer, team, kOthersChangesFields);
}

void write_json(json::Writer& writer, const BackupServers& servers) {
  json::field_table::write_object(writer, servers, kBackupServersFields);
}

namespace {

// Per team a user of this device owns: others' entries of the archive whose
// copy here differs in stamp, version or deletion, that is, changed since.
Result<std::vector<OthersChanges>> others_changed_since(const state::DataPaths& paths,
                                                        const std::filesystem::path& archive) {
  std::error_code missing;
  if (paths.db_path.empty() || !std::filesystem::exists(paths.db_path, missing)) return std::vector<OthersChanges>{};
  detail::CheckedBackup checked = TH_TRY(detail::check_backup_archive(archive, {}));
  store::Connection restored = TH_TRY(store::open_database(checked.database));
  TH_TRY_VOID(store::execute(restored, "ATTACH DATABASE ?1 AS live", paths.db_path.string()));
  return store::query_rows(
      restored,
      "SELECT COALESCE(w.name, ''), COUNT(*) FROM main.time_entries b JOIN live.time_entries l ON l.id = b.id AND "
      "l.user_id = b.user_id JOIN live.workspaces w ON w.workspace_id = b.workspace_id AND w.user_id = b.user_id "
      "WHERE COALESCE(w.is_personal, 0) = 0 AND w.role = 'owner' AND COALESCE(NULLIF(b.created_by, ''), b.user_id) "
      "<> b.user_id AND (COALESCE(l.updated_at, '') <> COALESCE(b.updated_at, '') OR COALESCE(l.version, 1) <> "
      "COALESCE(b.version, 1) OR (l.deleted_at IS NULL) <> (b.deleted_at IS NULL)) GROUP BY w.workspace_id "
      "ORDER BY 1",
      [](const store::Statement& row) -> Result<OthersChanges> {
        return OthersChanges{TH_TRY(row.text(0)), TH_TRY(row.integer(1))};
      });
}

}  // namespace

Result<BackupServers> read_backup_servers(const state::DataPaths& paths, const std::string& current_server,
                                          const std::filesystem::path& archive) {
  BackupServers servers;
  servers.current = current_server;
  Result<detail::ZipReader> opened = detail::open_backup_archive(archive);
  if (!opened) return fail(std::move(opened).error());
  const std::vector<detail::ZipEntry> entries = TH_TRY(detail::map_error(opened->entries(), detail::damaged_archive));
  std::optional<std::size_t> config_index;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_folder && entries[i].name == kConfigEntry) config_index = i;
  }
  servers.others = others_changed_since(paths, archive).value_or(std::vector<OthersChanges>{});
  if (!config_index || entries[*config_index].declared_size > kConfigSizeLimit) return servers;
  std::string config;
  TH_TRY_VOID(detail::map_error(opened->read(*config_index,
                                             [&config](std::string_view chunk) -> Status {
                                               config.append(chunk);
                                               return {};
                                             }),
                                detail::damaged_archive));
  servers.archived = archived_server(config);
  return servers;
}

}  // namespace th::exchange
