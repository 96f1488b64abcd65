// The local store's database: connection, opening, schema, migration and integrity check.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "records/base/error.hpp"
#include "records/time/time.hpp"
#include "store/guarded.hpp"

namespace th::store {

namespace detail {
class StatementCache;
struct ReadMemo;
}  // namespace detail

// The schema version every opened database is brought to.
inline constexpr std::int64_t kSchemaVersion = 27;

// Whether the writes made on a connection queue their records for sync. Only
// the connection to the store file that opened normally queues: start-up
// switches it on there (never for the in-memory stand-in), and the sync
// cycle on its own connection to that file.
enum class SyncQueuing { off, on };

// What a connection's database lives in: a file, or memory (the stand-in
// start-up opens when the file cannot be, and the tests' databases).
enum class Backing { file, memory };

// Move-only owner of one SQLite connection; closed when dropped.
class Connection {
 public:
  Connection();
  Connection(sqlite3* handle, Backing backing);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return handle_; }
  bool is_memory() const { return memory_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // The stamp of "now" ("+00:00" form) for every row and queue write made on
  // this connection. Tests hand it a fixed clock, which must outlive it.
  std::string now() const { return records::current_timestamp(*clock_); }
  const records::Clock& clock() const { return *clock_; }
  void set_clock(const records::Clock& clock) { clock_ = &clock; }

  // Off until switched on; see SyncQueuing.
  bool queues_sync() const { return queuing_ == SyncQueuing::on; }
  void set_sync_queuing(SyncQueuing queuing) { queuing_ = queuing; }

  // The connection's idle prepared statements (see Statement::prepare_cached).
  detail::StatementCache& statement_cache() const { return *cache_; }
  // Answers of repeated reads kept while nothing changed (see detail/read_memo.hpp).
  detail::ReadMemo& read_memo() const { return *memo_; }
  // Drops every kept answer: after pages were written into the file by means
  // that move neither count a kept answer is checked by (a backup copy).
  void forget_kept_reads();

 private:
  sqlite3* handle_ = nullptr;
  bool memory_ = false;
  const records::Clock* clock_ = &records::real_clock();
  SyncQueuing queuing_ = SyncQueuing::off;
  std::unique_ptr<detail::StatementCache> cache_;
  std::unique_ptr<detail::ReadMemo> memo_;
};

// Opens (creating when missing) the file read-write and migrates it.
Result<Connection> open_database(const std::filesystem::path& path);
// A new private in-memory database with the full schema.
Result<Connection> open_memory_database();
// Opens like open_database but runs the quick check before migrating; a
// damaged or foreign file fails with a DbCorrupt error and is left as it is.
Result<Connection> check_integrity(const std::filesystem::path& path);

// The connection settings and the schema brought to kSchemaVersion.
Status migrate_schema(Connection& db);
// Adds `column` with the definition `type` to `table` when missing. Table,
// column and type come from program constants only.
Status ensure_column(Connection& db, std::string_view table, std::string_view column, std::string_view type);
Result<bool> column_exists(Connection& db, std::string_view table, std::string_view column);
// Drops the retired local_users.phone column when a file still has it.
Status drop_column_if_present(Connection& db);
Result<std::int64_t> flag_archived_entries_unsynced(Connection& db);

// A store whose every page was just written by SQLite from rows that all
// passed the restore's checks (a restore, a takeover) need not be checked
// again by the start that follows, as long as neither the file nor its log
// changed since. The note of that is a file beside the store.
inline constexpr std::string_view kSoundStoreNoteSuffix = "-checked";
// Notes the store file and its log as they are now; nothing when that fails.
void note_sound_store(Connection& db);
// True when the note is there and the store file and its log are still as it
// says; the note is gone afterwards either way, so it serves one start only.
bool take_sound_store_note(const std::filesystem::path& db_path);

// "PRAGMA quick_check": true for "ok" in any case, false for a problem row.
Result<bool> quick_check_ok(Connection& db);
// True when an SQLite error text names a damaged or foreign file.
bool classify_corruption(std::string_view sqlite_error_text);
// True only when the file opens and passes the quick check; errors are dropped.
bool file_passes_quick_check(const std::filesystem::path& path);
// The name a read-only open of `path` uses (adding SQLITE_OPEN_URI to `flags`
// when it is a URI). An existing -shm is mapped read-only: the first connection
// to map it writable would empty it and rebuild it from the log, so the files
// would no longer be as found; the log is then read into private memory.
std::string read_only_open_name(const std::filesystem::path& path, int& flags);
// Opens `name` with `flags`, extended result codes on and the open-time busy
// timeout; no settings, no migration. Read-only opens take their name from
// read_only_open_name.
Result<Connection> open_with_flags(const std::string& name, int flags, Backing backing = Backing::file);

// The connection settings batch and the schema batch, byte for byte.
std::string_view connection_settings_sql();
std::string_view schema_sql();
// Tables newer than kSchemaVersion, created when missing at every open.
std::string_view late_tables_sql();

// Runs a statement without parameters and reads its first row's first column
// as an integer ("PRAGMA user_version", "SELECT COUNT(*) FROM ...").
Result<std::int64_t> query_one_integer(Connection& db, std::string_view sql);

// Context helpers: a success passes through, a failure gets the context text.
template <class T>
Result<T> ctx_opening_database(Result<T> result, const std::filesystem::path& path) {
  return with_context(std::move(result), "opening database " + path.string());
}
template <class T>
Result<T> ctx_adding_column(Result<T> result, std::string_view table, std::string_view column) {
  return with_context(std::move(result), "adding " + std::string(table) + "." + std::string(column));
}
template <class T>
Result<T> ctx_dropping_column(Result<T> result, std::string_view table, std::string_view column) {
  return with_context(std::move(result), "dropping " + std::string(table) + "." + std::string(column));
}
template <class T>
Result<T> ctx_snapshotting(Result<T> result, const std::filesystem::path& path) {
  return with_context(std::move(result), "snapshotting database to " + path.string());
}

// The desktop's shared connection behind the store lock. A command body holds
// the guard for its whole call; a failure inside poisons it (see Guarded).
using SharedConnection = Guarded<Connection>;

}  // namespace th::store
