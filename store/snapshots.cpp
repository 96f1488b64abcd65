// Snapshots through VACUUM INTO a temporary sibling, their pruning, the purge and the log checkpoint.
#include "store/snapshots.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "records/json/field_table.hpp"
#include "store/atomic_file.hpp"
#include "store/detail/background_checkpoints.hpp"
#include "store/detail/maintenance_files.hpp"
#include "store/sql.hpp"
#include "store/work_folders.hpp"

namespace th::store {
namespace {

// Time entries whose tombstone must stay: some queued operation (a delete,
// usually) still names them. Payloads that are not JSON name nothing; the
// CASE keeps json_extract from ever seeing them.
constexpr std::string_view kQueuedEntryIds =
    "SELECT queued_id FROM (SELECT CASE WHEN json_valid(payload) THEN json_extract(payload, '$.id') END AS queued_id "
    "FROM sync_queue WHERE entity_type = 'time_entry') WHERE queued_id IS NOT NULL";

std::string purgeable_entries_condition() {
  return "deleted_at IS NOT NULL AND id NOT IN (" + std::string(kQueuedEntryIds) + ")";
}

std::int64_t count_or_zero(Connection& db, const std::string& sql) {
  Result<std::int64_t> value = query_one_integer(db, sql);
  return value ? *value : 0;
}

std::string purge_batch() {
  const std::string entries = purgeable_entries_condition();
  return "DELETE FROM time_entry_tags WHERE time_entry_id IN (SELECT id FROM time_entries WHERE " + entries +
         ");\n"
         "DELETE FROM time_entry_tags WHERE tag_id IN (SELECT id FROM tags WHERE deleted_at IS NOT NULL);\n"
         "DELETE FROM time_entries WHERE " +
         entries +
         ";\n"
         "DELETE FROM projects WHERE deleted_at IS NOT NULL;\n"
         "DELETE FROM clients WHERE deleted_at IS NOT NULL;\n"
         "DELETE FROM tags WHERE deleted_at IS NOT NULL;\n"
         "DELETE FROM entity_usage;\n"
         "VACUUM;";
}

constexpr std::string_view kJournalSuffix = "-journal";

std::filesystem::path journal_of(const std::filesystem::path& snapshot) {
  return std::filesystem::path(snapshot.string() + std::string(kJournalSuffix));
}
std::filesystem::path file_of_journal(const std::filesystem::path& journal) {
  const std::string text = journal.string();
  return std::filesystem::path(text.substr(0, text.size() - kJournalSuffix.size()));
}

// The file first: a journal without its file is nothing SQLite replays.
void remove_unfinished(const std::filesystem::path& snapshot) {
  std::error_code ec;
  std::filesystem::remove(snapshot, ec);
  std::filesystem::remove(journal_of(snapshot), ec);
}

struct SnapshotFile {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};

}  // namespace

using json::field_table::field;
using json::field_table::fields;

constexpr auto kOptimizeReportFields =
    fields(field("entries", &OptimizeReport::entries), field("clients", &OptimizeReport::clients),
           field("projects", &OptimizeReport::projects), field("tags", &OptimizeReport::tags),
           field("usage", &OptimizeReport::usage), field("freed_bytes", &OptimizeReport::freed_bytes));

void write_json(json::Writer& writer, const OptimizeReport& report) {
  json::field_table::write_object(writer, report, kOptimizeReportFields);
}

std::filesystem::path backups_dir(const std::filesystem::path& data_dir) { return data_dir / kBackupsFolderName; }

std::string escape_sql_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

Result<std::filesystem::path> snapshot_database(Connection& db, const std::filesystem::path& data_dir,
                                                std::string_view kind) {
  // A snapshot of the stand-in would hold no data, yet rank as the newest
  // snapshot for the pruning and the repair.
  if (db.is_memory()) return fail(Error::of_kind(ErrorKind::stand_in, std::string(kStandInRefusalText)));

  std::error_code ec;
  const std::filesystem::path backups = std::filesystem::absolute(backups_dir(data_dir), ec);
  if (ec) return fail(Error::from_errno("absolute", ec.value()).with_context("creating backups directory"));
  std::filesystem::create_directories(backups, ec);
  if (ec) return fail(Error::from_errno("create_directories", ec.value()).with_context("creating backups directory"));

  const std::string name = std::string(kSnapshotPrefix) + std::string(kind) + "-" +
                           detail::file_time_text(db.clock().now()) + std::string(kSnapshotSuffix);
  const std::filesystem::path path = backups / name;

  // VACUUM INTO writes into the durable write's empty temporary file, which
  // only its flush and rename turn into the snapshot: a failure never leaves a
  // partial snapshot that the pruning would count or the repair would try. The
  // rename also replaces a snapshot of the same kind taken within the same second.
  // A kill leaves the temporary file and its journal; the note has the next start remove them.
  const std::filesystem::path note = data_dir / kUnfinishedWriteNote;
  const Status written = replace_file_with(
      path,
      [&db](int, const std::filesystem::path& temporary) {
        return execute_batch(db, "VACUUM INTO '" + escape_sql_quotes(detail::display_text(temporary)) + "'");
      },
      {}, ReplaceOptions{NewFileAccess::owner_only, TargetOrigin::program, &note});
  if (!written) return ctx_snapshotting(Result<std::filesystem::path>(fail(written.error())), path);

  prune_snapshots(backups, path);
  return path;
}

void prune_snapshots(const std::filesystem::path& backups, const std::filesystem::path& keep) {
  std::error_code ec;
  std::filesystem::directory_iterator listing(backups, ec);
  if (ec) return;
  std::vector<SnapshotFile> snapshots;
  std::vector<std::filesystem::path> unfinished;
  std::optional<SnapshotFile> kept;
  for (auto it = std::filesystem::begin(listing); it != std::filesystem::end(listing); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    const std::string name = json::valid_utf8(path.filename().string());
    if (!name.starts_with(kSnapshotPrefix)) continue;
    // A journal goes with its file, or alone when its file is gone; it is no copy.
    if (name.ends_with(kJournalSuffix)) {
      if (!std::filesystem::exists(std::filesystem::symlink_status(file_of_journal(path), ec)))
        unfinished.push_back(path);
      ec.clear();
      continue;
    }
    if (is_unfinished_snapshot(path)) {
      unfinished.push_back(path);
      continue;
    }
    const auto modified = it->last_write_time(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    SnapshotFile file{path, modified};
    if (path.filename() == keep.filename()) {
      kept = std::move(file);
    } else {
      snapshots.push_back(std::move(file));
    }
  }
  // The snapshot just written counts as the newest even when a file copied
  // in from elsewhere carries a later time, so it is never pruned at once.
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const SnapshotFile& a, const SnapshotFile& b) { return a.modified > b.modified; });
  const std::size_t others_kept = kept ? kKeptSnapshots - 1 : kKeptSnapshots;
  for (std::size_t i = others_kept; i < snapshots.size(); ++i) std::filesystem::remove(snapshots[i].path, ec);
  for (const std::filesystem::path& path : unfinished) remove_unfinished(path);
}

