// The server's own tables, meta values and the revision counter.
#include "server/database.hpp"

#include <charconv>

#include "server/detail/secrets.hpp"
#include "store/sql.hpp"

namespace th::server {

using store::Statement;

std::string_view server_schema_sql() {
  return R"sql(
CREATE TABLE IF NOT EXISTS server_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS server_tokens (
  token TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_server_tokens_user ON server_tokens(user_id);
CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT,
  entry_id TEXT,
  actor_id TEXT,
  actor_name TEXT,
  task TEXT,
  created_at TEXT NOT NULL,
  seen_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_notifications_user ON notifications(user_id, seen_at);
CREATE TABLE IF NOT EXISTS workspace_invites (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  code TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL DEFAULT 'member',
  created_by TEXT,
  created_at TEXT NOT NULL,
  revoked_at TEXT,
  used_by TEXT
);
CREATE TABLE IF NOT EXISTS server_runs (
  id TEXT PRIMARY KEY,
  started_revision INTEGER NOT NULL,
  started_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS workspace_member_visibility (
  workspace_id TEXT NOT NULL,
  observer_id TEXT NOT NULL,
  subject_id TEXT NOT NULL,
  PRIMARY KEY (workspace_id, observer_id, subject_id)
);
CREATE TABLE IF NOT EXISTS workspace_removals (
  workspace_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  removed_at TEXT NOT NULL,
  PRIMARY KEY (workspace_id, user_id)
);
CREATE TABLE IF NOT EXISTS workspace_member_invites (
  workspace_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  invite_id TEXT NOT NULL,
  PRIMARY KEY (workspace_id, user_id)
);
CREATE TABLE IF NOT EXISTS account_usage (
  user_id TEXT PRIMARY KEY,
  stored_bytes INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS workspace_visibility_changes (
  workspace_id TEXT NOT NULL,
  observer_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, observer_id)
);
)sql";
}

Status add_sync_columns(store::Connection& db, std::string_view table, std::string_view column, std::string_view type) {
  auto listing = TH_TRY(Statement::prepare(db, "PRAGMA table_info(" + std::string(table) + ")"));
  // A failure while listing counts as a missing column; the ALTER then decides.
  while (true) {
    auto row = listing.step();
    if (!row || !*row) break;
    auto name = TH_TRY(listing.optional_text(1));
    if (name && *name == column) return {};
  }
  return store::execute_batch(
      db, "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " + std::string(type));
}

Status apply_server_schema(store::Connection& db) {
  TH_TRY_VOID(store::execute_batch(db, server_schema_sql()));
  for (const char* table : kSyncedTables) TH_TRY_VOID(add_sync_columns(db, table, "revision", "INTEGER DEFAULT 0"));
  for (const char* table : kSyncedTables) {
    std::string name(table);
    TH_TRY_VOID(
        store::execute_batch(db, "CREATE INDEX IF NOT EXISTS idx_" + name + "_revision ON " + name + "(revision)"));
  }
  for (const char* table : kSyncedTables) TH_TRY_VOID(add_sync_columns(db, table, "server_updated_at", "TEXT"));
  // Invites and removals are ordered by a number of the revision counter,
  // not by the clock's times; rows from before have none.
  for (const char* table : {"workspace_invites", "workspace_removals"}) {
    TH_TRY_VOID(add_sync_columns(db, table, "revision", "INTEGER"));
  }
  // What the team knew a removed member by: their entries keep a name in
  // everyone's lists and exports after the membership row is gone.
  for (const char* column : {"display_name", "email", "color"}) {
    TH_TRY_VOID(add_sync_columns(db, "workspace_removals", column, "TEXT"));
  }
  // A pull reads its scope's rows past a number: by workspace, then number,
  // so a quiet workspace costs a look-up, however many rows others write.
  for (const char* table : kWorkspaceSyncedTables) {
    std::string name(table);
    TH_TRY_VOID(store::execute_batch(
        db, "CREATE INDEX IF NOT EXISTS idx_" + name + "_workspace_revision ON " + name + "(workspace_id, revision)"));
  }
  // A delete leaves an entry without its description and request text (the
  // account's usage counts what its rows hold); entries deleted before that
  // are cleared once.
  if (!get_meta(db, "deleted_entry_texts")) {
    TH_TRY_VOID(store::execute_batch(db,
                                     "UPDATE time_entries SET description = NULL, fix_request_text = NULL WHERE "
                                     "deleted_at IS NOT NULL AND (description IS NOT NULL OR fix_request_text IS NOT "
                                     "NULL)"));
    TH_TRY_VOID(set_meta(db, "deleted_entry_texts", "cleared"));
  }
  if (!get_meta(db, "schema")) TH_TRY_VOID(set_meta(db, "schema", "1"));
  if (!get_meta(db, "revision")) TH_TRY_VOID(set_meta(db, "revision", "0"));
  if (!get_meta(db, "database_id")) TH_TRY_VOID(set_meta(db, "database_id", TH_TRY(detail::new_uuid())));
  return {};
}

Result<std::string> begin_server_run(store::Connection& db, std::string_view started_at) {
  const std::string run = TH_TRY(detail::new_uuid());
  auto counter = get_meta(db, "revision");
  const std::int64_t revision = counter ? parse_signed_decimal(*counter).value_or(0) : 0;
  auto transaction = TH_TRY(store::Transaction::begin_write(db));
  auto insert =
      TH_TRY(Statement::prepare(db, "INSERT INTO server_runs (id, started_revision, started_at) VALUES (?1, ?2, ?3)"));
  TH_TRY_VOID(insert.bind(run, revision, started_at));
  TH_TRY_VOID(insert.run());
  TH_TRY_VOID(set_meta(db, "run", run));
  TH_TRY_VOID(transaction.commit());
  return run;
}

Result<ServerOrigin> read_server_origin(store::Connection& db, std::optional<std::string_view> since_run) {
  ServerOrigin origin;
  origin.database_id = get_meta(db, "database_id").value_or("");
  origin.run = get_meta(db, "run").value_or("");
  auto counter = get_meta(db, "revision");
  origin.revision = counter ? parse_signed_decimal(*counter).value_or(0) : 0;
  if (!since_run || since_run->empty()) return origin;
  if (*since_run == origin.run) {
    origin.kept_revision = origin.revision;
    return origin;
  }
  // The runs in the order they began; the one after the named run began with
  // every change number that run handed out still in the file.
  auto next = TH_TRY(Statement::prepare(
      db,
      "SELECT started_revision FROM server_runs WHERE rowid > (SELECT rowid FROM server_runs WHERE id = ?1) "
      "ORDER BY rowid LIMIT 1"));
  TH_TRY_VOID(next.bind(*since_run));
  if (TH_TRY(next.step())) origin.kept_revision = TH_TRY(next.optional_integer(0)).value_or(0);
  return origin;
}

std::optional<std::string> get_meta(store::Connection& db, std::string_view key) {
  auto statement = Statement::prepare(db, "SELECT value FROM server_meta WHERE key = ?1");
  if (!statement) return std::nullopt;
  if (!statement->bind(key)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->optional_text(0).value_or(std::nullopt);
}

Status set_meta(store::Connection& db, std::string_view key, std::string_view value) {
  auto statement = TH_TRY(Statement::prepare(db,
                                             "INSERT INTO server_meta (key, value) VALUES (?1, ?2) "
                                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  TH_TRY_VOID(statement.bind(key, value));
  TH_TRY_VOID(statement.run());
  return {};
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign attached so the most negative value fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

Result<std::int64_t> next_revision(store::Connection& db) {
  // One statement: SQLite makes the change on the first step, and the
  // column's text affinity has turned the sum back into text by then.
  auto next = TH_TRY(store::Statement::prepare_cached(
      db, "UPDATE server_meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'revision' RETURNING value"));
  if (!TH_TRY(next.step())) return fail(Error::from_sqlite(SQLITE_DONE, "the revision counter is missing"));
  if (next.column_type(0) != SQLITE_TEXT) return fail(Error::message("the revision counter is not text"));
  return parse_signed_decimal(TH_TRY(next.text_view(0))).value_or(0);
}

Result<std::int64_t> count_users(store::Connection& db) {
  auto statement = TH_TRY(Statement::prepare(db, "SELECT COUNT(*) FROM local_users"));
  if (!TH_TRY(statement.step())) return std::int64_t{0};
  return statement.integer(0);
}

}  // namespace th::server
