// Opening, the schema of a fresh file, connection settings and query_one_integer.
#include "store/database.hpp"

#include <gtest/gtest.h>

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
using testing::TableColumns;
using testing::TempDir;

// Tests the SQLite layer from opening a database up to statements, the statement cache and
// transactions. Tests that depend on a real file, such as the write-ahead log or a second
// connection, open one in a TempDir; most others use a memory database, which gets the same
// schema. This helper is shared by the fresh-file and the memory test and compares tables,
// columns, indexes and the schema number with kCurrentTables and the values below. Table and index
// names are compared as whole sets, so an extra one fails just as a missing one does.
void expect_current_schema(Connection& db) {
  std::set<std::string> expected_tables;
  for (const TableColumns& table : kCurrentTables) {
    SCOPED_TRACE(table.table);
    expected_tables.insert(table.table);
    EXPECT_EQ(columns_of(db, table.table), table.columns);
  }
  // sqlite_sequence belongs to SQLite (AUTOINCREMENT), not to the schema.
  std::set<std::string> tables = names_of(db, "table");
  tables.erase("sqlite_sequence");
  EXPECT_EQ(tables, expected_tables);
  EXPECT_EQ(names_of(db, "index"), (std::set<std::string>{"idx_time_entries_user_start", "idx_time_entries_running",
                                                          "idx_projects_user", "idx_sync_queue_user"}));
  // The same 27 is expected again in the query_one_integer table and in the shared connection
  // test, so a new schema number has to be changed in all three places.
  EXPECT_EQ(integer_of(db, "PRAGMA user_version"), 27);
}

