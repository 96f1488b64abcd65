// Migration of files written by older versions, at several start versions.
#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

using testing::columns_of;
using testing::integer_of;
using testing::kCurrentTables;
using testing::must;
using testing::must_run;
using testing::names_of;
using testing::TempDir;

// A very old file: no workspaces, no logins, no archived entries, a phone column.
constexpr const char* kVersion3 = R"sql(
CREATE TABLE local_users (id TEXT PRIMARY KEY, email TEXT NOT NULL, full_name TEXT, timezone TEXT DEFAULT 'UTC',
  pin_hash TEXT, pin_salt TEXT, last_login_at TEXT, encrypted_refresh_token TEXT, last_sync_at TEXT, phone TEXT);
CREATE TABLE clients (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL, updated_at TEXT NOT NULL,
  deleted_at TEXT, is_synced INTEGER DEFAULT 0);
CREATE TABLE projects (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, client_id TEXT, name TEXT NOT NULL, color TEXT,
  archived INTEGER DEFAULT 0, billable_default INTEGER DEFAULT 0, hourly_rate REAL, currency TEXT,
  updated_at TEXT NOT NULL, deleted_at TEXT, is_synced INTEGER DEFAULT 0);
CREATE TABLE tags (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL, color TEXT,
  updated_at TEXT NOT NULL, deleted_at TEXT, is_synced INTEGER DEFAULT 0);
CREATE TABLE time_entries (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, project_id TEXT,
  task TEXT NOT NULL CHECK (length(trim(task)) > 0), description TEXT, start_time TEXT NOT NULL, end_time TEXT,
  is_billable INTEGER DEFAULT 0, is_running INTEGER DEFAULT 0, billable_rate REAL, currency TEXT,
  split_from_id TEXT, client_id TEXT, version INTEGER DEFAULT 1, created_at TEXT, updated_at TEXT NOT NULL,
  deleted_at TEXT, is_synced INTEGER DEFAULT 0);
CREATE TABLE time_entry_tags (time_entry_id TEXT NOT NULL, tag_id TEXT NOT NULL, PRIMARY KEY (time_entry_id, tag_id));
CREATE TABLE user_settings (user_id TEXT PRIMARY KEY, week_start TEXT DEFAULT 'monday', time_format TEXT DEFAULT '24h',
  date_format TEXT DEFAULT 'YYYY-MM-DD', default_project_id TEXT, default_tag_ids TEXT,
  idle_detection_enabled INTEGER DEFAULT 1, idle_threshold_min INTEGER DEFAULT 10, idle_action TEXT DEFAULT 'ask',
  autotracking_enabled INTEGER DEFAULT 0, updated_at TEXT);
CREATE TABLE sync_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, entity_type TEXT NOT NULL,
  action TEXT NOT NULL, payload TEXT NOT NULL, retry_count INTEGER DEFAULT 0, last_error TEXT, created_at TEXT NOT NULL);
CREATE TABLE sync_state (user_id TEXT PRIMARY KEY, last_pull_at TEXT, last_push_at TEXT);

INSERT INTO local_users (id, email, full_name, last_login_at, phone) VALUES
  ('u1', 'ann@example.com', 'Ann', '2024-01-02T03:04:05+00:00', '+1 555'),
  ('u2', 'bob@example.com', 'Bob', NULL, NULL);
INSERT INTO clients (id, user_id, name, updated_at) VALUES ('c1', 'u1', 'Acme', '2024-01-01T00:00:00+00:00');
INSERT INTO projects (id, user_id, client_id, name, updated_at) VALUES
  ('p1', 'u1', 'c1', 'Site', '2024-01-01T00:00:00+00:00'),
  ('p2', 'u1', NULL, 'Internal', '2024-01-01T00:00:00+00:00');
