// What comes in by a restore or a takeover alike: the program's data, never a file's code; a cell the program
// never writes refused by name; every value it once wrote taken as it is.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands/tests/backup_fixture.hpp"
#include "exchange/tests/zip_fixtures.hpp"
#include "store/entry_lists.hpp"

namespace th::exchange::testing {
namespace {

// The names of every schema object of a store, in order: what a file may carry besides rows.
std::string schema_objects(sqlite3* db) {
  std::string out;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT type || ' ' || name FROM sqlite_master ORDER BY type, name", -1, &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW)
    out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(list, 0))) + "\n";
  sqlite3_finalize(list);
  return out;
}

// Archives and folders whose database carries code or lacks a table, through
// the real restore and the real takeover into a fresh data folder each: each
// is refused with its cause, or taken without the foreign object, and then
// the store works and holds what it should.
TEST_F(Takeover, WhatComesInIsTheProgramsDataNeverItsCode) {
  const std::string own_schema = [] {
    DataFolder empty;
    auto db = empty.open(empty.dir).db.lock();
    return schema_objects(db->handle());
  }();
  // The settings every incoming config.json below carries besides its faults.
  const std::string identity = R"("client_id": "device-of-the-archive", "server_url": "http://archive.example")";
  using Check = std::function<void(const records::Config&)>;
  struct Case {
    const char* name;
    std::string tweak_sql;  // run on a copy of this store before it goes in
    std::size_t entries;    // entries of kUser afterwards, before the new timer
    std::string config{};   // the incoming config.json; none when empty
    Check check{};          // on the configuration read back afterwards
  } cases[] = {
      // Code of the file's own: it never reaches the live store.
      {"a trigger that wipes the entries on the next insert",
       "CREATE TRIGGER wipe AFTER INSERT ON time_entries BEGIN DELETE FROM time_entries WHERE id <> NEW.id; END", 2},
      {"a view, a table and an index of its own",
       "CREATE VIEW everything AS SELECT * FROM time_entries; CREATE TABLE notes (text TEXT); "
       "INSERT INTO notes VALUES ('x'); CREATE INDEX by_task ON time_entries(task)",
       2},
      {"a trigger on another of the program's tables",
       "CREATE TRIGGER spread AFTER UPDATE ON local_users BEGIN UPDATE time_entries SET task = 'gone'; END", 2},
      {"a column of its own", "ALTER TABLE time_entries ADD COLUMN secret TEXT DEFAULT 'x'", 2},
      {"an older version's store, with a retired column",
       "ALTER TABLE local_users ADD COLUMN phone TEXT; PRAGMA user_version = 20", 2},
      {"a large store with deep trees, long texts and free pages",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
       "INSERT INTO time_entries (id, user_id, task, description, start_time, updated_at) "
       "SELECT 'bulk-' || i, 'user-b', 'Bulk', hex(randomblob(300 + i % 5000)), '2024-01-01T00:00:00Z', "
       "'2024-01-01T00:00:00Z' FROM n; DELETE FROM time_entries WHERE id LIKE 'bulk-%' AND rowid % 3 = 0",
       2},
      // A table the program needs is missing: it is made, empty.
      {"no tag links", "DROP TABLE time_entry_tags", 2},
      {"no settings and no workspaces", "DROP TABLE user_settings; DROP TABLE workspaces", 2},
      // A config.json with a mistyped field: that field keeps this device's value, every other is taken.
      {"export columns given as a text", "", 2,
       "{" + identity + R"(, "export_columns": "user", "language": "en", "theme": "dark"})",
       [](const records::Config& config) {
         EXPECT_EQ(config.export_columns, (std::vector<std::string>{"user", "task"}));
         EXPECT_EQ(config.language, "en");
         EXPECT_EQ(config.theme, "dark");
       }},
      {"a negative sync interval", "", 2, "{" + identity + R"(, "sync_interval_sec": -5, "language": "en"})",
       [](const records::Config& config) {
         EXPECT_EQ(config.sync_interval_sec, 30u);
         EXPECT_EQ(config.language, "en");
       }},
      {"the sync interval as a text", "", 2,
       "{" + identity + R"(, "sync_interval_sec": "15", "notify_long_timer_min": 60})",
       [](const records::Config& config) {
         EXPECT_EQ(config.sync_interval_sec, 30u);
         EXPECT_EQ(config.notify_long_timer_min, 60u);
       }},
      {"a number past a double's range", "", 2,
       "{" + identity + R"(, "sync_interval_sec": 1e400, "notify_long_timer_min": 60, "language": "en"})",
       [](const records::Config& config) {
         EXPECT_EQ(config.sync_interval_sec, 30u);
         EXPECT_EQ(config.notify_long_timer_min, 60u);
         EXPECT_EQ(config.language, "en");
       }},
      {"no language", "", 2, "{" + identity + R"(, "language": null, "theme": "dark", "first_run_at": 7})",
       [](const records::Config& config) {
         EXPECT_EQ(config.language, "ru");
         EXPECT_EQ(config.theme, "dark");
         EXPECT_EQ(config.first_run_at, "2025-01-01T00:00:00+00:00");
       }},
  };
  for (const Case& c : cases) {
    for (const bool takeover : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (takeover ? " (takeover)" : " (restore)"));
      const std::string incoming = tweaked_copy(c.tweak_sql);
      DataFolder target;
      state::AppState& into = target.open(target.dir);
      records::Config device = records::default_config();
      device.client_id = "device-here";
      device.server_url = "http://here.example";
      device.sync_interval_sec = 30;
      device.export_columns = {"user", "task"};
      device.first_run_at = "2025-01-01T00:00:00+00:00";
      ASSERT_TRUE(state::write_config(into.paths(), device));
      *into.config.lock() = device;
      if (takeover) {
        auto taken = take_over(into, target.dir, incoming, c.config);
        ASSERT_TRUE(taken) << taken.error().text();
      } else {
        const fs::path archive = target.dir / "incoming.zip";
        std::vector<ZipPart> parts = {{"tallyhour.db", incoming}};
        if (!c.config.empty()) parts.push_back({"config.json", c.config});
        write_zip(archive, parts);
        auto restored = call("restore_database", path_args(archive), &into);
        ASSERT_TRUE(restored) << restored.error().text();
      }
      {
        auto db = into.db.lock();
        EXPECT_EQ(schema_objects(db->handle()), own_schema);
      }
      // What the next start reads: a valid file, this device's id and server
      // kept by a restore, the other installation's taken over.
      Result<records::Config> config = state::load_config(into.paths());
      ASSERT_TRUE(config) << config.error().text();
      if (c.check) {
        c.check(*config);
        EXPECT_EQ(config->client_id, takeover ? "device-of-the-archive" : "device-here");
        EXPECT_EQ(config->server_url, takeover ? "http://archive.example" : "http://here.example");
      } else {
        EXPECT_EQ(*config, device);
      }
      json::Value list = json::Value::object();
      list["userId"] = kUser;
      list["from"] = "2025-03-01T00:00:00Z";
      list["to"] = "2025-04-01T00:00:00Z";
      auto listed = call("list_time_entries", list, &into);
      ASSERT_TRUE(listed) << listed.error().text();
      EXPECT_EQ(listed->size(), c.entries);
      json::Value timer = json::Value::object();
      timer["userId"] = kUser;
      timer["task"] = "After the restore";
      timer["tagIds"] = json::Value::array();
      auto started = call("start_timer", timer, &into);
      ASSERT_TRUE(started) << started.error().text();
      auto db = into.db.lock();
      EXPECT_EQ(store::query_one_integer(*db, "SELECT COUNT(*) FROM time_entries WHERE user_id = 'user-a'").value(),
                static_cast<std::int64_t>(c.entries) + 1);
      EXPECT_EQ(store::query_one_integer(*db, "SELECT COUNT(*) FROM time_entries WHERE task = 'gone'").value(), 0);
    }
  }
}

