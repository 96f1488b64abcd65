// Restoring a backup archive: every entry checked first, a safety snapshot, then the copy into the live store.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "exchange/backup.hpp"
#include "exchange/detail/database_copy.hpp"
#include "exchange/detail/error_map.hpp"
#include "exchange/detail/restore_checks.hpp"
#include "exchange/detail/work_folder.hpp"
#include "exchange/detail/zip_archive.hpp"
#include "state/config_file.hpp"
#include "state/messages.hpp"
#include "store/snapshots.hpp"

namespace th::exchange {
namespace detail {
namespace {

namespace fs = std::filesystem;

// Restores a backup in stages, so that a bad archive is refused before the live store is touched.
// check_backup_archive vets the entries, extracts the database into a work folder and validates it
// and the config; restore_backup then takes a snapshot, copies the database over the live one and
// replaces the config file last. CheckedBackup carries the folder, the database path and the
// config text from the first half to the second. Each stage maps its errors to its own message,
// which tells the user how far the restore got.
Error damaged_archive(const Error& error) {
  return Error::message(state::tr_args("error.backup_damaged", {{"detail", error.text()}}));
}

// Streams an entry into a new file of the work folder (O_EXCL: never through a planted name).
Status extract_to(ZipReader& zip, std::size_t index, const fs::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(Error::from_errno("open", errno).with_context("extracting the database"));
  // The status is held rather than returned at once, so that the descriptor is closed after a
  // failed read too.
  Status read = zip.read(index, [fd](std::string_view chunk) -> Status {
    // write may take less than it was given: if 4 bytes of a 10-byte chunk go out, the next turn
    // offers the remaining 6. An interrupted call is simply repeated.
    while (!chunk.empty()) {
      const ssize_t wrote = ::write(fd, chunk.data(), chunk.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return fail(Error::from_errno("write", errno).with_context("extracting the database"));
      chunk.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
  });
  ::close(fd);
  return read;
}

}  // namespace

// The empty name has to be refused first, since front() below is undefined on an empty view. A
// declared size equal to the limit is already too large.
bool is_unsafe_entry(const ZipEntry& entry) {
  const std::string_view name = entry.name;
  if (name.empty() || entry.name_cut || entry.is_link || entry.encrypted) return true;
  if (entry.declared_size >= kZipSizeLimit) return true;
  // Absolute on either system.
  if (name.front() == '/' || name.front() == '\\' || (name.size() >= 2 && name[1] == ':')) return true;
  // Any ".." component, with either separator.
  std::size_t start = 0;
  // Compares whole components, so "a/../b" is refused at its second one while "a..b" passes. The
  // last component has no separator after it and is compared before the loop returns false.
  while (true) {
    const std::size_t end = name.find_first_of("/\\", start);
    if (name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

Result<CheckedBackup> check_backup_archive(const fs::path& archive) {
  ZipReader zip = TH_TRY(map_error(ZipReader::open(archive), damaged_archive));
  const std::vector<ZipEntry> entries = TH_TRY(map_error(zip.entries(), damaged_archive));

  // Every entry is vetted, also those that are not extracted, and before the work folder exists:
  // one bad entry refuses the whole archive.
  for (const ZipEntry& entry : entries) {
    if (is_unsafe_entry(entry)) {
      return fail_message(state::tr_args("error.backup_unsafe_entry", {{"path", json::valid_utf8(entry.name)}}));
    }
  }

  CheckedBackup checked{
      TH_TRY(with_context(WorkFolder::create("restore"), "creating temp restore directory")), {}, {}, 0};
  std::optional<std::size_t> database_index;
  std::optional<std::size_t> config_index;
  // Matched by the whole name; a later entry of the same name wins.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].is_folder) continue;
    if (entries[i].name == kDatabaseEntry) database_index = i;
    if (entries[i].name == kConfigEntry) config_index = i;
  }
  // Only the database is required; an archive without a config is accepted and leaves
  // checked.config unset.
  if (!database_index) return fail_message(state::tr("error.backup_no_db"));

  checked.database = checked.folder.path() / kDatabaseEntry;
  TH_TRY_VOID(map_error(extract_to(zip, *database_index, checked.database), damaged_archive));
  const DatabaseCheck database = check_incoming_database(checked.database);
  if (!database.ok) return fail_message(database.problem);
  checked.user_version = database.user_version;

  if (config_index) {
    // Tested before reading because the whole config is gathered in memory; a size of exactly the
    // limit is still accepted.
    if (entries[*config_index].declared_size > kConfigSizeLimit) {
      return fail_message(state::tr("error.backup_bad_config"));
    }
    std::string config;
    auto keep = [&config](std::string_view chunk) -> Status {
      config.append(chunk);
      return {};
    };
    TH_TRY_VOID(map_error(zip.read(*config_index, keep), damaged_archive));
    Result<json::Value> parsed = json::parse(config);
    // Valid JSON is not enough: an array or a bare number is refused as well. What is kept is the
    // original text, not the parsed value, so the file is later written just as it was archived.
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

}  // namespace

Result<records::Config> restore_backup(store::Connection& live, const state::AppState& state,
                                       const std::filesystem::path& archive, const records::ProgressReporter& progress) {
  records::report(progress, records::steps::checking);
  detail::CheckedBackup checked = TH_TRY(detail::check_backup_archive(archive));

  records::report(progress, records::steps::snapshot);
  // This must come before copy_into_live, which changes the live store; if the snapshot fails, the
  // restore ends here.
  TH_TRY(
      detail::map_error(store::snapshot_database(live, state.data_dir, store::kRestoreSnapshotKind), snapshot_refusal));
  {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(checked.database.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // Takes ownership before the result is tested, because SQLite usually hands back a handle even
    // when opening fails, and that one must be closed too. The handle is null when memory ran out,
    // hence the sqlite3_errstr fallback below.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> source(raw, sqlite3_close_v2);
    if (opened != SQLITE_OK) {
      return fail(kept_current_data(Error::from_sqlite(opened, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened))
                                        .with_context("opening the backup database")));
    }
    TH_TRY_VOID(detail::map_error(detail::copy_into_live(raw, live, progress), kept_current_data));
  }
  records::report(progress, records::steps::finishing);

  // Without a config in the archive the current config file stays as it is.
  if (checked.config) {
    // Replaced whole or not at all; the database is restored by now either way.
    auto config_refusal = [](const Error& error) {
      return Error::message(state::tr_args("error.restore_config_failed", {{"detail", state::error_text(error)}}));
    };
    TH_TRY_VOID(detail::map_error(store::replace_file_atomically(state.config_path, *checked.config), config_refusal));
  }
  // Read back from disk after the replacement. A config that cannot be loaded gives the defaults,
  // so it does not turn a finished restore into an error.
  Result<records::Config> config = state::load_config(state.paths());
  return config ? std::move(*config) : records::default_config();
}

}  // namespace th::exchange
