// The server schema on a real file, the meta values and the revision counter.
#include <gtest/gtest.h>

#include "server/tests/server_fixture.hpp"

namespace th::server {
namespace {

using testing::TempFolder;

// Checks the server's database layer against a real SQLite file in a temporary folder. Calling
// open() checks the file at one fixed path and then applies the server schema, so a second call in
// a test stands for a server restart and finds what the earlier connection stored. Several tests
// write meta rows or undo a piece of the schema between two opens, then look at what the second
// one made of it. The last two tests do without this class: one covers the signed decimal parser,
// the other uses the shared server fixture to check the stamps of server-side changes.
class ServerDatabase : public ::testing::Test {
 protected:
  store::Connection open() {
    auto connection = store::check_integrity(folder_.path() / "tallyhour-server.db");
    EXPECT_TRUE(connection) << connection.error().text();
    auto applied = apply_server_schema(*connection);
    EXPECT_TRUE(applied) << applied.error().text();
    return std::move(*connection);
  }
  // Every table, index and column of the file plus the meta rows, as one text.
  static std::string shape(sqlite3* db) {
    std::string text;
    // SQLite keeps a NULL sql for the indexes it creates itself, and joining NULL with || makes
    // the whole text NULL, hence the COALESCE. The ORDER BY makes two texts comparable with ==,
    // whatever order the objects were created in.
    auto objects = store::Statement::prepare(
        db, "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
    while (*objects->step()) text += *objects->optional_text(0).value_or(std::nullopt) + "\n";
    auto meta = store::Statement::prepare(db, "SELECT key || '=' || value FROM server_meta ORDER BY key");
    while (*meta->step()) text += *meta->optional_text(0).value_or(std::nullopt) + "\n";
    return text;
  }
  static bool has_column(sqlite3* db, const std::string& table, const std::string& column) {
    auto statement = store::Statement::prepare(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    if (!statement->bind(table, column)) return false;
    return *statement->step();
  }

  TempFolder folder_;
};

TEST_F(ServerDatabase, NewFileGetsEverything) {
  store::Connection db = open();
  auto version = store::query_one_integer(db, "PRAGMA user_version");
  EXPECT_EQ(*version, 27);
  for (const char* table : kSyncedTables) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(has_column(db.handle(), table, "revision"));
    EXPECT_TRUE(has_column(db.handle(), table, "server_updated_at"));
  }
  std::string text = shape(db.handle());
  // Names are searched together with their type, as shape() writes them. The newline after the
  // meta values keeps "schema=1" from also matching a value such as 12.
  for (const char* name : {"table server_meta", "table server_tokens", "table notifications", "table workspace_invites",
                           "table workspace_member_visibility", "table server_runs", "index idx_server_tokens_user",
                           "index idx_notifications_user", "index idx_clients_revision", "index idx_projects_revision",
                           "index idx_tags_revision", "index idx_time_entries_revision",
                           "index idx_user_settings_revision", "revision=0\n", "schema=1\n"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(text.find(name), std::string::npos);
  }
}

TEST_F(ServerDatabase, RestartChangesNothingAndKeepsMeta) {
  std::string before;
  {
    store::Connection db = open();
    // Neither value is what a new file gets (schema 1, revision 0), so a restart that wrote the
    // defaults again would change the compared text.
    ASSERT_TRUE(set_meta(db, "schema", "7"));
    ASSERT_TRUE(set_meta(db, "revision", "41"));
    before = shape(db.handle());
  }
  store::Connection db = open();
  EXPECT_EQ(shape(db.handle()), before);
  EXPECT_EQ(get_meta(db, "schema"), "7");
}

// The file's id is made once and kept; each start is a run that knows the
// counter it began with, and an earlier run is answered with the change
// number the run after it began at: all it handed out that the file holds.
TEST_F(ServerDatabase, RunsTellHowMuchOfAnEarlierRunTheFileStillHolds) {
  store::Connection db = open();
  const std::optional<std::string> id = get_meta(db, "database_id");
  ASSERT_TRUE(id && id->size() == 36) << id.value_or("none");
  // The counter of a new file is 0, so the first run begins there. It reaches 12 before the second
  // run begins, and 12 is therefore the answer for the first run later on.
  const std::string first = *begin_server_run(db, "2025-01-01T00:00:00+00:00");
  ASSERT_TRUE(set_meta(db, "revision", "12"));
  // The new connection is opened before the assignment lets go of the old one, so for a moment
  // both are open on the file.
  db = open();
  EXPECT_EQ(get_meta(db, "database_id"), id) << "a reopen keeps the id";
  const std::string second = *begin_server_run(db, "2025-01-02T00:00:00+00:00");
  ASSERT_TRUE(set_meta(db, "revision", "20"));
  EXPECT_NE(first, second);

  struct Case {
    const char* name;
    std::optional<std::string> since_run;
    std::optional<std::int64_t> kept;
  } cases[] = {
      {"no run named", std::nullopt, std::nullopt},
      {"the current run: everything", second, 20},
      {"the run before: up to where the current one began", first, 12},
      {"a run the file never had", "another-run", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto origin = read_server_origin(db, c.since_run);
    ASSERT_TRUE(origin) << origin.error().text();
    EXPECT_EQ(origin->database_id, *id);
    EXPECT_EQ(origin->run, second);
    EXPECT_EQ(origin->revision, 20);
    EXPECT_EQ(origin->kept_revision, c.kept);
  }
}

TEST_F(ServerDatabase, AddsOnlyTheMissingSyncColumn) {
  {
    store::Connection db = open();
    // A file from before server_updated_at: rebuild clients without it.
    ASSERT_TRUE(store::execute_batch(
        db.handle(), "DROP INDEX idx_clients_revision; ALTER TABLE clients DROP COLUMN server_updated_at"));
    // Without this check a drop that had no effect would let the test pass, though the second
    // open() had added nothing.
    ASSERT_FALSE(has_column(db.handle(), "clients", "server_updated_at"));
  }
  store::Connection db = open();
  EXPECT_TRUE(has_column(db.handle(), "clients", "server_updated_at"));
  EXPECT_TRUE(has_column(db.handle(), "clients", "revision"));
}

// A file from before deletes cleared an entry's texts: its deleted entries
// are cleared once, at the next start; live ones, and what is deleted after,
// are the push's to decide.
TEST_F(ServerDatabase, EntriesDeletedBeforeKeepNoTextsAfterTheNextStart) {
  const std::string rows =
      "INSERT INTO time_entries (id, user_id, task, description, fix_requested, fix_request_text, start_time, "
      "updated_at, deleted_at) VALUES ('gone', 'u1', 'Task', 'Notes', 1, 'Ask', '2025-01-01T09:00:00Z', "
      "'2025-01-02T00:00:00Z', '2025-01-02T00:00:00Z'), ('live', 'u1', 'Task', 'Notes', 1, 'Ask', "
      "'2025-01-01T09:00:00Z', '2025-01-02T00:00:00Z', NULL)";
  auto texts = [](store::Connection& db) {
    // COALESCE shows NULL and an empty text alike, so the test accepts either as a cleared field.
    return *store::query_rows(
        db,
        "SELECT id || '|' || task || '|' || COALESCE(description, '') || '|' || COALESCE(fix_request_text, '') "
        "FROM time_entries ORDER BY id",
        [](const store::Statement& row) { return row.text(0); });
  };
  {
    store::Connection db = open();
    // The first open() already left its mark that the clearing was done. Removing that meta row
    // makes the file look older, so the next open() clears 'gone' down to "gone|Task||" and leaves
    // 'live' alone.
    ASSERT_TRUE(store::execute_batch(db, "DELETE FROM server_meta WHERE key = 'deleted_entry_texts'; " + rows));
  }
  store::Connection db = open();
  EXPECT_EQ(texts(db), (std::vector<std::string>{"gone|Task||", "live|Task|Notes|Ask"}));
  // The mark is back by now, so a text put on the deleted entry must survive the third open().
  ASSERT_TRUE(store::execute_batch(db, "UPDATE time_entries SET description = 'Kept' WHERE id = 'gone'"));
  db = open();
  EXPECT_EQ(texts(db).front(), "gone|Task|Kept|") << "once only";
}

TEST_F(ServerDatabase, NextRevisionCountsInsideTheTransaction) {
  store::Connection db = open();
  struct Case {
    const char* stored;
    std::int64_t next;
  } cases[] = {{"41", 42}, {"abc", 1}, {"12xy", 13}, {"", 1}, {"-3", -2}};
  // The stored text counts by its leading integer, or as 0 if it has none: "12xy" reads as 12 and
  // gives 13, "abc" and the empty text give 1, and "-3" gives -2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(set_meta(db, "revision", c.stored));
    {
      // The transaction is never committed, so leaving the block undoes the new count. The check
      // after the block expects the exact stored text again, "12xy" and not a tidied 12.
      auto transaction = store::Transaction::begin_write(db);
      ASSERT_TRUE(transaction);
      auto next = next_revision(db);
      ASSERT_TRUE(next) << next.error().text();
      EXPECT_EQ(*next, c.next);
      EXPECT_EQ(get_meta(db, "revision"), std::to_string(c.next));
    }  // rolled back
    EXPECT_EQ(get_meta(db, "revision"), c.stored);
  }
  // A missing row is an error, unlike an unreadable value: the count does not quietly start again
  // from 1.
  ASSERT_TRUE(store::execute_batch(db, "DELETE FROM server_meta WHERE key = 'revision'"));
  EXPECT_FALSE(next_revision(db).has_value());
}

TEST(SignedDecimal, Table) {
  // The whole text has to be a number, so a lone sign, a trailing space or an exponent gives no
  // value. Both ends of the 64-bit range are accepted, and one past the upper end is refused
  // instead of wrapping round.
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {{"0", 0},
               {"+5", 5},
               {"-5", -5},
               {"9223372036854775807", INT64_MAX},
               {"-9223372036854775808", INT64_MIN},
               {"9223372036854775808", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"1 ", std::nullopt},
               {"1e3", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_signed_decimal(c.text), c.value);
  }
}

}  // namespace
}  // namespace th::server

namespace th::server {
namespace {

using ServerStamps = testing::ServerFixture;

// A change the server makes to a stored row: its clock, but never before the
// row's stamp plus a millisecond, however far the clock lags.
TEST_F(ServerStamps, AChangeTheServerMakesIsStampedPastTheStoredStamp) {
  // The fixture's clock reads 2024-03-31T01:00:00+00:00.
  struct Case {
    const char* name;
    std::optional<std::string_view> stored;
    const char* stamp;
  } cases[] = {
      {"no stored stamp: now", std::nullopt, "2024-03-31T01:00:00+00:00"},
      {"stored before the clock: now", "2024-03-31T00:59:59+00:00", "2024-03-31T01:00:00+00:00"},
      {"stored at the clock's instant: a millisecond on", "2024-03-31T01:00:00+00:00", "2024-03-31T01:00:00.001+00:00"},
      {"stored an hour ahead of the clock", "2024-03-31T02:00:00.5+00:00", "2024-03-31T02:00:00.501+00:00"},
      {"stored in another offset", "2024-03-31T04:00:00+02:00", "2024-03-31T02:00:00.001+00:00"},
      {"a stored text that is no time: now", "yesterday", "2024-03-31T01:00:00+00:00"},
  };
  // The later of the clock and the stored instant plus a millisecond wins. For 04:00:00+02:00 the
  // instant is 02:00:00 UTC, an hour past the clock, so the stamp is 02:00:00.001+00:00. For
  // 00:59:59 the sum is 00:59:59.001, still behind the clock, so the clock is used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state_->change_stamp(c.stored), c.stamp);
  }
}

}  // namespace
}  // namespace th::server
