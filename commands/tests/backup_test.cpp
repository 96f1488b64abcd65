// Backup archives, restores and the takeover of another installation, over real store files and real zips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include "commands/commands.hpp"
#include "commands/detail/maintenance.hpp"
#include "commands/tests/exchange_command_fixture.hpp"
#include "exchange/backup/backup.hpp"
#include "exchange/size_text.hpp"
#include "exchange/tests/zip_fixtures.hpp"
#include "records/json/json_reader.hpp"
#include "shell/foreign_data.hpp"
#include "state/config_file.hpp"
#include "store/entry_lists.hpp"
#include "store/snapshots.hpp"
#include "store/time_entries.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/version.hpp"

namespace th::exchange::testing {
namespace {

using commands::detail::import_foreign_data;

// Every row of every table of the program, as text, table by table.
std::string rows_of(sqlite3* db) {
  std::string out;
  std::vector<std::string> tables;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                     -1, &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW)
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  sqlite3_finalize(list);
  for (const std::string& table : tables) {
    out += "[" + table + "]\n";
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &rows, nullptr);
    while (rows && sqlite3_step(rows) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(rows); ++c) {
        const unsigned char* text = sqlite3_column_text(rows, c);
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
        out += "|";
      }
      out += "\n";
    }
    sqlite3_finalize(rows);
  }
  return out;
}

std::string rows_of_file(const fs::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string rows = rows_of(db);
  sqlite3_close(db);
  return rows;
}

// The text of a message before its first placeholder: what a filled-in text starts with.
std::string fixed_part(std::string_view key) {
  const std::string text = state::tr(key);
  return text.substr(0, text.find('{'));
}