INSERT INTO time_entries (id, user_id, project_id, task, start_time, updated_at, is_synced) VALUES
  ('e1', 'u1', 'p1', 'Build', '2024-01-03T09:00:00+00:00', '2024-01-03T10:00:00+00:00', 1),
  ('e2', 'u1', 'p2', 'Plan', '2024-01-03T11:00:00+00:00', '2024-01-03T12:00:00+00:00', 1),
  ('e3', 'u1', NULL, 'Read', '2024-01-03T13:00:00+00:00', '2024-01-03T14:00:00+00:00', 1),
  ('e4', 'u1', 'gone', 'Fix', '2024-01-03T15:00:00+00:00', '2024-01-03T16:00:00+00:00', 1);
INSERT INTO user_settings (user_id, week_start) VALUES ('u1', 'sunday');
INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES
  ('u1', 'client', 'create', '{"id":"c1"}', '2024-01-01T00:00:00+00:00');
PRAGMA user_version = 3;
)sql";

// A middle version: logins, archiving and members exist; workspaces do not.
constexpr const char* kVersion15 = R"sql(
CREATE TABLE local_users (id TEXT PRIMARY KEY, login TEXT, email TEXT NOT NULL, full_name TEXT,
  timezone TEXT DEFAULT 'UTC', pin_hash TEXT, pin_salt TEXT, password_hash TEXT, password_salt TEXT,
  is_admin INTEGER DEFAULT 0, created_at TEXT, last_login_at TEXT, encrypted_refresh_token TEXT, last_sync_at TEXT);
CREATE TABLE clients (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL, color TEXT,
  archived INTEGER DEFAULT 0, updated_at TEXT NOT NULL, deleted_at TEXT, is_synced INTEGER DEFAULT 0);
CREATE TABLE time_entries (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, project_id TEXT,
  task TEXT NOT NULL CHECK (length(trim(task)) > 0), description TEXT, start_time TEXT NOT NULL, end_time TEXT,
  is_billable INTEGER DEFAULT 0, is_running INTEGER DEFAULT 0, archived INTEGER DEFAULT 0, billable_rate REAL,
  billing_mode TEXT, currency TEXT, split_from_id TEXT, client_id TEXT, client_ref_id TEXT, version INTEGER DEFAULT 1,
  created_at TEXT, updated_at TEXT NOT NULL, deleted_at TEXT, is_synced INTEGER DEFAULT 0);
CREATE TABLE user_settings (user_id TEXT PRIMARY KEY, week_start TEXT DEFAULT 'monday', time_format TEXT DEFAULT '24h',
  date_format TEXT DEFAULT 'YYYY-MM-DD', default_project_id TEXT, default_tag_ids TEXT,
  idle_detection_enabled INTEGER DEFAULT 1, idle_threshold_min INTEGER DEFAULT 10, idle_action TEXT DEFAULT 'ask',
  autotracking_enabled INTEGER DEFAULT 0, updated_at TEXT, billing_mode TEXT DEFAULT 'hourly',
  default_hourly_rate REAL, currency TEXT DEFAULT 'RUB', filter_list_limit INTEGER DEFAULT 10,
  theme TEXT DEFAULT 'slate', custom_theme TEXT, ui_state TEXT, language TEXT DEFAULT 'ru');
CREATE TABLE workspace_members (workspace_id TEXT NOT NULL, user_id TEXT NOT NULL, role TEXT DEFAULT 'member',
  PRIMARY KEY (workspace_id, user_id));

INSERT INTO local_users (id, login, email, created_at) VALUES
  ('u1', '', 'ann@example.com', '2023-05-05T05:05:05+00:00'),
  ('u2', NULL, 'bob@example.com', '2023-06-06T06:06:06+00:00'),
  ('u3', 'cat', 'cat@example.com', '2023-07-07T07:07:07+00:00');
INSERT INTO time_entries (id, user_id, task, start_time, updated_at, archived, is_synced, client_ref_id) VALUES
  ('a1', 'u1', 'Old', '2023-01-01T09:00:00+00:00', '2023-01-01T10:00:00+00:00', 1, 1, NULL),
  ('a2', 'u1', 'New', '2023-01-02T09:00:00+00:00', '2023-01-02T10:00:00+00:00', 0, 1, 'keep');
