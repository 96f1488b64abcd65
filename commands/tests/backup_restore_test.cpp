// Restoring backup archives: a round trip into a fresh data folder, hostile and damaged archives refused with
// nothing changed, the database's log, entries kept uncompressed, and a copy that fails.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "commands/tests/backup_fixture.hpp"
#include "exchange/backup/backup.hpp"
#include "exchange/size_text.hpp"
#include "exchange/tests/zip_fixtures.hpp"
#include "store/time_entries.hpp"

namespace th::exchange::testing {
namespace {

// A real database followed by 6,000 pages that hold a few random bytes each
// (so the entry packs about 100:1, within the ratio an archive may have), its
// header's page count saying so: the kind of file made to fill the disk.
std::string header_lying_bomb(const std::string& database) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kFiller = 6000;
  std::string bomb = database;
  std::mt19937 generator(11);
  for (std::size_t i = 0; i < kFiller; ++i) {
    std::string page(kPage, '\0');
    for (std::size_t b = 200; b < 232; ++b) page[b] = static_cast<char>(generator());
    bomb += page;
  }
  const auto pages = static_cast<std::uint32_t>(bomb.size() / kPage);
  for (int i = 0; i < 4; ++i) bomb[28 + i] = static_cast<char>((pages >> (24 - 8 * i)) & 0xff);
  return bomb;
}

// The restore confirmation's text, keys in the order the dialog is handed them.
TEST(BackupServersText, NamesEachTeamWithItsChangedEntries) {
  EXPECT_EQ(json::record_text(BackupServers{"http://a:8080", "http://b:8080", {{"Team A", 3}, {"Team B", 1}}}),
            R"({"archived":"http://a:8080","current":"http://b:8080","others":[{"entries":3,"workspace":"Team A"},)"
            R"({"entries":1,"workspace":"Team B"}]})");
}

TEST_F(Backup, RoundTripIntoAFreshDataFolderGivesTheSameRowsAndSettings) {
  const fs::path archive = backup_here();
  auto info = call("backup_database", path_args(archive));
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ((*info)["path"], archive.string());
  EXPECT_EQ((*info)["size"], fs::file_size(archive));

  DataFolder fresh;
  state::AppState& target = fresh.open(fresh.dir);
  // Another device, with its own id and server.
  target.client_id = "device-fresh";
  target.config.lock()->client_id = "device-fresh";
  target.config.lock()->server_url = "http://192.168.1.20:8080";
  auto servers = call("inspect_backup", path_args(archive), &target);
  ASSERT_TRUE(servers) << servers.error().text();
  EXPECT_EQ(json::write(*servers),
            R"({"archived":"http://127.0.0.1:8080","current":"http://192.168.1.20:8080","others":[]})");
  auto restored = call("restore_database", path_args(archive), &target);
  ASSERT_TRUE(restored) << restored.error().text();

  {
    auto db = target.db.lock();
    EXPECT_EQ(rows_of(db->handle()), live_rows());
    EXPECT_EQ(store::query_one_integer(*db, "PRAGMA user_version").value(), store::kSchemaVersion);
  }
  // The archive's settings, less this device's id and, unless chosen, its server.
  auto settings_of = [](const fs::path& file) {
    json::Value config = json::parse(read_file(file)).value();
    config.erase("client_id");
    config.erase("server_url");
    return json::write(config);
  };
  EXPECT_EQ(settings_of(fresh.dir / "config.json"), settings_of(dir_ / "config.json"));
  EXPECT_EQ(target.config.lock()->server_url, "http://192.168.1.20:8080");
  EXPECT_EQ(target.config.lock()->client_id, "device-fresh");
  json::Value chosen = path_args(archive);
  chosen["useArchiveServer"] = true;
  ASSERT_TRUE(call("restore_database", chosen, &target));
  EXPECT_EQ(target.config.lock()->server_url, "http://127.0.0.1:8080");
  EXPECT_EQ(target.config.lock()->client_id, "device-fresh");
  EXPECT_EQ(json::parse(read_file(fresh.dir / "config.json")).value()["client_id"], "device-fresh");
  // The fresh folder's own (empty) database was kept before it was replaced.
  const std::vector<std::string> kept = folder_names(fresh.dir / "backups");
  ASSERT_GE(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("tallyhour.pre-restore-")) << kept[0];
}

TEST_F(Backup, HostileArchivesAreRefusedAndChangeNothing) {
  const std::string database = database_bytes();
  const std::string backup = read_file(backup_here());
  std::string random(4096, '\0');
  std::mt19937 generator(7);
  for (char& c : random) c = static_cast<char>(generator());
  std::string altered = backup;
  for (std::size_t i = altered.size() / 3; i < altered.size() / 3 + 64; ++i)
    altered[i] = static_cast<char>(~altered[i]);
  std::string damaged_database = database;
  for (std::size_t i = 4096; i < damaged_database.size(); i += 4096) damaged_database.replace(i, 100, 100, '\x5a');

  struct Case {
    const char* name;
    std::vector<ZipPart> parts;  // empty: `bytes` is the whole file
    std::string bytes;
    std::string expected;  // the whole text, or the fixed part of the key when `prefix`
    bool prefix;
    bool folder = false;  // a folder in the archive's place
  } cases[] = {
      // Entries that could reach outside the work folder.
      {"path traversal",
       {{"tallyhour.db", database}, {"../tallyhour.db", database}},
       {},
       state::tr_args("error.backup_unsafe_entry", {{"path", "../tallyhour.db"}}),
       false},
      {"absolute path",
       {{"/tmp/tallyhour.db", database}},
       {},
       state::tr_args("error.backup_unsafe_entry", {{"path", "/tmp/tallyhour.db"}}),
       false},
      {"link",
       {{"tallyhour.db", "/etc/passwd", true}},
       {},
       state::tr_args("error.backup_unsafe_entry", {{"path", "tallyhour.db"}}),
       false},
      // Damaged or made-up files.
      // Each cause its own text.
      {"truncated archive", {}, backup.substr(0, backup.size() / 2), state::tr("error.backup_truncated"), false},
      {"altered bytes inside the database entry", {}, altered, fixed_part("error.backup_damaged"), true},
      {"random bytes", {}, random, state::tr("error.backup_not_zip"), false},
      {"entry inflating past its declared size",
       {{"tallyhour.db", database + std::string(1u << 20, 'x'), false, 4096}},
       {},
       fixed_part("error.backup_damaged"),
       true},
      {"zeros in place of a database",
       {{"tallyhour.db", std::string(1u << 20, '\0')}},
       {},
       state::tr("error.backup_not_database"),
       false},
      {"zip bomb behind a database header: refused on its ratio before a byte is written",
       {{"tallyhour.db", database + std::string(256u << 20, '\0')}},
       {},
       state::tr_args("error.backup_suspicious_size", {{"value", size_text(database.size() + (256u << 20))}}),
       false},
      {"a database header telling the truth about a size made of pages nothing reaches",
       {{"tallyhour.db", header_lying_bomb(database)}},
       {},
       fixed_part("error.backup_damaged"),
       true},
      {"a database header giving another size than the archive",
       {{"tallyhour.db", database + random + random}},
       {},
       fixed_part("error.backup_damaged"),
       true},
      {"damaged database", {{"tallyhour.db", damaged_database}}, {}, fixed_part("error.backup_damaged_db"), true},
      {"not a program database",
       {{"tallyhour.db",
         [] {
           std::string db = "SQLite format 3";
           db.push_back('\0');
           return db + std::string(4096 - db.size(), '\0');
         }()}},
       {},
       state::tr("error.backup_not_database"),
       false},
      {"a program database without the program's tables",
       {{"tallyhour.db", database_bytes("DROP TABLE time_entries")}},
       {},
       state::tr("error.backup_not_database"),
       false},
      {"database from a newer schema",
       {{"tallyhour.db", database_bytes("PRAGMA user_version = 28")}},
       {},
       state::tr_args("error.backup_newer_schema", {{"n", "28"}}),
       false},
      // A configuration that is not one.
      {"config.json not an object",
       {{"tallyhour.db", database}, {"config.json", "[1, 2, 3]"}},
       {},
       state::tr("error.backup_bad_config"),
       false},
      {"config.json of 3 MB",
       {{"tallyhour.db", database}, {"config.json", "{\"theme\": \"" + std::string(3u << 20, 'x') + "\"}"}},
       {},
       state::tr_args("error.backup_config_too_large", {{"value", "3.0 MB"}}),
       false},
      {"config.json not JSON",
       {{"tallyhour.db", database}, {"config.json", "{\"language\": "}},
       {},
       state::tr("error.backup_bad_config"),
       false},
      // No database where a backup keeps it.
      {"only a manifest", {{"manifest.json", "{}"}}, {}, state::tr("error.backup_no_db"), false},
      {"database in a folder", {{"data/tallyhour.db", database}}, {}, state::tr("error.backup_no_db"), false},
      {"no such file",
       {},
       {},
       state::tr_args("error.backup_not_found", {{"path", (dir_ / "hostile.zip").string()}}),
       false},
      {"a folder",
       {},
       {},
       state::tr_args("error.backup_is_folder", {{"path", (dir_ / "hostile.zip").string()}}),
       false,
       true},
  };
  const Untouched before = untouched();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = dir_ / "hostile.zip";
    fs::remove(archive);
    if (c.folder) {
      fs::create_directory(archive);
    } else if (c.parts.empty() && c.bytes.empty()) {
      // no file at all
    } else if (c.parts.empty()) {
      write_file(archive, c.bytes);
    } else {
      write_zip(archive, c.parts);
    }
    auto restored = call("restore_database", path_args(archive));
    ASSERT_FALSE(restored);
    if (c.prefix) {
      EXPECT_TRUE(restored.error().text().starts_with(c.expected)) << restored.error().text();
    } else {
      EXPECT_EQ(restored.error().text(), c.expected);
    }
    EXPECT_TRUE(untouched() == before);
    EXPECT_FALSE(fs::exists(dir_ / "backups")) << "no snapshot either: the checks come first";
  }
}

// A zip of a running program's data folder: the database and its log, the
// log holding 50 committed entries not yet written back. The restore takes
// them all, as the takeover of that folder does; a log that is none is refused.
TEST_F(Backup, AnArchiveWithTheDatabasesLogRestoresTheLogsRows) {
  const fs::path copy = dir_ / "running.db";
  write_file(copy, database_bytes());  // an empty store of the program
  std::string database;
  std::string log;
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                           "INSERT INTO time_entries (id, user_id, task, start_time, end_time, updated_at) "
                           "VALUES ('before-1', 'user-a', 'Before', '2025-03-01T08:00:00Z', '2025-03-01T09:00:00Z', "
                           "'2025-03-01T09:00:00Z'); PRAGMA wal_checkpoint(TRUNCATE);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                           "INSERT INTO time_entries (id, user_id, task, start_time, end_time, updated_at) "
                           "SELECT 'logged-' || i, 'user-a', 'Logged', '2025-03-02T08:00:00Z', '2025-03-02T09:00:00Z', "
                           "'2025-03-02T09:00:00Z' FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    // Read while the connection still holds the log: closing would write it back.
    database = read_file(copy);
    log = read_file(dir_ / "running.db-wal");
    sqlite3_close(raw);
  }
  ASSERT_GT(log.size(), 4096u);