std::string run_command(const char* command) {
  std::string out;
  FILE* pipe = ::popen(command, "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// The shared state of a program over the data folder, its store opened (created when missing).
std::unique_ptr<state::AppState> open_state(const fs::path& data_dir) {
  auto opened = store::open_database(data_dir / "tallyhour.db");
  if (!opened) throw std::runtime_error(opened.error().text());
  auto state = std::make_unique<state::AppState>(std::move(*opened));
  state->data_dir = data_dir;
  state->config_path = data_dir / "config.json";
  state->db_path = data_dir / "tallyhour.db";
  return state;
}

// A private data folder with its own store, as a second program would have it.
struct DataFolder {
  DataFolder() { dir = th::test_support::make_private_folder("th-backup-other"); }
  ~DataFolder() {
    state.reset();
    th::test_support::remove_folder(dir);
  }
  state::AppState& open(const fs::path& data_dir) {
    state = open_state(data_dir);
    return *state;
  }
  fs::path dir;
  std::unique_ptr<state::AppState> state;
};

// TMPDIR for the span of a test, so the work folders land where it looks.
class ScopedTemporaryFolder {
 public:
  explicit ScopedTemporaryFolder(const fs::path& folder) {
    if (const char* saved = std::getenv("TMPDIR")) saved_ = saved;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTemporaryFolder() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
  ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

 private:
  std::optional<std::string> saved_;
};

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

// A named pipe that nothing may wait on. Should a reader still wait on it
// after three seconds, the watch opens its other end, so that the reader goes
// on and the test can fail rather than hang, and says so.
class PipeWatch {
 public:
  explicit PipeWatch(fs::path pipe) : pipe_(std::move(pipe)) {
    EXPECT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~PipeWatch() {
    done_ = true;
    thread_.join();
  }
  PipeWatch(const PipeWatch&) = delete;
  PipeWatch& operator=(const PipeWatch&) = delete;
  bool waited_on() const { return waited_; }

 private:
  void run() {
    using namespace std::chrono_literals;
    const auto patience = std::chrono::steady_clock::now() + 3s;
    while (!done_ && std::chrono::steady_clock::now() < patience) std::this_thread::sleep_for(10ms);
    while (!done_) {
      // Opens only while a reader waits in its open.
      if (const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
        waited_ = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  fs::path pipe_;
  std::atomic<bool> done_ = false;
  std::atomic<bool> waited_ = false;
  std::thread thread_;
};

class Backup : public ExchangeCommandTest {
 protected:
  void SetUp() override {
    ExchangeCommandTest::SetUp();
    add_client("client-1", "Acme");
    add_project("project-1", "Website", 50.0, 1000.0, "EUR");
    add_tag("tag-1", "urgent", "#ff0000");
    add_entry({.id = "entry-1",
               .start = "2025-03-10T08:00:00Z",
               .end = "2025-03-10T09:30:00Z",
               .task = "Design",
               .project = "project-1",
               .client = "client-1",
               .tags = {"tag-1"},
               .billable = true});
    add_entry({.id = "entry-2", .start = "2025-03-11T10:00:00Z", .end = "2025-03-11T10:45:00Z", .task = "Review"});
    settings(kUser, "hourly", 42.5, "EUR", "sunday");
    records::Config config = records::default_config();
    config.language = "en";
    config.server_url = "http://127.0.0.1:8080";
    config.client_id = "device-of-the-archive";
    config.last_user_id = kUser;
    ASSERT_TRUE(state::write_config(state_->paths(), config));
  }

  std::string live_rows() {
    auto db = state_->db.lock();
    return rows_of(db->handle());
  }

  // What a hostile archive must leave exactly as it was.
  struct Untouched {
    std::string database;
    std::string log;
    std::string config;
    std::string rows;
    bool operator==(const Untouched&) const = default;
  };
  Untouched untouched() {
    return {read_file(dir_ / "tallyhour.db"), read_file(dir_ / "tallyhour.db-wal"), read_file(dir_ / "config.json"),
            live_rows()};
  }

  Result<json::Value> call(std::string_view command, const json::Value& args, state::AppState* state = nullptr) {
    commands::Answer answer = commands::dispatch(state ? *state : *state_, command, args);
    if (!answer) return fail_message(answer.error());
    return json::parse(*answer);
  }

  json::Value path_args(const fs::path& path) {
    json::Value args = json::Value::object();
    args["path"] = path.string();
    return args;
  }

  // A program database's bytes (VACUUM INTO), with an optional touch first.
  std::string database_bytes(std::string_view tweak_sql = "") {
    DataFolder other;
    state::AppState& state = other.open(other.dir);
    auto db = state.db.lock();
    if (!tweak_sql.empty()) {
      EXPECT_TRUE(store::execute_batch(*db, tweak_sql));
    }
    const fs::path copy = other.dir / "copy.db";
    EXPECT_TRUE(store::execute_batch(*db, "VACUUM INTO '" + store::escape_sql_quotes(copy.string()) + "'"));
    return read_file(copy);
  }

  fs::path backup_here(std::string_view name = "backup.zip") {
    const fs::path archive = dir_ / name;
    auto answered = call("backup_database", path_args(archive));
    EXPECT_TRUE(answered) << answered.error().text();
    return archive;
  }
};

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

TEST_F(Backup, ArchiveEntriesTimesAndCompressionReadBack) {
  const fs::path archive = backup_here();
  const ReadArchive read = read_zip(archive);
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.comment_length, 0u);
  const std::vector<std::string> names = {"manifest.json", "tallyhour.db", "config.json"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ReadEntry& entry = read.entries[i];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.name, names[i]);
    EXPECT_EQ(entry.method, Z_DEFLATED);
    EXPECT_EQ(entry.date.tm_year, 1980u);
    EXPECT_EQ(entry.date.tm_mon, 0u);
    EXPECT_EQ(entry.date.tm_mday, 1u);
    EXPECT_EQ(entry.date.tm_hour + entry.date.tm_min + entry.date.tm_sec, 0u);
    EXPECT_EQ(entry.extra_length, 0u) << "no ZIP64 or other extra field";
  }
  EXPECT_EQ(read.entries[0].content,
            R"({"app":"Tallyhour","created_at":"2025-03-14T12:00:00+00:00","user_version":27,"version":")" +
                th::test_support::version_text() + R"("})");
  EXPECT_EQ(read.entries[2].content, read_file(dir_ / "config.json"));
  const fs::path snapshot = dir_ / "from-archive.db";
  write_file(snapshot, read.entries[1].content);
  EXPECT_EQ(rows_of_file(snapshot), live_rows());
  EXPECT_EQ(read_file(archive).find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";

  // The zip tool a user would reach for lists the same three deflated entries of 1980.
  const std::string listing = run_command(("unzip -v '" + archive.string() + "' 2>&1").c_str());
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_search(listing, std::regex("Defl:N .*(1980-01-01|01-01-1980) 00:00 .* " + name))) << listing;
  }
  EXPECT_NE(run_command(("unzip -l '" + archive.string() + "' 2>&1").c_str()).find("3 files"), std::string::npos);

  // Without a configuration file the archive holds the other two.
  fs::remove(dir_ / "config.json");
  const ReadArchive without = read_zip(backup_here("without-config.zip"));
  ASSERT_EQ(without.entries.size(), 2u);
  EXPECT_EQ(without.entries[1].name, "tallyhour.db");
}

// The snapshot's path sits between single quotes in the SQL text.
TEST_F(Backup, TemporaryFolderWithAQuoteInItsPathStillSnapshots) {
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  const fs::path quoted = dir_ / "o'brien";
  fs::create_directories(quoted);
  ::setenv("TMPDIR", quoted.c_str(), 1);
  const fs::path archive = dir_ / "quoted.zip";
  auto answered = call("backup_database", path_args(archive));
  if (saved) {
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(read_zip(archive).entries.size(), 3u);
  EXPECT_TRUE(folder_names(quoted).empty()) << "the work folder is gone afterwards";
}

TEST_F(Backup, FailedArchiveWriteLeavesTheOldFileAndNoPartOfTheNewOne) {
  const fs::path archive = dir_ / "backup.zip";
  write_file(archive, "the previous backup");
  auto db = state_->db.lock();
  auto written = create_backup(*db, state_->paths(), archive,
                               [](store::WriteStep step) { return step == store::WriteStep::flush; });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "creating the backup archive");
  EXPECT_EQ(read_file(archive), "the previous backup");
  EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"backup.zip", "config.json", "tallyhour.db",
                                                          "tallyhour.db-shm", "tallyhour.db-wal"}));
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