// One cell the program could never have stored, in a copy of this store brought in by
// the real restore and the real takeover: refused as a damaged database
// naming the table, the column and the row, the current data kept and its
// list still read. Before, such a row came in, and a flag of 'yes' left the
// whole list unreadable.
TEST_F(Takeover, ACellTheProgramNeverWritesIsRefusedNamingTableColumnAndRow) {
  struct Case {
    const char* name;
    std::string tweak_sql;  // run on a copy of this store before it goes in
    std::string table;
    std::string column;
    std::string row;
  } cases[] = {
      {"a flag of 'yes'", "UPDATE time_entries SET is_billable = 'yes' WHERE id = 'entry-1'", "time_entries",
       "is_billable", "entry-1"},
      {"a flag of 2", "UPDATE projects SET archived = 2", "projects", "archived", "project-1"},
      {"bytes for the start", "UPDATE time_entries SET start_time = X'0102' WHERE id = 'entry-2'", "time_entries",
       "start_time", "entry-2"},
      {"bytes for an entry's id", "UPDATE time_entries SET id = X'0102' WHERE id = 'entry-2'", "time_entries", "id",
       "2"},
      {"a rate that is a word", "UPDATE time_entries SET billable_rate = 'ten' WHERE id = 'entry-1'", "time_entries",
       "billable_rate", "entry-1"},
      {"a description that is not UTF-8",
       "UPDATE time_entries SET description = CAST(X'41C328' AS TEXT) WHERE id = 'entry-2'", "time_entries",
       "description", "entry-2"},
      {"an empty id", "UPDATE clients SET id = ''", "clients", "id", "1"},
  };
  for (const Case& c : cases) {
    for (const bool takeover : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (takeover ? " (takeover)" : " (restore)"));
      const std::string incoming = tweaked_copy(c.tweak_sql);
      DataFolder target;
      state::AppState& into = target.open(target.dir);
      ASSERT_TRUE(call(
          "create_client",
          [] {
            json::Value args = json::Value::object();
            args["userId"] = kUser;
            args["name"] = "Kept";
            return args;
          }(),
          &into));
      const std::string before = [&] {
        auto db = into.db.lock();
        return rows_of(db->handle());
      }();
      Result<json::Value> answered = fail_message("not run");
      std::string expected;
      if (takeover) {
        auto taken = take_over(into, target.dir, incoming);
        if (!taken) answered = fail(taken.error());
        expected =
            state::tr_args("error.takeover_damaged_cell", {{"path", c.table + "." + c.column}, {"value", c.row}});
      } else {
        const fs::path archive = target.dir / "incoming.zip";
        write_zip(archive, {{"tallyhour.db", incoming}});
        answered = call("restore_database", path_args(archive), &into);
        expected = state::tr_args("error.backup_damaged_cell", {{"path", c.table + "." + c.column}, {"value", c.row}});
      }
      ASSERT_FALSE(answered) << "taken in";
      EXPECT_EQ(answered.error().text(), expected);
      {
        auto db = into.db.lock();
        EXPECT_EQ(rows_of(db->handle()), before);
      }
      json::Value list = json::Value::object();
      list["userId"] = kUser;
      list["from"] = "2025-03-01T00:00:00Z";
      list["to"] = "2025-04-01T00:00:00Z";
      EXPECT_TRUE(call("list_time_entries", list, &into));
    }
  }
}