TEST(StoreOpenDatabase, FreshFileGetsTheFullSchemaAndSettings) {
  TempDir dir;
  const auto path = dir / "tallyhour.db";
  Connection db = must(open_database(path));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(db.is_memory());
  expect_current_schema(db);
  // Milliseconds: a connection waits up to 10 seconds for a lock before it reports busy.
  EXPECT_EQ(integer_of(db, "PRAGMA busy_timeout"), 10000);
  EXPECT_EQ(integer_of(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(integer_of(db, "PRAGMA synchronous"), 1);  // NORMAL
  auto mode = query_first(db, "PRAGMA journal_mode", read_text0);
  // Two layers are checked: the outer one says whether the query ran, the inner one whether there
  // was a row.
  ASSERT_TRUE(mode && *mode);
  EXPECT_EQ(**mode, "wal");
  // A fresh file holds no rows anywhere.
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM local_users"), 0);
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM user_settings"), 0);
}

TEST(StoreOpenDatabase, IndexesCoverTheirColumns) {
  Connection db = must(open_memory_database());
  struct Case {
    const char* index;
    // The order counts. An index on user_id and then start_time serves a range of starts for one
    // user, which the reverse order would not do as well.
    std::vector<std::string> columns;
  } cases[] = {
      {"idx_time_entries_user_start", {"user_id", "start_time"}},
      {"idx_time_entries_running", {"user_id"}},
      {"idx_projects_user", {"user_id"}},
      {"idx_sync_queue_user", {"user_id", "id"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    auto columns =
        query_rows(db, std::string("PRAGMA index_info(") + c.index + ")", [](const Statement& s) { return s.text(2); });
    ASSERT_TRUE(columns) << columns.error().text();
    EXPECT_EQ(*columns, c.columns);
  }
}

TEST(StoreOpenDatabase, MemoryDatabaseHasTheSchemaAndKeepsItsJournal) {
  Connection db = must(open_memory_database());
  EXPECT_TRUE(db.is_memory());
  expect_current_schema(db);
  auto mode = query_first(db, "PRAGMA journal_mode", read_text0);
  ASSERT_TRUE(mode && *mode);
  // A memory database cannot use a write-ahead log, so its journal mode stays "memory" and opening
  // must not fail over that.
  EXPECT_EQ(**mode, "memory");
}

TEST(StoreOpenDatabase, MissingFolderFailsWithTheOpeningContext) {
  TempDir dir;
  // SQLite creates a missing database file but not a missing folder.
  const auto path = dir / "no-such-folder" / "tallyhour.db";
  auto db = open_database(path);
  ASSERT_FALSE(db);
  // text() holds just the outer context with the path; SQLite's own message is kept apart in
  // source_text().
  EXPECT_EQ(db.error().text(), "opening database " + path.string());
  EXPECT_EQ(db.error().source(), ErrorSource::sqlite);
  EXPECT_EQ(db.error().source_text(), "unable to open database file");
}

TEST(StoreOpenDatabase, SecondConnectionToAnOpenFileWorksBesideTheFirst) {
  TempDir dir;
  const auto path = dir / "tallyhour.db";
  Connection shared = must(open_database(path));
  Connection worker = must(open_database(path));
  // No transaction is open, so the insert commits at once and the worker's next read must see it.
  must_run(shared, "INSERT INTO local_users (id, email) VALUES ('u1', 'a@example.com')");
  EXPECT_EQ(integer_of(worker, "SELECT COUNT(*) FROM local_users"), 1);
}

TEST(StoreOpenDatabase, TaskOfSpacesIsRefusedButTabsAreNot) {
  Connection db = must(open_memory_database());
  const std::string insert =
      "INSERT INTO time_entries (id, user_id, task, start_time, updated_at) VALUES (?1, 'u', ?2, 't', 't')";
  auto spaces = execute(db, insert, "e1", "   ");
  ASSERT_FALSE(spaces);
  // The refusal comes from a CHECK in the schema, so it holds for any code that writes the table.
  // It catches three spaces, but two tabs get past it, and the test pins both results.
  EXPECT_EQ(spaces.error().sqlite_code(), SQLITE_CONSTRAINT_CHECK);
  auto tabs = execute(db, insert, "e2", "\t\t");
  ASSERT_TRUE(tabs) << tabs.error().text();
  EXPECT_EQ(*tabs, 1);
}

TEST(StoreQueryOneInteger, ReadsOneIntegerOrSaysWhyNot) {
  Connection db = must(open_memory_database());
  struct Case {
    const char* name;
    const char* sql;
    // Set when the query must succeed, empty when it must fail. The rows with a value carry a null
    // error_prefix, which is never read for them. The "negative" row reaches the smallest 64-bit
    // integer as -9223372036854775807 - 1, so the full range has to come through unchanged.
    std::optional<std::int64_t> value;
    const char* error_prefix;
  } cases[] = {
      {"user version", "PRAGMA user_version", 27, nullptr},
      {"count", "SELECT COUNT(*) FROM local_users", 0, nullptr},
      {"negative", "SELECT -9223372036854775807 - 1", INT64_MIN, nullptr},
      {"first row only", "SELECT 7 UNION ALL SELECT 8", 7, nullptr},
      // invalid
      {"parameter", "SELECT ?1", std::nullopt, "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"no rows", "SELECT 1 WHERE 0", std::nullopt, "Query returned no rows"},
      {"text value", "SELECT 'x'", std::nullopt, "Invalid column type Text at index 0"},
      {"real value", "SELECT 1.5", std::nullopt, "Invalid column type Real at index 0"},
      {"null value", "SELECT NULL", std::nullopt, "Invalid column type Null at index 0"},
      {"bad sql", "SELECT nope", std::nullopt, "no such column: nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = query_one_integer(db, c.sql);
    if (c.value) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result);
      // rfind with position 0 can match just at the start, so this is a "starts with" test: the
      // message may go on after the prefix. The full text is printed when it does not match.
      EXPECT_EQ(result.error().text().rfind(c.error_prefix, 0), 0u) << result.error().text();
    }
  }
}

TEST(StoreContextHelpers, WrapFailuresAndPassSuccesses) {
  // The same failure goes through each helper in turn, so a helper must leave its argument usable
  // for the next.
  Status failed = fail(Error::message("inner"));
  EXPECT_EQ(ctx_adding_column(failed, "tags", "archived").error().text(), "adding tags.archived");
  EXPECT_EQ(ctx_dropping_column(failed, "local_users", "phone").error().text(), "dropping local_users.phone");
  EXPECT_EQ(ctx_opening_database(failed, "/d/tallyhour.db").error().text(), "opening database /d/tallyhour.db");
  EXPECT_EQ(ctx_snapshotting(failed, "/d/b.db").error().text(), "snapshotting database to /d/b.db");
  // The wrapped error becomes the source, so the first cause stays readable under the new context.
  EXPECT_EQ(ctx_adding_column(failed, "tags", "archived").error().source_text(), "inner");
  // The helpers also take results that carry a value, here an int, and pass a success on.
  EXPECT_TRUE(ctx_adding_column(Result<int>(5), "t", "c").has_value());
}

TEST(StoreSharedConnection, AFailureInsideTheLockPoisonsIt) {
  SharedConnection shared(must(open_memory_database()));
  {
    auto guard = shared.lock();
    EXPECT_FALSE(guard.poisoned());
    EXPECT_EQ(integer_of(*guard, "PRAGMA user_version"), 27);
  }
  // The guard above was released in the normal way, which must leave the connection unpoisoned.
  EXPECT_FALSE(shared.poisoned());
  try {
    // The guard is destroyed while the exception unwinds the block; that is what sets the poisoned
    // mark.
    auto guard = shared.lock();
    throw std::runtime_error("command failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(shared.poisoned());
  // A poisoned connection can still be locked. The guard reports the state and leaves the decision
  // to its user.
  EXPECT_TRUE(shared.lock().poisoned());
}

TEST(StoreStatement, BindsEachKindAndReadsItBack) {
  Connection db = must(open_memory_database());
  auto row = query_first(
      db, "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8",
      [](const Statement& s) -> Result<std::string> {
        // Joins the eight columns with bars so that one comparison covers them. The boolean reads
        // back as 1, and 2.5 has an exact binary form, so == is sound. The empty text shows as
        // nothing between two bars, unlike the NULL from nullptr after it. TH_TRY returns early on
        // a failed read, which is why the lambda names a Result as its return type.
        std::string out = TH_TRY(s.text(0)) + "|" + std::to_string(TH_TRY(s.integer(1))) + "|" +
                          std::to_string(TH_TRY(s.integer(2))) + "|" + (TH_TRY(s.optional_text(3)) ? "set" : "null") +
                          "|" + (TH_TRY(s.optional_number(4)).value_or(-1) == 2.5 ? "2.5" : "?") + "|" +
                          (TH_TRY(s.optional_text(5)).value_or("none")) + "|" + TH_TRY(s.text(6)) + "|" +
                          (TH_TRY(s.optional_integer(7)) ? "set" : "null");
        return out;
      },
      std::string("text"), true, std::int64_t{42}, std::optional<std::string>{}, 2.5, std::optional<std::string>("o"),
      "", nullptr);
  ASSERT_TRUE(row) << row.error().text();
  ASSERT_TRUE(*row);
  EXPECT_EQ(**row, "text|1|42|null|2.5|o||null");
}

// The raw row binder: parameters after the offset in order, an empty value
// left NULL, an empty view bound as the empty text, and the first failure
// (a parameter past the statement's last) reported by finish().
TEST(StoreStatement, RowBinderBindsAfterItsOffsetAndKeepsTheFirstFailure) {
  Connection db = must(open_memory_database());
  auto prepared = Statement::prepare(db, "SELECT ?1, ?2, ?3, ?4, ?5, ?6");
  ASSERT_TRUE(prepared);
  Statement& statement = *prepared;
  const std::string kept = "kept";
  // With offset 1 the first value goes to ?2 and the five calls fill ?2 to ?6. ?1 is never bound
  // and so reads as NULL. Columns count from 0, so column n shows parameter n+1.
  RowBinder row = bind_row(statement, 1);
  row.text(kept);
  row.text(std::nullopt);
  // A default string_view has a null data pointer, which sqlite3_bind_text would store as NULL.
  // Column 3 must nevertheless read as the empty text, distinct from the nullopt before it.
  row.text(std::string_view());
  row.integer(7);
  row.number(std::nullopt);
  ASSERT_TRUE(row.finish());
  ASSERT_TRUE(*statement.step());
  EXPECT_TRUE(statement.is_null(0));
  EXPECT_EQ(*statement.text(1), "kept");
  EXPECT_TRUE(statement.is_null(2));
  EXPECT_EQ(*statement.text(3), "");
  EXPECT_EQ(*statement.integer(4), 7);
  EXPECT_TRUE(statement.is_null(5));

  auto short_one = Statement::prepare(db, "SELECT ?1");
  ASSERT_TRUE(short_one);
  // The statement has one parameter: the integer fits ?1, the number falls on ?2, which does not
  // exist. The binding calls are not checked one by one; finish() has to report the range error
  // even though another call came after it.
  RowBinder past = bind_row(*short_one, 0);
  past.integer(1);
  past.number(2.5);
  past.text("never bound");
  auto finished = past.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().sqlite_code(), SQLITE_RANGE);
}

TEST(StoreStatement, InvalidUtf8TextIsAColumnTypeError) {
  Connection db = must(open_memory_database());
  // c3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte. SQLite casts the blob to
  // text without checking it, so the fault has to be found when the column is read.
  auto row = query_first(db, "SELECT CAST(x'c328' AS TEXT)", read_text0);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().sqlite_code(), SQLITE_MISMATCH);
}

TEST(StoreStatementCache, IdleStatementsHoldNoSnapshotAndSurviveSchemaChanges) {
  TempDir dir;
  const auto path = dir / "tallyhour.db";
  Connection reader = must(open_database(path));
  Connection writer = must(open_database(path));
  must_run(writer, "INSERT INTO local_users (id, email) VALUES ('u1', 'a')");
  const std::string sql = "SELECT email FROM local_users WHERE id = ?1";
  auto first = query_first(reader, sql, read_text0, "u1");
  ASSERT_TRUE(first && *first);
  // A statement left un-reset would pin the reader's snapshot and keep the
  // log from being truncated.
  must_run(writer, "INSERT INTO local_users (id, email) VALUES ('u2', 'b')");
  // The first column of the checkpoint's row is its busy flag. TRUNCATE needs every reader to be
  // off the log, so a 0 shows that the reader's cached statement holds nothing open.
  auto checkpoint = query_first(writer, "PRAGMA wal_checkpoint(TRUNCATE)", read_integer0);
  ASSERT_TRUE(checkpoint && *checkpoint);
  EXPECT_EQ(**checkpoint, 0);  // not busy
  // The same SQL text with another value: it must find the row written since the first read, and
  // must not keep the earlier "u1" binding.
  auto second = query_first(reader, sql, read_text0, "u2");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, "b");
  // A schema change makes statements prepared before it stale, so the reader's next use of this
  // SQL must prepare it anew without the caller noticing.
  must_run(writer, "ALTER TABLE local_users ADD COLUMN extra TEXT");
  auto after_change = query_first(reader, sql, read_text0, "u1");
  ASSERT_TRUE(after_change) << after_change.error().text();
  EXPECT_EQ(*after_change, "a");
}

TEST(StoreTransaction, DroppedWithoutCommitRollsBack) {
  Connection db = must(open_memory_database());
  {
    // begin() takes the connection, and must_run below works on that same connection, so the
    // insert falls inside the transaction. Leaving the block without commit() undoes it.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    must_run(db, "INSERT INTO local_users (id, email) VALUES ('u1', 'a')");
  }
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM local_users"), 0);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    must_run(db, "INSERT INTO local_users (id, email) VALUES ('u1', 'a')");
    // After the commit the object is still destroyed at the end of the block, and that must not
    // roll anything back. The id 'u1' can be inserted again because the first insert is gone.
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM local_users"), 1);
}

}  // namespace
}  // namespace th::store