// Small disks as the target: a store that packs small is backed up there even
// when the disk is smaller than the store (the check asks about what the
// archive takes); one that does not pack is refused at the check; a disk that
// another program fills once the check passed fails the write, which is said
// as not enough space. Nothing is left on the disk but the archive made.
TEST_F(Backup, TheTargetIsAskedForWhatTheArchiveTakesAndAFullDiskIsSaidSo) {
  struct Case {
    const char* name;
    const char* content;  // one megabyte of it per row
    int megabytes;
    const char* disk;
    int taken_meanwhile;  // megabytes another program writes there once the archive is being written
    bool fits;
  } cases[] = {
      {"text that packs a thousandfold", "printf('%.*c', 1048576, 'a')", 40, "48m", 0, true},
      {"text that packs a thousandfold, on a disk smaller than the store", "printf('%.*c', 1048576, 'a')", 40, "8m", 0,
       true},
      {"bytes that do not pack", "randomblob(1048576)", 56, "48m", 0, false},
      {"bytes that fit, on a disk another program fills meanwhile", "randomblob(1048576)", 24, "48m", 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path small = dir_ / "small";
    test_support::SmallDisk disk(small, c.disk);
    if (!disk.mounted()) GTEST_SKIP() << "no rights to mount a small file system here";
    sql("DROP TABLE IF EXISTS ballast");
    sql("CREATE TABLE ballast (b)");
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(c.megabytes) +
        ") INSERT INTO ballast SELECT " + c.content + " FROM n");
    sql("VACUUM");
    const fs::path archive = small / "backup.zip";
    const fs::path other = small / "other-program.bin";
    auto fill_meanwhile = [&](const records::TaskProgress& progress) {
      if (c.taken_meanwhile == 0 || progress.step != records::steps::archiving) return;
      std::ofstream out(other, std::ios::binary);
      const std::string megabyte(1u << 20, 'x');
      for (int i = 0; i < c.taken_meanwhile; ++i) out << megabyte;
    };
    // Through the command; with the other program, straight to the writer, which tells when it starts the archive.
    Result<json::Value> made = fail_message("not run");
    if (c.taken_meanwhile == 0) {
      made = call("backup_database", path_args(archive));
    } else {
      auto db = state_->db.lock();
      Result<BackupInfo> written = create_backup(*db, state_->paths(), archive, {}, fill_meanwhile);
      made = written ? Result<json::Value>(json::Value()) : Result<json::Value>(fail(written.error()));
    }
    fs::remove(other);
    if (c.fits) {
      ASSERT_TRUE(made) << made.error().text();
      EXPECT_EQ(folder_names(small), std::vector<std::string>{"backup.zip"});
      fs::remove(archive);
    } else {
      ASSERT_FALSE(made);
      EXPECT_TRUE(made.error().text().starts_with(fixed_part("error.disk_space_needed"))) << made.error().text();
      EXPECT_EQ(folder_names(small), std::vector<std::string>{});
    }
  }
}