INSERT INTO workspace_members (workspace_id, user_id) VALUES ('w1', 'u1');
PRAGMA user_version = 15;
)sql";

// Makes a file from the given statements, as an older program left it.
std::filesystem::path write_legacy(const TempDir& dir, const char* name, const std::string& sql) {
  // The bare file name goes under the test's own directory, and the returned path is what the test
  // then passes to open_database.
  const auto path = dir / name;
  sqlite3* raw = nullptr;
  // sqlite3_open creates the file when there is none, so a test needs nothing on disk first. The
  // check is an EXPECT because the ASSERT macros return without a value and cannot stand in a
  // function that returns a path.
  EXPECT_EQ(sqlite3_open(path.string().c_str(), &raw), SQLITE_OK);
  // This connection is local to the function, so it is gone before the caller opens the same path
  // through open_database.
  Connection db(raw, Backing::file);
  // The script ends by setting user_version, which SQLite stores in the file itself. That number
  // is how the later open knows which version it has before it.
  must_run(db, sql);
  return path;
}

// Turns a column list into a set, so that two lists compare without regard to order: {"b", "a"}
// and {"a", "b"} come out equal. Upgraded tables need this, because SQLite puts an added column
// last, wherever a list of the current columns has it.
std::set<std::string> sorted(std::vector<std::string> v) { return {v.begin(), v.end()}; }

// Checks the end state that the upgrades from below version 27 share. Names are compared for
// equality in both directions, so a retired column left behind, such as local_users.phone, fails
// just as a missing one does. Column types and defaults are not compared here; the tests check
// some defaults through the values of old rows.
void expect_every_current_column(Connection& db) {
  for (const auto& table : kCurrentTables) {
    // Puts the table's name into a failure message, since the comparison below shows two sets of
    // columns and not where they came from.
    SCOPED_TRACE(table.table);
    EXPECT_EQ(sorted(columns_of(db, table.table)), sorted(table.columns));
  }
  // The set must match exactly, so an index of an older version that is still there, such as
  // idx_time_entries_user, fails the test too.
  EXPECT_EQ(names_of(db, "index"), (std::set<std::string>{"idx_time_entries_user_start", "idx_time_entries_running",
                                                          "idx_projects_user", "idx_sync_queue_user"}));
  // The number must have been written to the file by the open: the legacy scripts leave 3, 15, 25,
  // 26 or -4 there.
  EXPECT_EQ(integer_of(db, "PRAGMA user_version"), 27);
}

// Reads one text value. A failing query throws, which ends the test with SQLite's error instead of
// a misleading comparison. A NULL value and a query without a row both come back as nullopt, so a
// comparison with nullopt does not tell these two apart.
std::optional<std::string> text_of(Connection& db, const std::string& sql) {
  auto row = query_first(db, sql, read_optional_text0);
  if (!row) throw std::runtime_error(row.error().text());
  return row->value_or(std::nullopt);
}

