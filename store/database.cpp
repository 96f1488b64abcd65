// Opening connections, the schema migration and the start-up integrity check.
#include "store/database.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "store/detail/read_memo.hpp"
#include "store/detail/statement_cache.hpp"
#include "store/sql.hpp"

namespace th::store {

namespace {

// Read-write, create when missing, URI names allowed, no mutex: the owner of
// a connection serialises its use (the store lock, or the worker's own one).
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// The settings batch raises this to 10000 ms once the migration runs.
constexpr int kOpenBusyTimeoutMs = 5000;

struct ColumnStep {
  std::string_view table;
  std::string_view column;
  std::string_view type;
};

// Applied in this order to every file below the current version; all but
// ui_state and autotracking_action are already in the CREATE statements and
// matter only for files made by older versions of the program.
constexpr std::array<ColumnStep, 43> kColumnSteps{{
    {"user_settings", "billing_mode", "TEXT DEFAULT 'hourly'"},
    {"user_settings", "default_hourly_rate", "REAL"},
    {"user_settings", "currency", "TEXT DEFAULT 'RUB'"},
    {"user_settings", "filter_list_limit", "INTEGER DEFAULT 10"},
    {"time_entries", "billing_mode", "TEXT"},
    {"projects", "budget", "REAL"},
    {"tags", "archived", "INTEGER DEFAULT 0"},
    {"clients", "archived", "INTEGER DEFAULT 0"},
    {"user_settings", "theme", "TEXT DEFAULT 'slate'"},
    {"user_settings", "custom_theme", "TEXT"},
    {"local_users", "password_hash", "TEXT"},
    {"local_users", "password_salt", "TEXT"},
    {"local_users", "login", "TEXT"},
    {"local_users", "is_admin", "INTEGER DEFAULT 0"},
    {"local_users", "created_at", "TEXT"},
    {"time_entries", "archived", "INTEGER DEFAULT 0"},
    {"clients", "color", "TEXT"},
    {"user_settings", "ui_state", "TEXT"},
    {"user_settings", "language", "TEXT DEFAULT 'ru'"},
    {"user_settings", "autotracking_action", "TEXT DEFAULT 'ask'"},
    {"local_users", "last_seen_at", "TEXT"},
    {"workspace_members", "last_seen_at", "TEXT"},
    {"time_entries", "client_ref_id", "TEXT"},
    {"clients", "workspace_id", "TEXT"},
    {"projects", "workspace_id", "TEXT"},
    {"tags", "workspace_id", "TEXT"},
    {"time_entries", "workspace_id", "TEXT"},
    {"sync_state", "last_revision", "INTEGER"},
    {"clients", "created_by", "TEXT"},
    {"projects", "created_by", "TEXT"},
    {"tags", "created_by", "TEXT"},
    {"time_entries", "created_by", "TEXT"},
    {"time_entries", "continued_from_id", "TEXT"},
    {"time_entries", "fix_requested", "INTEGER DEFAULT 0"},
    {"time_entries", "fix_request_text", "TEXT"},
    {"time_entries", "fix_requested_by", "TEXT"},
    {"user_settings", "active_workspace_id", "TEXT"},
    {"sync_queue", "workspace_id", "TEXT"},
    {"workspace_members", "color", "TEXT"},
    {"workspace_members", "display_name", "TEXT"},
    {"workspace_members", "status", "TEXT DEFAULT 'active'"},
    {"workspace_members", "label", "TEXT"},
    {"workspace_members", "email", "TEXT"},
}};

constexpr std::string_view kBackfill =
    "UPDATE local_users SET login = email WHERE login IS NULL OR login = '';\n"
    "UPDATE local_users SET created_at = COALESCE(created_at, last_login_at, datetime('now')) WHERE created_at IS "
    "NULL;\n"
    "UPDATE local_users SET is_admin = 1 WHERE id = (SELECT id FROM local_users ORDER BY rowid LIMIT 1) AND NOT "
    "EXISTS (SELECT 1 FROM local_users WHERE is_admin = 1);\n"
    "UPDATE time_entries SET client_ref_id = ( SELECT p.client_id FROM projects p WHERE p.id = "
    "time_entries.project_id ) WHERE client_ref_id IS NULL AND project_id IS NOT NULL;";

// The last version whose upgrade added columns and filled rows: files at it or past it keep their
// rows as they are (flagging archived entries again would send them all once more).
constexpr std::int64_t kLastColumnsVersion = 26;
// Entries are found by user and start (the ranges, the recent tasks) and the running ones by a
// partial index, in place of the user index alone, which had every range read all the user's rows.
constexpr std::int64_t kStartIndexVersion = 27;

constexpr std::string_view kRetiredTable = "local_users";
constexpr std::string_view kRetiredColumn = "phone";

// Opens with the store's flags and open-time settings; no migration.
Result<Connection> open_raw(const std::string& name, Backing backing) {
  return open_with_flags(name, kOpenFlags, backing);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

Connection::Connection()
    : cache_(std::make_unique<detail::StatementCache>()), memo_(std::make_unique<detail::ReadMemo>()) {}

void Connection::forget_kept_reads() { *memo_ = detail::ReadMemo{}; }

Connection::Connection(sqlite3* handle, Backing backing)
    : handle_(handle),
      memory_(backing == Backing::memory),
      cache_(std::make_unique<detail::StatementCache>()),
      memo_(std::make_unique<detail::ReadMemo>()) {}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      memory_(other.memory_),
      clock_(other.clock_),
      queuing_(other.queuing_),
      cache_(std::exchange(other.cache_, std::make_unique<detail::StatementCache>())),
      memo_(std::exchange(other.memo_, std::make_unique<detail::ReadMemo>())) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    cache_->clear();
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    memory_ = other.memory_;
    clock_ = other.clock_;
    queuing_ = other.queuing_;
    std::swap(cache_, other.cache_);
    // What was kept belongs to the connection it was read on.
    memo_ = std::exchange(other.memo_, std::make_unique<detail::ReadMemo>());
  }
  return *this;
}

Connection::~Connection() {
  cache_->clear();
  // close_v2 defers the close until leftover statements are finalised, so a
  // connection never leaks even if a statement outlived its call by mistake.
  if (handle_) sqlite3_close_v2(handle_);
}

namespace {

// SQLite answers a folder at the data file's place with a bare "cannot open"
// (or, read-only, opens it and fails later): asked first, the cause is known.
Status refuse_a_folder(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return {};
  return fail(Error::of_kind(ErrorKind::store_is_folder, "the data file is a folder: " + path.string()));
}

}  // namespace

Result<Connection> open_database(const std::filesystem::path& path) {
  TH_TRY_VOID(refuse_a_folder(path));
  Connection db = TH_TRY(ctx_opening_database(open_raw(path.string(), Backing::file), path));
  TH_TRY_VOID(migrate_schema(db));
  return db;
}

Result<Connection> open_memory_database() {
  Connection db = TH_TRY(with_context(open_raw(":memory:", Backing::memory), "opening in-memory database"));
  TH_TRY_VOID(migrate_schema(db));
  return db;
}

Result<std::int64_t> query_one_integer(Connection& db, std::string_view sql) {
  Statement statement = TH_TRY(Statement::prepare_cached(db, sql));
  if (const int needed = statement.parameter_count(); needed != 0) {
    return fail(Error::message("Wrong number of parameters passed to query. Got 0, needed " + std::to_string(needed)));
  }
  if (!TH_TRY(statement.step())) return fail(Error::message("Query returned no rows"));
  return statement.integer(0);
}

Result<bool> column_exists(Connection& db, std::string_view table, std::string_view column) {
  Statement statement = TH_TRY(Statement::prepare(db, "PRAGMA table_info(" + std::string(table) + ")"));
  while (TH_TRY(statement.step())) {
    if (TH_TRY(statement.text_view(1)) == column) return true;
  }
  return false;
}

Status ensure_column(Connection& db, std::string_view table, std::string_view column, std::string_view type) {
  if (TH_TRY(column_exists(db, table, column))) return {};
  const std::string sql =
      "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " + std::string(type);
  return ctx_adding_column(execute_batch(db, sql), table, column);
}

Status drop_column_if_present(Connection& db) {
  if (!TH_TRY(column_exists(db, kRetiredTable, kRetiredColumn))) return {};
  const std::string sql = "ALTER TABLE " + std::string(kRetiredTable) + " DROP COLUMN " + std::string(kRetiredColumn);
  return ctx_dropping_column(execute_batch(db, sql), kRetiredTable, kRetiredColumn);
}

Result<std::int64_t> flag_archived_entries_unsynced(Connection& db) {
  return execute(db, "UPDATE time_entries SET is_synced = 0 WHERE archived = 1");
}

Status migrate_schema(Connection& db) {
  TH_TRY_VOID(with_context(execute_batch(db, connection_settings_sql()), "applying connection pragmas"));
  const std::int64_t version =
      TH_TRY(with_context(query_one_integer(db, "PRAGMA user_version"), "reading user_version"));
  if (version == kSchemaVersion) return with_context(execute_batch(db, late_tables_sql()), "applying late tables");

  // No transaction: each step commits by itself and every step can be
  // repeated, so a failure leaves the old version and the next open redoes it.
  TH_TRY_VOID(with_context(execute_batch(db, schema_sql()), "applying schema"));
  TH_TRY_VOID(with_context(execute_batch(db, late_tables_sql()), "applying late tables"));
  if (version < kLastColumnsVersion) {
    for (const ColumnStep& step : kColumnSteps) TH_TRY_VOID(ensure_column(db, step.table, step.column, step.type));
    TH_TRY_VOID(flag_archived_entries_unsynced(db));
    TH_TRY_VOID(drop_column_if_present(db));
    TH_TRY_VOID(with_context(execute_batch(db, kBackfill), "backfilling after schema upgrade"));
  }
  // The schema batch above made the start index; the user index it replaces is a prefix of it.
  if (version < kStartIndexVersion) {
    TH_TRY_VOID(with_context(execute_batch(db, "DROP INDEX IF EXISTS idx_time_entries_user"), "dropping an index"));
  }
  return with_context(execute_batch(db, "PRAGMA user_version = " + std::to_string(kSchemaVersion)),
                      "setting user_version");
}

Result<bool> quick_check_ok(Connection& db) {
  Statement statement = TH_TRY(Statement::prepare(db, "PRAGMA quick_check"));
  if (!TH_TRY(statement.step())) return fail(Error::message("Query returned no rows"));
  return equals_ignoring_ascii_case(TH_TRY(statement.text_view(0)), "ok");
}

bool classify_corruption(std::string_view sqlite_error_text) {
  static constexpr std::array<std::string_view, 5> kPhrases{"malformed", "not a database", "database disk image",
                                                            "file is encrypted", "unsupported file format"};
  std::string lowered(sqlite_error_text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view phrase : kPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

Result<Connection> open_with_flags(const std::string& name, int flags, Backing backing) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  // Even a failed open may hand back a handle that carries the message.
  Connection db(handle, backing);
  if (rc != SQLITE_OK) {
    if (!handle) return fail(Error::from_sqlite(rc));
    return fail(sqlite_error(db, rc));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kOpenBusyTimeoutMs);
  return db;
}

std::string read_only_open_name(const std::filesystem::path& path, int& flags) {
#ifdef _WIN32
  // Windows' SQLite has no read-only index mode.
  (void)flags;
  return path.string();
#else
  std::error_code ec;
  if (!std::filesystem::exists(path.string() + "-shm", ec)) return path.string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  // An empty authority before an absolute path, so "//server/x" stays a path.
  std::string uri = path.is_absolute() ? "file://" : "file:";
  for (const char c : path.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0F];
    }
  }
  flags |= SQLITE_OPEN_URI;
  return uri + "?readonly_shm=1";
#endif
}