class Takeover : public Backup {
 protected:
  void SetUp() override {
    Backup::SetUp();
    home_ = th::test_support::make_private_folder("th-takeover-home");
    other_dir_ = home_ / ".tallyhour";
  }
  void TearDown() override {
    th::test_support::remove_folder(home_);
    Backup::TearDown();
  }

  // The other installation: the program's own store in the home fallback, with its configuration.
  void other_installation() {
    fs::create_directories(other_dir_);
    std::unique_ptr<state::AppState> opened = open_state(other_dir_);
    state::AppState& other = *opened;
    {
      auto db = other.db.lock();
      records::LocalUser user;
      user.id = "user-other";
      user.login = "olga";
      ASSERT_TRUE(store::upsert_local_user(*db, user));
      ASSERT_TRUE(store::execute_batch(*db,
                                       "INSERT INTO clients (id, user_id, name, updated_at) VALUES "
                                       "('client-o', 'user-other', 'Other Co', '2024-01-01T00:00:00+00:00')"));
      other_rows_ = rows_of(db->handle());
    }
    records::Config config = records::default_config();
    config.language = "ru";
    config.server_url = "http://other.example";
    ASSERT_TRUE(state::write_config(other.paths(), config));
  }

  std::optional<records::ForeignData> discover() {
    return shell::foreign_data(dir_, shell::FolderSources{fail_message("no program folder"), home_});
  }

  fs::path home_;
  fs::path other_dir_;
  std::string other_rows_;
  int restarts_ = 0;
  std::function<void()> restart_ = [this] { ++restarts_; };
};

TEST_F(Takeover, FromAFolderTheProgramMadeKeepsTheCurrentDataAndRestarts) {
  // The restart replaces the process in place: what it finds then stays for good.
  const fs::path temporary = dir_ / "tmp";
  fs::create_directories(temporary);
  const ScopedTemporaryFolder scope(temporary);
  std::vector<std::string> left_at_restart = {"not restarted"};
  restart_ = [&] {
    ++restarts_;
    left_at_restart = folder_names(temporary);
  };
  other_installation();
  const std::string previous_rows = live_rows();
  const auto found = discover();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "fallback");

  ::testing::internal::CaptureStderr();
  auto result = import_foreign_data(*state_, found, restart_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(restarts_, 1);
  EXPECT_TRUE(result->imported && result->copied_db && result->copied_config);
  EXPECT_EQ(result->source, "fallback");

  EXPECT_EQ(live_rows(), other_rows_);
  EXPECT_EQ(read_file(dir_ / "config.json"), read_file(other_dir_ / "config.json"));
  ASSERT_TRUE(result->backup_path);
  const fs::path kept(*result->backup_path);
  EXPECT_EQ(kept.parent_path(), dir_ / "backups");
  EXPECT_TRUE(std::regex_match(kept.filename().string(), std::regex(R"(tallyhour\.pre-import-20250314-120000\.db)")));
  EXPECT_EQ(rows_of_file(kept), previous_rows);
  EXPECT_EQ(log, "Tallyhour: imported data from fallback (Some(\"" + kept.string() + "\"))\n");
  EXPECT_TRUE(fs::exists(other_dir_ / "tallyhour.db")) << "the other installation is only read";
  EXPECT_EQ(left_at_restart, std::vector<std::string>{}) << "no copy of the other database outlives the restart";
}