TEST(StoreMigration, OldestFileGetsEveryColumnAndItsBackfill) {
  TempDir dir;
  const auto path = write_legacy(dir, "tallyhour.db", kVersion3);
  // Opening the file is what runs the upgrade; there is no separate call for it.
  Connection db = must(open_database(path));
  expect_every_current_column(db);

  // Logins from e-mail, creation times from the last sign-in or SQLite's now.
  EXPECT_EQ(text_of(db, "SELECT login FROM local_users WHERE id = 'u1'"), "ann@example.com");
  EXPECT_EQ(text_of(db, "SELECT login FROM local_users WHERE id = 'u2'"), "bob@example.com");
  EXPECT_EQ(text_of(db, "SELECT created_at FROM local_users WHERE id = 'u1'"), "2024-01-02T03:04:05+00:00");
  // u2 never signed in, so there is no time to take over and the value is the moment of the
  // upgrade. It differs from run to run, so only its form is checked: 19 characters with a space
  // at index 10, where u1's 25-character value has a T.
  const auto sqlite_now = text_of(db, "SELECT created_at FROM local_users WHERE id = 'u2'");
  // Stops the test on NULL, because the next checks dereference the value.
  ASSERT_TRUE(sqlite_now);
  EXPECT_EQ(sqlite_now->size(), 19u) << *sqlite_now;  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ((*sqlite_now)[10], ' ');
  // The oldest account becomes administrator.
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM local_users WHERE is_admin = 1"), 1);
  // After the backfill u1 dates from 2024-01-02 and u2 from the moment of the upgrade, so u1 is
  // the older of the two.
  EXPECT_EQ(text_of(db, "SELECT id FROM local_users WHERE is_admin = 1"), "u1");

  // Client references come from the entry's project, when it has a client.
  struct Case {
    const char* entry;
    // nullopt means that the column stays NULL.
    std::optional<std::string> client_ref;
  } cases[] = {{"e1", "c1"}, {"e2", std::nullopt}, {"e3", std::nullopt}, {"e4", std::nullopt}};
  // e1 leads through project p1 to client c1. The others each break that path at a different
  // place: e2's project p2 has no client, e3 has no project, and e4 names the project 'gone',
  // which has no row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(text_of(db, std::string("SELECT client_ref_id FROM time_entries WHERE id = '") + c.entry + "'"),
              c.client_ref);
  }
  // Added columns take their defaults on the old rows; old data stays.
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM time_entries WHERE archived = 0 AND is_synced = 1"), 4);
  // The old table has no such column. SQLite gives an added column's default to rows that already
  // exist, so u1 reads 'ask' without an update.
  EXPECT_EQ(text_of(db, "SELECT autotracking_action FROM user_settings WHERE user_id = 'u1'"), "ask");
  // 'sunday' differs from the column's default 'monday', so a settings row made anew instead of
  // kept would show here.
  EXPECT_EQ(text_of(db, "SELECT week_start FROM user_settings WHERE user_id = 'u1'"), "sunday");
  EXPECT_EQ(text_of(db, "SELECT language FROM user_settings WHERE user_id = 'u1'"), "ru");
  // The queued change from before workspaces must survive the upgrade, with its new workspace_id
  // left NULL. The count of 1 checks both at once.
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM sync_queue WHERE workspace_id IS NULL"), 1);
}

TEST(StoreMigration, MiddleVersionFlagsArchivedEntriesAndKeepsFilledValues) {
  TempDir dir;
  const auto path = write_legacy(dir, "tallyhour.db", kVersion15);
  Connection db = must(open_database(path));
  // The old file has no projects and no sync_queue table, yet indexes on both are expected, so
  // this also shows that the open creates missing tables besides adding columns.
  expect_every_current_column(db);
  // Archived entries must reach the server again; the others keep their flag.
  EXPECT_EQ(integer_of(db, "SELECT is_synced FROM time_entries WHERE id = 'a1'"), 0);
  EXPECT_EQ(integer_of(db, "SELECT is_synced FROM time_entries WHERE id = 'a2'"), 1);
  // a2 has no project to derive a client from, so a backfill that also went over filled references
  // would lose 'keep'.
  EXPECT_EQ(text_of(db, "SELECT client_ref_id FROM time_entries WHERE id = 'a2'"), "keep");
  // u1's login is an empty text and u2's is NULL. Both count as unfilled and take the e-mail,
  // while u3's 'cat' stays.
  EXPECT_EQ(text_of(db, "SELECT login FROM local_users WHERE id = 'u1'"), "ann@example.com");
  EXPECT_EQ(text_of(db, "SELECT login FROM local_users WHERE id = 'u2'"), "bob@example.com");
  EXPECT_EQ(text_of(db, "SELECT login FROM local_users WHERE id = 'u3'"), "cat");
  // u2 has a creation time but no last sign-in. The stored time must stay and not give way to the
  // moment of the upgrade.
  EXPECT_EQ(text_of(db, "SELECT created_at FROM local_users WHERE id = 'u2'"), "2023-06-06T06:06:06+00:00");
  // No account in this file is an administrator, and u1 has the earliest creation time of the
  // three, 2023-05-05.
  EXPECT_EQ(text_of(db, "SELECT id FROM local_users WHERE is_admin = 1"), "u1");
  // The old table has no status column, so a membership from before it counts as active.
  EXPECT_EQ(text_of(db, "SELECT status FROM workspace_members WHERE workspace_id = 'w1'"), "active");
  // Missing columns are appended in the column list's order.
  const auto settings = columns_of(db, "user_settings");
  // Guards the index below: size() is unsigned, so with one column 1 - 2 would wrap round to a
  // huge number.
  ASSERT_GE(settings.size(), 2u);
  // The old table already has ui_state, so that one keeps its place and these two end the list.
  EXPECT_EQ(settings[settings.size() - 2], "autotracking_action");
  EXPECT_EQ(settings.back(), "active_workspace_id");
}