  const fs::path archive = dir_ / "folder.zip";
  write_zip(archive, {{"tallyhour.db", database}, {"tallyhour.db-wal", log}});
  auto restored = call("restore_database", path_args(archive));
  ASSERT_TRUE(restored) << restored.error().text();
  {
    auto db = state_->db.lock();
    EXPECT_EQ(store::query_one_integer(*db, "SELECT COUNT(*) FROM time_entries").value(), 1 + 50);
  }

  std::string not_a_log = log;
  not_a_log[0] = 'x';
  write_zip(archive, {{"tallyhour.db", database}, {"tallyhour.db-wal", not_a_log}});
  sql("DELETE FROM time_entries WHERE id LIKE 'logged-%'");
  const Untouched before = untouched();
  auto refused = call("restore_database", path_args(archive));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), state::tr_args("error.backup_damaged_log", {{"path", "tallyhour.db-wal"}}));
  EXPECT_TRUE(untouched() == before);
}

// A table large enough to be walked in parts at once: of two cells the
// program never writes, the one in the earlier row is named, as one walk
// from the start would name it.
TEST_F(Backup, OfTwoBadCellsInALargeTableTheEarlierRowIsNamed) {
  const std::string database = database_bytes(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 160000) "
      "INSERT INTO time_entries (id, user_id, task, start_time, end_time, updated_at) "
      "SELECT 'bulk-' || i, 'user-a', 'Bulk', '2024-01-01T00:00:00Z', '2024-01-01T01:00:00Z', "
      "'2024-01-01T01:00:00Z' FROM n; "
      "UPDATE time_entries SET is_running = 'no' WHERE id = 'bulk-150000'; "
      "UPDATE time_entries SET start_time = X'736f6f6e' WHERE id = 'bulk-90000'");
  const fs::path archive = dir_ / "large.zip";
  write_zip(archive, {{"tallyhour.db", database}});
  const Untouched before = untouched();
  auto restored = call("restore_database", path_args(archive));
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), state::tr_args("error.backup_damaged_cell",
                                                    {{"path", "time_entries.start_time"}, {"value", "bulk-90000"}}));
  EXPECT_TRUE(untouched() == before);
}