TEST_F(Takeover, RefusedSourcesKeepTheCurrentData) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string expected;  // fixed part of the text
  } cases[] = {
      {"nothing to take over", [] {}, state::tr("error.nothing_to_import")},
      {"damaged database",
       [this] {
         fs::create_directories(other_dir_);
         write_file(other_dir_ / "tallyhour.db", std::string("SQLite format 3") + std::string(5000, '\x42'));
       },
       fixed_part("error.takeover_damaged_db")},
      {"a database of another program",
       [this] {
         fs::create_directories(other_dir_);
         sqlite3* raw = nullptr;
         sqlite3_open((other_dir_ / "tallyhour.db").c_str(), &raw);
         sqlite3_exec(raw, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
         sqlite3_close(raw);
       },
       state::tr_args("error.takeover_not_ours", {{"detail", state::tr("error.takeover_no_tables")}})},
      {"database from a newer schema",
       [this] {
         other_installation();
         sqlite3* raw = nullptr;
         sqlite3_open((other_dir_ / "tallyhour.db").c_str(), &raw);
         sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
         sqlite3_close(raw);
       },
       state::tr_args("error.backup_newer_schema", {{"n", "99"}})},
  };
  const Untouched before = untouched();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(other_dir_, ignored);
    c.prepare();
    auto result = import_foreign_data(*state_, discover(), restart_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with(c.expected)) << result.error().text();
    EXPECT_EQ(restarts_, 0);
    EXPECT_TRUE(untouched() == before);
    EXPECT_FALSE(fs::exists(dir_ / "backups"));
  }
}

TEST_F(Takeover, AConfigurationThatIsNoObjectIsLeftBehind) {
  other_installation();
  write_file(other_dir_ / "config.json", "[\"not\", \"settings\"]");
  const std::string config = read_file(dir_ / "config.json");
  auto result = import_foreign_data(*state_, discover(), restart_);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_FALSE(result->copied_config);
  EXPECT_EQ(read_file(dir_ / "config.json"), config);
  EXPECT_EQ(live_rows(), other_rows_);
}

// A named pipe where the archive or the other installation's database should
// be: the restore, the look into an archive, the search for the other
// installation and its takeover answer at once, naming what the path is.
TEST_F(Takeover, APipeInPlaceOfAnArchiveOrADatabaseIsRefusedWithoutWaitingOnIt) {
  const Untouched before = untouched();
  {
    const fs::path archive = dir_ / "pipe.zip";
    PipeWatch watch(archive);
    const std::string expected = state::tr_args("error.backup_not_a_file",
                                                {{"path", archive.string()}, {"detail", state::tr("error.kind_fifo")}});
    auto restored = call("restore_database", path_args(archive));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().text(), expected);
    auto inspected = call("inspect_backup", path_args(archive));
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error().text(), expected);
    EXPECT_FALSE(watch.waited_on());
  }
  {
    fs::create_directories(other_dir_);
    PipeWatch watch(other_dir_ / "tallyhour.db");
    PipeWatch config(other_dir_ / "config.json");
    const auto found = discover();
    ASSERT_TRUE(found) << "the other location is named, so that its takeover can say what is wrong";
    auto taken = import_foreign_data(*state_, found, restart_);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(),
              state::tr_args("error.takeover_not_a_file", {{"path", (other_dir_ / "tallyhour.db").string()},
                                                           {"detail", state::tr("error.kind_fifo")}}));
    EXPECT_FALSE(watch.waited_on());
    EXPECT_FALSE(config.waited_on());
  }
  EXPECT_EQ(restarts_, 0);
  EXPECT_TRUE(untouched() == before);
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
}