namespace {

// Read-only for the check: closing a read-write connection folds a -wal into
// the file and deletes it, so a damaged file would not stay as it was found.
// An existing -shm is mapped read-only too (see read_only_open_name).
Result<Connection> open_for_check(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return open_raw(path.string(), Backing::file);
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  const std::string name = read_only_open_name(path, flags);
  return open_with_flags(name, flags);
}

}  // namespace

Result<Connection> check_integrity(const std::filesystem::path& path) {
  TH_TRY_VOID(refuse_a_folder(path));
  // A read-only connection to a WAL file makes -wal and -shm when they are
  // missing and cannot delete them; those it made go again after the check.
  std::vector<std::filesystem::path> made_by_check;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ec;
    const std::filesystem::path side = path.string() + suffix;
    if (!std::filesystem::exists(side, ec) && !ec) made_by_check.push_back(side);
  }
  Result<bool> sound = false;
  {
    Connection check = TH_TRY(ctx_opening_database(open_for_check(path), path));
    sound = quick_check_ok(check);
  }
  for (const std::filesystem::path& side : made_by_check) {
    std::error_code ignored;
    std::filesystem::remove(side, ignored);
  }
  if (!sound) {
    const std::string text = sound.error().text();
    if (classify_corruption(text)) return fail(Error::corrupt(path.string(), text));
    // The kind stays: a file another program holds locked is told as such.
    const ErrorKind kind = sound.error().kind();
    return fail(std::move(sound).error().with_context("checking database integrity", kind));
  }
  if (!*sound) return fail(Error::corrupt(path.string(), "integrity check failed"));
  // Only a sound file is opened for writing.
  Connection db = TH_TRY(ctx_opening_database(open_raw(path.string(), Backing::file), path));
  TH_TRY_VOID(migrate_schema(db));
  return db;
}