// Archives of other zip tools may keep entries uncompressed; a later entry of a name wins.
TEST_F(Backup, StoredEntriesRestoreAndTheLastDatabaseEntryWins) {
  const std::string empty_store = database_bytes();
  const std::string full_store = read_zip(backup_here()).entries[1].content;
  const fs::path archive = dir_ / "stored.zip";
  write_zip(archive, {{"tallyhour.db", empty_store}, {"tallyhour.db", full_store, false, 0, true}});
  const std::string rows = live_rows();
  sql("DELETE FROM time_entries");

  auto restored = call("restore_database", path_args(archive));
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(live_rows(), rows);
  EXPECT_EQ(state_->config.lock()->server_url, "http://127.0.0.1:8080") << "no config.json: the file on disk stays";
}

// Reads the live connection kept before a restore are not answered from
// after it: the running timer of the replaced data must not come back.
TEST_F(Backup, ReadsKeptBeforeARestoreAreReadAgainAfterIt) {
  const fs::path archive = backup_here();
  add_entry({.id = "running", .start = "2025-03-12T08:00:00Z", .task = "Call"});
  {
    auto db = state_->db.lock();
    auto running = store::load_running_entry(*db, kUser);
    ASSERT_TRUE(running && *running) << "the new timer runs";
  }
  auto restored = call("restore_database", path_args(archive));
  ASSERT_TRUE(restored) << restored.error().text();
  auto db = state_->db.lock();
  auto running = store::load_running_entry(*db, kUser);
  ASSERT_TRUE(running) << running.error().text();
  EXPECT_FALSE(running->has_value()) << "the archive holds no running entry";
}