// The other installation's database held by its program's exclusive lock:
// the takeover says it is in use and changes nothing, and nothing happens
// once the lock goes either. Before, it waited in silence and then went ahead.
TEST_F(Takeover, ADatabaseHeldByAnotherProgramIsInUseAndNothingHappensOnceItGoes) {
  other_installation();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((other_dir_ / "tallyhour.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE clients SET name = name; COMMIT;",
                   nullptr, nullptr, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(holder);
  const auto found = discover();
  ASSERT_TRUE(found);
  // The search says the file is held rather than counting nothing in it.
  EXPECT_TRUE(found->in_use);
  EXPECT_EQ(found->users, 0);
  EXPECT_EQ(found->entries, 0);
  const Untouched before = untouched();
  auto taking = std::async(std::launch::async, [&] { return import_foreign_data(*state_, found, restart_); });
  // The holder lets go after three seconds: a takeover still waiting then would go ahead.
  taking.wait_for(std::chrono::seconds(3));
  sqlite3_close(holder);
  auto taken = taking.get();
  ASSERT_FALSE(taken) << "taken over once the lock went";
  EXPECT_EQ(taken.error().text(),
            state::tr_args("error.takeover_in_use", {{"path", (other_dir_ / "tallyhour.db").string()}}));
  EXPECT_EQ(restarts_, 0);
  EXPECT_TRUE(untouched() == before);
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
}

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
      const std::string incoming = [&] {
        const fs::path copy = dir_ / "incoming.db";
        fs::remove(copy);
        auto db = state_->db.lock();
        EXPECT_TRUE(store::execute_batch(*db, "VACUUM INTO '" + store::escape_sql_quotes(copy.string()) + "'"));
        sqlite3* raw = nullptr;
        sqlite3_open(copy.c_str(), &raw);
        EXPECT_EQ(sqlite3_exec(raw, c.tweak_sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
        return read_file(copy);
      }();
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
      const fs::path home = target.dir / "home";
      if (takeover) {
        fs::create_directories(home / ".tallyhour");
        write_file(home / ".tallyhour" / "tallyhour.db", incoming);
        if (!c.config.empty()) write_file(home / ".tallyhour" / "config.json", c.config);
        auto found = shell::foreign_data(target.dir, shell::FolderSources{fail_message("no program folder"), home});
        auto taken = import_foreign_data(into, found, [] {});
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
      const std::string incoming = [&] {
        const fs::path copy = dir_ / "incoming.db";
        fs::remove(copy);
        auto db = state_->db.lock();
        EXPECT_TRUE(store::execute_batch(*db, "VACUUM INTO '" + store::escape_sql_quotes(copy.string()) + "'"));
        sqlite3* raw = nullptr;
        sqlite3_open(copy.c_str(), &raw);
        EXPECT_EQ(sqlite3_exec(raw, c.tweak_sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
        return read_file(copy);
      }();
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
        const fs::path home = target.dir / "home";
        fs::create_directories(home / ".tallyhour");
        write_file(home / ".tallyhour" / "tallyhour.db", incoming);
        auto found = shell::foreign_data(target.dir, shell::FolderSources{fail_message("no program folder"), home});
        auto taken = import_foreign_data(into, found, [] {});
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
      const std::string incoming = [&] {
        const fs::path copy = dir_ / "incoming.db";
        fs::remove(copy);
        auto db = state_->db.lock();
        EXPECT_TRUE(store::execute_batch(*db, "VACUUM INTO '" + store::escape_sql_quotes(copy.string()) + "'"));
        sqlite3* raw = nullptr;
        sqlite3_open(copy.c_str(), &raw);
        EXPECT_EQ(sqlite3_exec(raw, c.tweak_sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
        return read_file(copy);
      }();
      DataFolder target;
      state::AppState& into = target.open(target.dir);
      if (takeover) {
        const fs::path home = target.dir / "home";
        fs::create_directories(home / ".tallyhour");
        write_file(home / ".tallyhour" / "tallyhour.db", incoming);
        auto found = shell::foreign_data(target.dir, shell::FolderSources{fail_message("no program folder"), home});
        auto taken = import_foreign_data(into, found, [] {});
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