namespace {

// The store file and its log as they are: size, time of the last write and
// their first bytes (the file's header; the log's, whose salts change each
// time the log starts over). Any write to either changes it.
std::optional<std::string> store_files_state(const std::filesystem::path& db_path) {
  std::string state;
  for (const auto& [suffix, head] : {std::pair<const char*, std::size_t>{"", 100}, {"-wal", 32}}) {
    const std::filesystem::path file = db_path.string() + suffix;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    state += std::to_string(size) + " " + std::to_string(written.time_since_epoch().count()) + " ";
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(head, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(head));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : bytes) {
      state += kHex[static_cast<unsigned char>(c) >> 4];
      state += kHex[static_cast<unsigned char>(c) & 0x0F];
    }
    state += "\n";
  }
  return state;
}

std::filesystem::path sound_store_note(const std::filesystem::path& db_path) {
  return db_path.string() + std::string(kSoundStoreNoteSuffix);
}

}  // namespace

void note_sound_store(Connection& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (file == nullptr || *file == '\0') return;
  const std::filesystem::path db_path = file;
  const std::optional<std::string> state = store_files_state(db_path);
  if (!state) return;
  // A note cut short by a kill matches nothing: the next start checks as always.
  std::ofstream out(sound_store_note(db_path), std::ios::binary | std::ios::trunc);
  out << *state;
}

bool take_sound_store_note(const std::filesystem::path& db_path) {
  const std::filesystem::path note = sound_store_note(db_path);
  std::string noted;
  {
    std::ifstream in(note, std::ios::binary);
    if (!in) return false;
    noted.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  std::filesystem::remove(note, ignored);
  const std::optional<std::string> now = store_files_state(db_path);
  return now && !noted.empty() && *now == noted;
}

bool file_passes_quick_check(const std::filesystem::path& path) {
  Result<Connection> db = open_raw(path.string(), Backing::file);
  if (!db) return false;
  Result<bool> sound = quick_check_ok(*db);
  return sound && *sound;
}

}  // namespace th::store