TEST_F(Backup, FailedCopyKeepsTheLiveDatabaseAndSaysSo) {
  // A store in WAL mode cannot take pages of another size: a live store of
  // 1024-byte pages refuses the copy of the program's own 4096-byte ones.
  const fs::path archive = backup_here();
  DataFolder other;
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((other.dir / "tallyhour.db").c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, "PRAGMA page_size = 1024; VACUUM;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  state::AppState& state = other.open(other.dir);
  {
    auto db = state.db.lock();
    ASSERT_EQ(store::query_one_integer(*db, "PRAGMA page_size").value(), 1024);
  }
  ASSERT_TRUE(call(
      "create_client",
      [] {
        json::Value args = json::Value::object();
        args["userId"] = kUser;
        args["name"] = "Kept";
        return args;
      }(),
      &state));
  const std::string rows = [&] {
    auto db = state.db.lock();
    return rows_of(db->handle());
  }();
  auto restored = call("restore_database", path_args(archive), &state);
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().text().starts_with(fixed_part("error.restore_failed"))) << restored.error().text();
  {
    auto db = state.db.lock();
    EXPECT_EQ(rows_of(db->handle()), rows);
  }
  EXPECT_FALSE(fs::exists(other.dir / "config.json"));
  // The safety snapshot was taken before the copy was tried.
  EXPECT_EQ(folder_names(other.dir / "backups").size(), 1u);
}

}  // namespace
}  // namespace th::exchange::testing