bool is_unfinished_snapshot(const std::filesystem::path& snapshot) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(journal_of(snapshot), ec));
}

void remove_unfinished_snapshots(const std::filesystem::path& backups) {
  std::error_code ec;
  std::vector<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(backups, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = json::valid_utf8(it->path().filename().string());
    if (!name.starts_with(kSnapshotPrefix)) continue;
    if (name.ends_with(kSnapshotSuffix) && is_unfinished_snapshot(it->path())) found.push_back(it->path());
    if (name.ends_with(kJournalSuffix) &&
        !std::filesystem::exists(std::filesystem::symlink_status(file_of_journal(it->path()), ec))) {
      found.push_back(it->path());
    }
    ec.clear();
  }
  for (const std::filesystem::path& path : found) remove_unfinished(path);
}

Result<OptimizeReport> compact_database(Connection& db) {
  OptimizeReport report;
  report.entries = count_or_zero(db, "SELECT COUNT(*) FROM time_entries WHERE " + purgeable_entries_condition());
  report.clients = count_or_zero(db, "SELECT COUNT(*) FROM clients WHERE deleted_at IS NOT NULL");
  report.projects = count_or_zero(db, "SELECT COUNT(*) FROM projects WHERE deleted_at IS NOT NULL");
  report.tags = count_or_zero(db, "SELECT COUNT(*) FROM tags WHERE deleted_at IS NOT NULL");
  report.usage = count_or_zero(db, "SELECT COUNT(*) FROM entity_usage");
  report.freed_bytes = count_or_zero(db, "PRAGMA page_size") * count_or_zero(db, "PRAGMA freelist_count");
  TH_TRY_VOID(with_context(execute_batch(db, purge_batch()), "optimising the database"));
  return report;
}

void checkpoint_wal(Connection& db) {
  // A busy reader or the stand-in make this fail; the log is then truncated
  // at a later checkpoint. A background checkpoint of this connection would
  // make it fail at once, so that one is waited for.
  const auto hold = detail::hold_background_checkpoints(db.handle());
  (void)execute_batch(db, "PRAGMA wal_checkpoint(TRUNCATE);");
}

}  // namespace th::store