TEST(StoreMigration, Version25DropsThePhoneColumnAndKeepsAnExistingAdmin) {
  TempDir dir;
  // Starts from the current schema and winds it back: the phone column returns and the version
  // drops to 25. The tables are otherwise new, so the checks below turn on the data steps.
  std::string sql(schema_sql());
  sql +=
      "ALTER TABLE local_users ADD COLUMN phone TEXT;"
      "INSERT INTO local_users (id, email, login, is_admin, phone) VALUES ('u1', 'a@x', 'a', 0, '1'), "
      "('u2', 'b@x', 'b', 1, '2');"
      "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, archived, is_synced) VALUES "
      "('x', 'u1', 'T', 's', 'u', 1, 1);"
      "PRAGMA user_version = 25;";
  const auto path = write_legacy(dir, "tallyhour.db", sql);
  Connection db = must(open_database(path));
  expect_every_current_column(db);
  // u2 is an administrator already, so the upgrade must not promote anyone, although u1 comes
  // first both by id and by insertion.
  EXPECT_EQ(text_of(db, "SELECT id FROM local_users WHERE is_admin = 1"), "u2");
  // text_of gives back one value, so a second administrator would go unseen without this count.
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM local_users WHERE is_admin = 1"), 1);
  // An archived entry is still marked for sending when the file is at version 25. The like row
  // 'filed' in the version 26 test keeps its flag, so this step ends between those two versions.
  EXPECT_EQ(integer_of(db, "SELECT is_synced FROM time_entries WHERE id = 'x'"), 0);
}

