// The schema text: sixteen tables and four indexes, created only when missing.
#include "store/database.hpp"

namespace th::store {
namespace {

constexpr std::string_view kConnectionSettings =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 10000; PRAGMA synchronous = NORMAL;";

// Columns that the migration adds (user_settings.ui_state and
// autotracking_action) are deliberately absent here: they are appended by the
// column list, so old and new files end with the same columns.
constexpr std::string_view kSchema = R"sql(PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
PRAGMA busy_timeout = 10000;
PRAGMA synchronous = NORMAL;

CREATE TABLE IF NOT EXISTS local_users (
    id TEXT PRIMARY KEY,
    login TEXT,
    email TEXT NOT NULL,
    full_name TEXT,
    timezone TEXT DEFAULT 'UTC',
    pin_hash TEXT,
    pin_salt TEXT,
    password_hash TEXT,
    password_salt TEXT,
    is_admin INTEGER DEFAULT 0,
    created_at TEXT,
    last_login_at TEXT,
    encrypted_refresh_token TEXT,
    last_sync_at TEXT,
    last_seen_at TEXT
);

CREATE TABLE IF NOT EXISTS clients (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    workspace_id TEXT,
    created_by TEXT,
    name TEXT NOT NULL,
    color TEXT,
    archived INTEGER DEFAULT 0,
    updated_at TEXT NOT NULL,
    deleted_at TEXT,
    is_synced INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    workspace_id TEXT,
    created_by TEXT,
    client_id TEXT,
    name TEXT NOT NULL,
    color TEXT,
    archived INTEGER DEFAULT 0,
    billable_default INTEGER DEFAULT 0,
    hourly_rate REAL,
    budget REAL,
    currency TEXT,
    updated_at TEXT NOT NULL,
    deleted_at TEXT,
    is_synced INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS tags (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    workspace_id TEXT,
    created_by TEXT,
    name TEXT NOT NULL,
    color TEXT,
    archived INTEGER DEFAULT 0,
    updated_at TEXT NOT NULL,
    deleted_at TEXT,
    is_synced INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS time_entries (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    workspace_id TEXT,
    created_by TEXT,
    project_id TEXT,
    task TEXT NOT NULL CHECK (length(trim(task)) > 0),
    description TEXT,
    start_time TEXT NOT NULL,
    end_time TEXT,
    is_billable INTEGER DEFAULT 0,
    is_running INTEGER DEFAULT 0,
    archived INTEGER DEFAULT 0,
    billable_rate REAL,
    billing_mode TEXT,
    currency TEXT,
    split_from_id TEXT,
    client_id TEXT,
    client_ref_id TEXT,
    continued_from_id TEXT,
    fix_requested INTEGER DEFAULT 0,
    fix_request_text TEXT,
    fix_requested_by TEXT,
    version INTEGER DEFAULT 1,
    created_at TEXT,
    updated_at TEXT NOT NULL,
    deleted_at TEXT,
    is_synced INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS time_entry_tags (
    time_entry_id TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    PRIMARY KEY (time_entry_id, tag_id)
);

CREATE TABLE IF NOT EXISTS user_settings (
    user_id TEXT PRIMARY KEY,
    week_start TEXT DEFAULT 'monday',
    time_format TEXT DEFAULT '24h',
    date_format TEXT DEFAULT 'YYYY-MM-DD',
    default_project_id TEXT,
    default_tag_ids TEXT,
    idle_detection_enabled INTEGER DEFAULT 1,
    idle_threshold_min INTEGER DEFAULT 10,
    idle_action TEXT DEFAULT 'ask',
    autotracking_enabled INTEGER DEFAULT 0,
    billing_mode TEXT DEFAULT 'hourly',
    default_hourly_rate REAL,
    currency TEXT DEFAULT 'RUB',
    filter_list_limit INTEGER DEFAULT 10,
    theme TEXT DEFAULT 'slate',
    custom_theme TEXT,
    language TEXT DEFAULT 'ru',
    active_workspace_id TEXT,
    updated_at TEXT
);

CREATE TABLE IF NOT EXISTS app_tracking_rules (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    app_pattern TEXT NOT NULL,
    default_project_id TEXT,
    default_tag_ids TEXT,
    default_description TEXT,
    enabled INTEGER DEFAULT 1
);

CREATE TABLE IF NOT EXISTS tracking_ignored (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'pattern',
    value TEXT NOT NULL,
    created_at TEXT
);

CREATE TABLE IF NOT EXISTS sync_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    workspace_id TEXT,
    entity_type TEXT NOT NULL,
    action TEXT NOT NULL,
    payload TEXT NOT NULL,
    retry_count INTEGER DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_state (
    user_id TEXT PRIMARY KEY,
    last_pull_at TEXT,
    last_push_at TEXT,
    last_revision INTEGER
);

CREATE TABLE IF NOT EXISTS entity_usage (
    user_id TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    score REAL DEFAULT 0,
    updated_at TEXT,
    PRIMARY KEY (user_id, entity_type, entity_id)
);

CREATE TABLE IF NOT EXISTS workspace_members (
    workspace_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    role TEXT DEFAULT 'member',
    color TEXT,
    display_name TEXT,
    label TEXT,
    email TEXT,
    status TEXT DEFAULT 'active',
    last_seen_at TEXT,
    PRIMARY KEY (workspace_id, user_id)
);

CREATE TABLE IF NOT EXISTS workspaces (
    workspace_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    name TEXT,
    is_personal INTEGER DEFAULT 0,
    is_default INTEGER DEFAULT 0,
    color TEXT,
    archived_at TEXT,
    settings TEXT,
    role TEXT DEFAULT 'member',
    updated_at TEXT,
    PRIMARY KEY (workspace_id, user_id)
);

CREATE TABLE IF NOT EXISTS workspace_updates (
    workspace_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    name TEXT,
    color TEXT,
    updated_at TEXT,
    PRIMARY KEY (workspace_id, user_id)
);

CREATE TABLE IF NOT EXISTS sync_revisions (
    user_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    last_revision INTEGER DEFAULT 0,
    PRIMARY KEY (user_id, workspace_id)
);

CREATE INDEX IF NOT EXISTS idx_time_entries_user_start ON time_entries(user_id, start_time);
CREATE INDEX IF NOT EXISTS idx_time_entries_running ON time_entries(user_id) WHERE is_running = 1;
CREATE INDEX IF NOT EXISTS idx_projects_user ON projects(user_id);
CREATE INDEX IF NOT EXISTS idx_sync_queue_user ON sync_queue(user_id, id);
)sql";

// Tables added after the last schema version: created when missing at every
// open, so files already at that version get them without a new one.
constexpr std::string_view kLateTables = R"sql(CREATE TABLE IF NOT EXISTS sync_origins (
    user_id TEXT PRIMARY KEY,
    database_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    seen_revision INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sync_restored_keeps (
    user_id TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS sync_restored_keeps_others (
    user_id TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS refused_requests (
    user_id TEXT NOT NULL,
    entry_id TEXT NOT NULL,
    text TEXT NOT NULL,
    told INTEGER NOT NULL DEFAULT 0,
    refused_at TEXT NOT NULL,
    PRIMARY KEY (user_id, entry_id)
);
CREATE TABLE IF NOT EXISTS kept_copies (
    copy_id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    original_id TEXT NOT NULL,
    original_workspace_id TEXT NOT NULL,
    original_updated_at TEXT NOT NULL,
    copied_at TEXT NOT NULL
);
)sql";

}  // namespace

std::string_view late_tables_sql() { return kLateTables; }
// Run this outside a transaction: inside one, SQLite silently ignores a foreign_keys change and
// refuses to switch the journal mode or the synchronous level. It creates no tables, so it suits a
// connection to a file that already has them. Like the other two texts it holds several
// statements, and a single sqlite3_prepare call compiles just the first, so the caller has to run
// them all. The view covers a whole string literal: it stays valid for the life of the program and
// its data() ends in a zero byte.
std::string_view connection_settings_sql() { return kConnectionSettings; }
// The indexes come last because each needs its table and columns to exist. The running index holds
// just the rows with is_running = 1, so SQLite uses it only for queries that state that condition.
// AUTOINCREMENT keeps sync_queue ids from being reused: if the highest was 7 and
// requeue_everything empties the user's queue, the next operation gets 8, and id order stays
// queueing order. time_entries must keep its implicit rowid, since RangeOrder settles equal starts
// by it. The CHECK refuses a task of spaces alone, as trim leaves length 0, but one of tabs
// passes, because trim strips only spaces.
std::string_view schema_sql() { return kSchema; }

}  // namespace th::store