// Every value the program once wrote, or let a person write, in a copy of
// this store brought in by the real restore and the real takeover: taken as
// it is, so one entry never makes a backup useless. Only a gap the entry's
// reader cannot read past is filled in, with the column's default, and the
// restore's answer counts it.
TEST_F(Takeover, EveryValueTheProgramOnceWroteComesInAndOnlyAGapIsFilled) {
  struct Case {
    const char* name;
    std::string tweak_sql;  // run on a copy of this store before it goes in
    std::string column;     // of entry-2, afterwards
    std::string stored;
    std::int64_t repaired;
  } cases[] = {
      {"an end before its start (an older import, a stop across clocks, an edit)",
       "UPDATE time_entries SET end_time = '2025-03-11T09:00:00+00:00' WHERE id = 'entry-2'", "end_time",
       "2025-03-11T09:00:00+00:00", 0},
      {"a start without a zone", "UPDATE time_entries SET start_time = '2025-03-11 10:00:00' WHERE id = 'entry-2'",
       "start_time", "2025-03-11 10:00:00", 0},
      {"an end without a zone", "UPDATE time_entries SET end_time = '2025-03-11 10:45:00' WHERE id = 'entry-2'",
       "end_time", "2025-03-11 10:45:00", 0},
      {"a start with the letter Z and a fraction",
       "UPDATE time_entries SET start_time = '2025-03-11T10:00:00.5Z' WHERE id = 'entry-2'", "start_time",
       "2025-03-11T10:00:00.5Z", 0},
      {"a start an earlier editor let through", "UPDATE time_entries SET start_time = 'garbage' WHERE id = 'entry-2'",
       "start_time", "garbage", 0},
      {"a start of digits", "UPDATE time_entries SET start_time = 1741687200 WHERE id = 'entry-2'", "start_time",
       "1741687200", 0},
      {"no running flag, which the entry's reader needs",
       "UPDATE time_entries SET is_running = NULL WHERE id = 'entry-2'", "is_running", "0", 1},
      {"no version and no billable flag",
       "UPDATE time_entries SET version = NULL, is_billable = NULL WHERE id = 'entry-2'",
       "version || '/' || is_billable", "1/0", 2},
  };
  for (const Case& c : cases) {
    for (const bool takeover : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (takeover ? " (takeover)" : " (restore)"));
      const std::string incoming = tweaked_copy(c.tweak_sql);
      DataFolder target;
      state::AppState& into = target.open(target.dir);
      if (takeover) {
        auto taken = take_over(into, target.dir, incoming);
        ASSERT_TRUE(taken) << taken.error().text();
      } else {
        const fs::path archive = target.dir / "incoming.zip";
        write_zip(archive, {{"tallyhour.db", incoming}});
        auto restored = call("restore_database", path_args(archive), &into);
        ASSERT_TRUE(restored) << restored.error().text();
        EXPECT_EQ((*restored)["repaired_cells"], c.repaired);
      }
      auto db = into.db.lock();
      EXPECT_EQ(store::query_one_integer(*db, "SELECT COUNT(*) FROM time_entries").value(), 2);
      EXPECT_EQ(store::query_first(*db, "SELECT CAST(" + c.column + " AS TEXT) FROM time_entries WHERE id = 'entry-2'",
                                   store::read_text0)
                    .value()
                    .value_or("no row"),
                c.stored);
      auto listed = store::load_entries_in_range(*db, kUser, std::nullopt, std::nullopt);
      ASSERT_TRUE(listed) << listed.error().text();
      EXPECT_EQ(listed->size(), 2u);
    }
  }
}

}  // namespace
}  // namespace th::exchange::testing