// The previous version's file: the user index alone where the start and running indexes are now,
// and rows that an upgrade from it leaves as they are.
TEST(StoreMigration, Version26GetsTheStartIndexesAndKeepsItsRows) {
  TempDir dir;
  // The script adds ui_state and autotracking_action by hand because schema_sql() leaves them out:
  // SQLite would refuse to add a column that is already there.
  std::string sql(schema_sql());
  sql +=
      "DROP INDEX idx_time_entries_user_start; DROP INDEX idx_time_entries_running;"
      "CREATE INDEX idx_time_entries_user ON time_entries(user_id);"
      "ALTER TABLE user_settings ADD COLUMN ui_state TEXT;"
      "ALTER TABLE user_settings ADD COLUMN autotracking_action TEXT DEFAULT 'ask';"
      "INSERT INTO projects (id, user_id, client_id, name, updated_at) VALUES ('p1', 'u1', 'c1', 'Site', 'u');"
      "INSERT INTO time_entries (id, user_id, project_id, task, start_time, updated_at, archived, is_synced, "
      "is_running) VALUES ('filed', 'u1', 'p1', 'Filed', '2026-01-05T09:00:00+00:00', 'u', 1, 1, 0),"
      "('going', 'u1', NULL, 'Going', '2026-01-06T09:00:00+00:00', 'u', 0, 1, 1);"
      "PRAGMA user_version = 26;";
  const auto path = write_legacy(dir, "tallyhour.db", sql);
  Connection db = must(open_database(path));
  // Also proves that the old idx_time_entries_user is dropped, since the set of index names must
  // match exactly.
  expect_every_current_column(db);
  // Synced rows stay synced and unfilled references stay unfilled: only the indexes change.
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM time_entries WHERE is_synced = 1"), 2);
  // 'filed' belongs to project p1 with client c1, so the backfill that older files get would have
  // put 'c1' here. NULL shows that it does not run from version 26.
  EXPECT_EQ(text_of(db, "SELECT client_ref_id FROM time_entries WHERE id = 'filed'"), std::nullopt);

  // Each case pairs a query with the index that SQLite must choose for it; having the index in the
  // file would not prove that it is used.
  struct Case {
    const char* name;
    const char* sql;
    const char* index;
  } cases[] = {
      {"a week's entries",
       "SELECT id FROM time_entries WHERE user_id = 'u1' AND start_time >= '2026-01-05' AND start_time < '2026-01-12'",
       "idx_time_entries_user_start"},
      {"the newest entries", "SELECT id FROM time_entries WHERE user_id = 'u1' ORDER BY start_time DESC",
       "idx_time_entries_user_start"},
      {"the running entry", "SELECT id FROM time_entries WHERE user_id = 'u1' AND is_running = 1",
       "idx_time_entries_running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPLAIN QUERY PLAN returns a row for each step of the plan instead of running the query. Its
    // column 3, counted from 0, is the readable description that names the index.
    auto plan =
        query_rows(db, std::string("EXPLAIN QUERY PLAN ") + c.sql, [](const Statement& s) { return s.text(3); });
    ASSERT_TRUE(plan) << plan.error().text();
    // One step means that the index does the whole work. For the newest entries this matters most:
    // if SQLite had to sort the rows itself, the plan would have a second row for the temporary
    // B-tree.
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_NE(plan->front().find(c.index), std::string::npos) << plan->front();
  }
}

TEST(StoreMigration, NegativeVersionIsUpgradedLikeAnOldOne) {
  TempDir dir;
  // kVersion3 sets the version to 3 at its end; the statement added after it runs later, so the
  // file is left at -4.
  const auto path = write_legacy(dir, "tallyhour.db", std::string(kVersion3) + "PRAGMA user_version = -4;");
  Connection db = must(open_database(path));
  expect_every_current_column(db);
  EXPECT_EQ(text_of(db, "SELECT login FROM local_users WHERE id = 'u1'"), "ann@example.com");
}

TEST(StoreMigration, HigherVersionGetsMissingTablesButNoColumns) {
  TempDir dir;
  const auto path = write_legacy(dir, "tallyhour.db",
                                 "CREATE TABLE local_users (id TEXT PRIMARY KEY, email TEXT NOT NULL, phone TEXT);"
                                 "INSERT INTO local_users VALUES ('u1', 'a@x', '1');"
                                 "PRAGMA user_version = 28;");
  Connection db = must(open_database(path));
  // Compared as a list, with its order: the table stays as it was found, so phone is not dropped
  // and no login column comes in.
  EXPECT_EQ(columns_of(db, "local_users"), (std::vector<std::string>{"id", "email", "phone"}));
  // This table was missing and is created from the schema, which ends with updated_at. A new
  // memory database goes one step further and has the two late columns after it.
  EXPECT_EQ(columns_of(db, "user_settings").back(), "updated_at");  // ui_state not added
  EXPECT_TRUE(names_of(db, "table").contains("sync_revisions"));
  EXPECT_EQ(text_of(db, "SELECT email FROM local_users"), "a@x");
  // The stored number goes down from 28 to 27, so the next open takes the file for a current one.
  EXPECT_EQ(integer_of(db, "PRAGMA user_version"), 27);
}

TEST(StoreMigration, CurrentVersionOnlyGetsTheSettings) {
  TempDir dir;
  const auto path = dir / "tallyhour.db";
  {
    Connection db = must(open_database(path));
    // The dropped table is a marker: if the second open applied the schema again, entity_usage
    // would be back. The block ends the first connection before that open.
    must_run(db, "DROP TABLE entity_usage");
  }
  Connection db = must(open_database(path));
  EXPECT_FALSE(names_of(db, "table").contains("entity_usage"));
  // SQLite keeps the busy timeout with the connection and not in the file, so this value, in
  // milliseconds, can only come from the second open.
  EXPECT_EQ(integer_of(db, "PRAGMA busy_timeout"), 10000);
}

TEST(StoreMigration, RepeatingTheUpgradeChangesNothing) {
  TempDir dir;
  const auto path = write_legacy(dir, "tallyhour.db", kVersion3);
  {
    Connection db = must(open_database(path));
    // The tables are current by now and only the number is set back. The next open therefore goes
    // through the steps from version 3 on columns that already exist and a phone column that is
    // already gone.
    must_run(db, "PRAGMA user_version = 3");
  }
  Connection db = must(open_database(path));
  expect_every_current_column(db);
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM local_users"), 2);
  // The second run finds u1 as administrator and must not add another.
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM local_users WHERE is_admin = 1"), 1);
}

TEST(StoreMigration, FailingStepsNameTheirStepAndKeepTheOldVersion) {
  // Each file makes a different step fail. The schema's index on time_entries needs user_id, which
  // the first table lacks; SQLite cannot add a column to a view; and it refuses to drop a column
  // while an index, here by_phone, still uses it.
  struct Case {
    const char* name;
    const char* legacy;
    const char* context;
  } cases[] = {
      {"index on a column the old table lacks",
       "CREATE TABLE time_entries (id TEXT PRIMARY KEY, task TEXT); PRAGMA user_version = 4;", "applying schema"},
      {"column added to a view",
       "CREATE TABLE base (id TEXT, user_id TEXT); CREATE VIEW clients AS SELECT id, user_id FROM base;"
       "PRAGMA user_version = 4;",
       "adding clients.archived"},
      {"retired column still indexed",
       "CREATE TABLE local_users (id TEXT PRIMARY KEY, email TEXT NOT NULL, phone TEXT);"
       "CREATE INDEX by_phone ON local_users(phone); PRAGMA user_version = 4;",
       "dropping local_users.phone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that no file of an earlier case is there when the script
    // creates its tables.
    TempDir dir;
    const auto path = write_legacy(dir, "tallyhour.db", c.legacy);
    auto db = open_database(path);
    // error() may be read only when there is no value, so a successful open has to end the test
    // here.
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text(), c.context) << db.error().source_text();
    // A refused statement says nothing about the state of the file, so it must not be reported as
    // damage.
    EXPECT_FALSE(db.error().is_db_corrupt());
    sqlite3* raw = nullptr;
    // Reads the file through plain SQLite, because open_database would start the upgrade again and
    // fail the same way.
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &raw), SQLITE_OK);
    Connection probe(raw, Backing::file);
    // The number moves only with a finished upgrade. Had it been raised to 27 here, the next open
    // would take the half-old file for a current one and skip the steps it still needs.
    EXPECT_EQ(integer_of(probe, "PRAGMA user_version"), 4);
  }
}

TEST(StoreMigration, NewMemoryDatabaseAddsOnlyTheTwoLateColumns) {
  Connection db = must(open_memory_database());
  const auto columns = columns_of(db, "user_settings");
  ASSERT_GE(columns.size(), 2u);
  // The schema itself ends user_settings with updated_at, so these two are added afterwards, in
  // this order, even to a database that starts empty.
  EXPECT_EQ(columns[columns.size() - 2], "ui_state");
  EXPECT_EQ(columns.back(), "autotracking_action");
  // The data steps also meet an empty table here and must not make an account.
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM local_users"), 0);
}

}  // namespace
}  // namespace th::store
