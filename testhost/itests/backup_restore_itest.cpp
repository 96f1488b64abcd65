// Backup, restore and takeover through the real test host: a signed-in sync worker against the real server, and a second host's data folder.
#include <sqlite3.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "records/json/json.hpp"
#include "test_support/child_process.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using th::test_support::http_exchange;
using th::test_support::request_text;

// One tallyhour_testhost over a data folder, with its own HOME; stopped by closing its standard input.
class Host {
 public:
  Host(fs::path data_dir, fs::path home, fs::path temporary = {})
      : data_dir_(std::move(data_dir)), home_(std::move(home)), temporary_(std::move(temporary)) {}
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() { stop(); }

  void start() {
    std::vector<std::pair<std::string, std::string>> environment = {{"HOME", home_.string()}};
    if (!temporary_.empty()) environment.emplace_back("TMPDIR", temporary_.string());
    ASSERT_TRUE(process_.start(TH_TESTHOST, {"--data-dir", data_dir_.string()}, environment));
    const std::string line = process_.read_line();
    process_.close_output();
    ASSERT_TRUE(line.starts_with("listening http://127.0.0.1:")) << line;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(27)));
  }

  // Ends its standard input and gives it five seconds to stop by itself.
  void stop() {
    process_.close_input();
    if (!process_.wait_exit(5s)) process_.kill();
  }

  // The call's raw answer object; an empty object when the host closed the connection without one.
  th::json::Value call(const std::string& command, const th::json::Value& args = th::json::Value::object()) {
    th::json::Value body = th::json::Value::object();
    body["cmd"] = command;
    body["args"] = args;
    auto reply = http_exchange(port_, request_text("POST", "/invoke", th::json::write(body)));
    return reply.status == 200 ? reply.json : th::json::Value::object();
  }
  th::json::Value ok(const std::string& command, const th::json::Value& args = th::json::Value::object()) {
    th::json::Value answer = call(command, args);
    EXPECT_EQ(answer["ok"], true) << command << ": " << answer;
    return answer.contains("value") ? answer["value"] : th::json::Value();
  }

  // After a restart the same process image serves the same port again.
  void wait_until_serving_again() {
    for (int i = 0; i < 200; ++i) {
      th::json::Value answer = call("app_version");
      if (answer.contains("ok") && answer["ok"] == true) return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the host did not come back after its restart";
  }

  bool running() { return process_.running(); }
  // As a crash or kill -9 ends it: nothing of its own clean-up runs.
  void kill() { process_.kill(); }
  pid_t pid() const { return process_.pid(); }

 private:
  fs::path data_dir_;
  fs::path home_;
  fs::path temporary_;  // TMPDIR of the host; empty: the test's own
  th::test_support::ChildProcess process_;
  std::uint16_t port_ = 0;
};

th::json::Value object(std::initializer_list<std::pair<const char*, th::json::Value>> members) {
  th::json::Value value = th::json::Value::object();
  for (const auto& [key, member] : members) value[key] = member;
  return value;
}

std::int64_t integer_of(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  return names;
}

// Megabytes that deflate cannot shrink, in a table of their own: a store large
// enough for a backup to be killed in its middle.
void add_ballast(const fs::path& database, int megabytes) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE ballast (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM n WHERE i < " +
      std::to_string(megabytes) + ") INSERT INTO ballast SELECT randomblob(1048576) FROM n;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code missing;
  const std::uintmax_t size = fs::file_size(file, missing);
  return missing ? 0 : size;
}

class HostBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = th::test_support::make_private_folder("th-host-backup");
    fs::create_directories(root_ / "home");
  }
  void TearDown() override { th::test_support::remove_folder(root_); }

  // Asks for a cycle and waits until one more has finished.
  void sync_once(Host& host) {
    const std::int64_t before = host.ok("sync_status")["cycles"].get<std::int64_t>();
    host.ok("sync_now");
    for (int i = 0; i < 200; ++i) {
      const th::json::Value status = host.ok("sync_status");
      if (status["cycles"].get<std::int64_t>() > before && status["syncing"] == false) return;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no sync cycle finished: " << host.ok("sync_status");
  }

  fs::path root_;
};

TEST_F(HostBackup, BackupAndRestoreWhileSignedInThenTheWorkerResumesAndPushesNothingTwice) {
  th::test_support::ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
  Host host(root_ / "data", root_ / "home");
  ASSERT_NO_FATAL_FAILURE(host.start());

  host.ok("save_server_url", object({{"url", url}}));
  const th::json::Value signed_in =
      host.ok("login_online", object({{"login", "ann"}, {"password", "password-of-ann"}}));
  const std::string user = signed_in["user"]["id"].get<std::string>();
  host.ok("create_client", object({{"userId", user}, {"name", "Before the backup"}}));
  sync_once(host);
  ASSERT_EQ(host.ok("sync_status")["pending"], 0);

  const fs::path archive = root_ / "backup.zip";
  const th::json::Value info = host.ok("backup_database", object({{"path", archive.string()}}));
  EXPECT_EQ(info["size"], fs::file_size(archive));

  host.ok("create_client", object({{"userId", user}, {"name", "After the backup"}}));
  sync_once(host);
  ASSERT_EQ(host.ok("sync_status")["pending"], 0);
  const std::int64_t revision = integer_of(server.database(), "SELECT value FROM server_meta WHERE key = 'revision'");
  const std::int64_t server_clients = integer_of(server.database(), "SELECT COUNT(*) FROM clients");
  ASSERT_EQ(server_clients, 2);

  // The restore answers with a restart: the process image is replaced and serves again on the same port.
  const pid_t pid = host.pid();
  const th::json::Value restore = host.call("restore_database", object({{"path", archive.string()}}));
  EXPECT_FALSE(restore.contains("ok")) << "a successful restore restarts before it answers: " << restore;
  host.wait_until_serving_again();
  EXPECT_EQ(host.pid(), pid);
  ASSERT_EQ(host.ok("list_clients", object({{"userId", user}, {"includeArchived", false}})).size(), 1u)
      << "the archived content is back";
  const std::vector<std::string> kept = names_in(root_ / "data" / "backups");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("tallyhour.pre-restore-")) << kept[0];

  // Signed in again, the worker resumes: it pulls what the server has and pushes nothing.
  host.ok("login_online", object({{"login", "ann"}, {"password", "password-of-ann"}}));
  sync_once(host);
  const th::json::Value status = host.ok("sync_status");
  EXPECT_EQ(status["pending"], 0) << status;
  EXPECT_EQ(status["last_error"], th::json::Value()) << status;
  EXPECT_EQ(integer_of(server.database(), "SELECT value FROM server_meta WHERE key = 'revision'"), revision)
      << "nothing was pushed again";
  EXPECT_EQ(integer_of(server.database(), "SELECT COUNT(*) FROM clients"), server_clients);
  EXPECT_EQ(host.ok("list_clients", object({{"userId", user}, {"includeArchived", false}})).size(), 2u)
      << "the client made after the backup came back from the server";
}

TEST_F(HostBackup, TakeoverOfASecondHostsDataFolderAndRefusalOfADamagedOne) {
  // The other installation: a second host whose data folder is the home fallback.
  const fs::path other_dir = root_ / "home" / ".tallyhour";
  std::string other_user;
  {
    Host other(other_dir, root_ / "home");
    ASSERT_NO_FATAL_FAILURE(other.start());
    other_user = other.ok("login_online", object({{"login", "olga"}, {"password", "password-of-olga"}}))["user"]["id"]
                     .get<std::string>();
    other.ok("create_client", object({{"userId", other_user}, {"name", "Taken over"}}));
    other.stop();
  }

  Host host(root_ / "data", root_ / "home");
  ASSERT_NO_FATAL_FAILURE(host.start());
  const std::string user =
      host.ok("login_online", object({{"login", "ann"}, {"password", "password-of-ann"}}))["user"]["id"]
          .get<std::string>();
  host.ok("create_client", object({{"userId", user}, {"name", "Mine"}}));
  const th::json::Value found = host.ok("foreign_data");
  ASSERT_EQ(found["source"], "fallback") << found;

  // A damaged copy of it first: refused in the user's language, nothing replaced, no restart.
  const std::string good = th::test_support::read_file(other_dir / "tallyhour.db");
  fs::rename(other_dir / "tallyhour.db", other_dir / "tallyhour.db.good");
  {
    std::string damaged = good;
    for (std::size_t i = 100; i < damaged.size(); i += 97) damaged[i] = static_cast<char>(~damaged[i]);
    std::ofstream(other_dir / "tallyhour.db", std::ios::binary) << damaged;
  }
  const pid_t pid = host.pid();
  const th::json::Value refused = host.call("import_foreign_data");
  EXPECT_EQ(refused["ok"], false) << refused;
  EXPECT_NE(refused["error"].get<std::string>().find("Текущие данные не изменены"), std::string::npos) << refused;
  EXPECT_TRUE(host.running());
  EXPECT_EQ(host.ok("list_clients", object({{"userId", user}, {"includeArchived", false}})).size(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "data" / "backups"));

  // The real one: taken over, the current data kept among the snapshots, then the restart.
  fs::remove(other_dir / "tallyhour.db");
  fs::rename(other_dir / "tallyhour.db.good", other_dir / "tallyhour.db");
  const th::json::Value imported = host.call("import_foreign_data");
  EXPECT_FALSE(imported.contains("ok")) << imported;
  host.wait_until_serving_again();
  EXPECT_EQ(host.pid(), pid);
  const th::json::Value clients = host.ok("list_clients", object({{"userId", other_user}, {"includeArchived", false}}));
  ASSERT_EQ(clients.size(), 1u) << clients;
  EXPECT_EQ(clients[0]["name"], "Taken over");
  const std::vector<std::string> kept = names_in(root_ / "data" / "backups");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("tallyhour.pre-import-")) << kept[0];
  EXPECT_EQ(integer_of(root_ / "data" / "backups" / kept[0], "SELECT COUNT(*) FROM clients WHERE name = 'Mine'"), 1);
}

// A store holding every odd value the program once wrote or let a person
// write, backed up and restored by the program itself, keeps every entry as
// it was; the same store taken over by another installation too. A gap that
// made its row unreadable is filled in with the column's default.
TEST_F(HostBackup, AStoreOfEveryOddButRealValueRestoresAndIsTakenOverWhole) {
  const fs::path data = root_ / "data";
  std::string user;
  {
    Host host(data, root_ / "home");
    ASSERT_NO_FATAL_FAILURE(host.start());
    user = host.ok("login_online", object({{"login", "ann"}, {"password", "password-of-ann"}}))["user"]["id"]
               .get<std::string>();
  }
  struct Case {
    const char* id;
    const char* start;
    const char* end;  // nullptr: none
    const char* is_billable;
  } cases[] = {
      {"backwards", "2026-05-01T09:00:00+00:00", "2026-05-01T08:00:00+00:00", "0"},  // an edit, a stop across clocks
      {"zoneless-start", "2026-05-01 07:00:00", "2026-05-01T08:00:00+00:00", "0"},
      {"zoneless-end", "2026-05-02T07:00:00+00:00", "2026-05-02 08:00:00", "0"},
      {"letter-z", "2026-05-03T07:00:00.250Z", "2026-05-03T08:00:00Z", "1"},
      {"a-word", "garbage", "2026-05-04T08:00:00+00:00", "0"},  // an earlier editor let it through
      {"digits", "1777618800", nullptr, "0"},
      {"no-flag", "2026-05-05T07:00:00+00:00", "2026-05-05T08:00:00+00:00", "NULL"},  // filled in: 0
  };
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "tallyhour.db").c_str(), &db), SQLITE_OK);
    for (const Case& c : cases) {
      const std::string end = c.end ? "'" + std::string(c.end) + "'" : "NULL";
      const std::string sql =
          "INSERT INTO time_entries (id, user_id, task, start_time, end_time, is_billable, "
          "updated_at) VALUES ('" +
          std::string(c.id) + "', '" + user + "', 'Task', '" + c.start + "', " + end + ", " + c.is_billable +
          ", '2026-05-06T00:00:00+00:00')";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
  }
  // The other installation the takeover finds: a copy of this very folder's store.
  fs::create_directories(root_ / "home2" / ".tallyhour");
  fs::copy_file(data / "tallyhour.db", root_ / "home2" / ".tallyhour" / "tallyhour.db");

  auto holds_every_entry = [&](Host& host) {
    const th::json::Value listed = host.ok("list_time_entries", object({{"userId", user}}));
    ASSERT_EQ(listed.size(), std::size(cases)) << listed;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      bool found = false;
      for (const th::json::Value& entry : listed) {
        if (entry["id"] != c.id) continue;
        found = true;
        EXPECT_EQ(entry["start_time"], c.start);
        EXPECT_EQ(entry["end_time"], c.end ? th::json::Value(c.end) : th::json::Value());
        EXPECT_EQ(entry["is_billable"], std::string_view(c.is_billable) == "1");
      }
      EXPECT_TRUE(found);
    }
  };

  {
    Host host(data, root_ / "home");
    ASSERT_NO_FATAL_FAILURE(host.start());
    const fs::path archive = root_ / "odd.zip";
    host.ok("backup_database", object({{"path", archive.string()}}));
    // Gone from the live store, to come back with the restore (the row without its flag no command can read).
    for (const Case& c : cases) {
      if (std::string_view(c.is_billable) != "NULL") {
        host.ok("delete_time_entry", object({{"userId", user}, {"entryId", c.id}}));
      }
    }
    const th::json::Value restore = host.call("restore_database", object({{"path", archive.string()}}));
    EXPECT_FALSE(restore.contains("ok")) << "a successful restore restarts before it answers: " << restore;
    host.wait_until_serving_again();
    holds_every_entry(host);
  }
  {
    Host host(root_ / "data2", root_ / "home2");
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_EQ(host.ok("foreign_data")["source"], "fallback");
    const th::json::Value imported = host.call("import_foreign_data");
    EXPECT_FALSE(imported.contains("ok")) << "a successful takeover restarts before it answers: " << imported;
    host.wait_until_serving_again();
    holds_every_entry(host);
  }
}

// A kill in the middle of a backup, a restore or a takeover leaves its work
// folder, with a copy of the whole store, in the temporary folder; the next
// start of the program removes it.
TEST_F(HostBackup, WhatAKilledBackupRestoreOrTakeoverLeftIsGoneAfterTheNextStart) {
  const fs::path data = root_ / "data";
  const fs::path home = root_ / "home";
  const fs::path temporary = root_ / "tmp";
  fs::create_directories(temporary);
  {
    Host host(data, home, temporary);
    ASSERT_NO_FATAL_FAILURE(host.start());
  }
  // 48 MB: each operation takes long enough to be killed in its middle.
  ASSERT_NO_FATAL_FAILURE(add_ballast(data / "tallyhour.db", 48));
  // What the restore reads, and the other installation the takeover finds in the home folder.
  const fs::path archive = root_ / "full.zip";
  {
    Host host(data, home, temporary);
    ASSERT_NO_FATAL_FAILURE(host.start());
    host.ok("backup_database", object({{"path", archive.string()}}));
  }
  fs::create_directories(home / ".tallyhour");
  fs::copy_file(data / "tallyhour.db", home / ".tallyhour" / "tallyhour.db");
  ASSERT_TRUE(names_in(temporary).empty());

  struct Case {
    const char* command;
    th::json::Value args;
    const char* purpose;
  } cases[] = {
      {"backup_database", object({{"path", (root_ / "killed.zip").string()}}), "backup"},
      {"restore_database", object({{"path", archive.string()}}), "restore"},
      {"import_foreign_data", th::json::Value::object(), "import"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Host host(data, home, temporary);
    ASSERT_NO_FATAL_FAILURE(host.start());
    const std::string prefix = "tallyhour_" + std::string(c.purpose) + "_" + std::to_string(host.pid()) + "_";
    auto work_folder_exists = [&] {
      for (const std::string& name : names_in(temporary)) {
        if (name.starts_with(prefix)) return true;
      }
      return false;
    };
    std::thread caller([&] { host.call(c.command, c.args); });
    bool seen = false;
    for (int i = 0; i < 30000 && !seen; ++i) {
      seen = work_folder_exists();
      if (!seen) std::this_thread::sleep_for(1ms);
    }
    host.kill();
    caller.join();
    ASSERT_TRUE(seen) << "the operation never made its work folder";
    ASSERT_TRUE(work_folder_exists()) << "the kill came too late to leave anything behind";

    Host next(data, home, temporary);
    ASSERT_NO_FATAL_FAILURE(next.start());
    EXPECT_EQ(names_in(temporary), std::vector<std::string>{});
  }
}

// A backup killed while it writes its archive beside the file the user chose,
// and an import killed while its log grows: the next start leaves nothing of
// either behind, neither the unfinished archive nor the log's size.
TEST_F(HostBackup, AKilledBackupOrImportLeavesNothingOfOursAfterTheNextStart) {
  const fs::path data = root_ / "data";
  const fs::path home = root_ / "home";
  const fs::path target = root_ / "chosen";
  fs::create_directories(target);
  {
    Host host(data, home);
    ASSERT_NO_FATAL_FAILURE(host.start());
  }
  ASSERT_NO_FATAL_FAILURE(add_ballast(data / "tallyhour.db", 64));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "tallyhour.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO local_users (id, login, email) VALUES ('user-k', 'kim', 'kim@example.com')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const fs::path csv = root_ / "many.csv";
  {
    std::ofstream out(csv);
    out << "Client,Project,Task,Description,Start date,Start time,Duration\n";
    for (int i = 0; i < 400000; ++i) {
      out << "Acme,Site,Task " << i << ",A description long enough to fill the log,2024-0" << (1 + i % 9) << "-1"
          << (i % 9) << "," << (10 + i % 10) << ":00:00,00:30:00\n";
    }
  }
  const fs::path log = data / "tallyhour.db-wal";

  struct Case {
    const char* command;
    th::json::Value args;
    std::function<bool()> in_its_middle;  // polled until the kill
  } cases[] = {
      {"backup_database", object({{"path", (target / "killed.zip").string()}}),
       [&] {
         for (const std::string& name : names_in(target)) {
           if (name.starts_with(".killed.zip.tallyhour-unfinished-") && size_or_zero(target / name) > 0) return true;
         }
         return false;
       }},
      {"import_toggl_csv",
       object({{"userId", "user-k"},
               {"path", csv.string()},
               {"mapping", th::json::Value::object()},
               {"onProgress", object({{"__channel", 1}})}}),
       [&] { return size_or_zero(log) > 8u * 1024 * 1024; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    {
      Host host(data, home);
      ASSERT_NO_FATAL_FAILURE(host.start());
      std::thread caller([&] { host.call(c.command, c.args); });
      bool seen = false;
      for (int i = 0; i < 60000 && !seen; ++i) {
        seen = c.in_its_middle();
        if (!seen) std::this_thread::sleep_for(1ms);
      }
      host.kill();
      caller.join();
      ASSERT_TRUE(seen) << "never in its middle";
    }
    const bool log_left = size_or_zero(log) > 8u * 1024 * 1024;
    const bool archive_left = !names_in(target).empty();
    EXPECT_TRUE(log_left || archive_left) << "the kill came too late to leave anything behind";

    Host next(data, home);
    ASSERT_NO_FATAL_FAILURE(next.start());
    EXPECT_EQ(names_in(target), std::vector<std::string>{});
    EXPECT_LT(size_or_zero(log), 1024u * 1024) << "the log a killed run left is emptied at the start";
    EXPECT_FALSE(fs::exists(data / ".unfinished-write"));
    next.stop();
  }
}

// A write killed while its temporary file fills: an export beside the file
// the user chose, the restore's safety snapshot and the takeover's
// pre-import copy in the backups folder. The next start leaves nothing of
// any of them, and the backups folder holds only whole stores, all counted.
TEST_F(HostBackup, AWriteKilledBeforeItsRenameLeavesNothingAfterTheNextStart) {
  const fs::path data = root_ / "data";
  const fs::path home = root_ / "home";
  const fs::path target = root_ / "chosen";
  const fs::path backups = data / "backups";
  fs::create_directories(target);
  {
    Host host(data, home);
    ASSERT_NO_FATAL_FAILURE(host.start());
  }
  // Enough entries for the export, and enough pages for the copies, to be killed in their middle.
  ASSERT_NO_FATAL_FAILURE(add_ballast(data / "tallyhour.db", 96));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "tallyhour.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO local_users (id, login, email) VALUES ('user-k', 'kim', 'kim@example.com');"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                           "INSERT INTO time_entries (id, user_id, task, description, start_time, end_time, "
                           "updated_at) SELECT 'e-' || i, 'user-k', 'Task ' || (i % 97), 'A description of some "
                           "length', strftime('%Y-%m-%dT%H:%M:%SZ', 1600000000 + i * 3600, 'unixepoch'), "
                           "strftime('%Y-%m-%dT%H:%M:%SZ', 1600000000 + i * 3600 + 1800, 'unixepoch'), "
                           "'2024-01-01T00:00:00Z' FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const fs::path archive = root_ / "full.zip";
  {
    Host host(data, home);
    ASSERT_NO_FATAL_FAILURE(host.start());
    host.ok("backup_database", object({{"path", archive.string()}}));
  }
  fs::create_directories(home / ".tallyhour");
  fs::copy_file(data / "tallyhour.db", home / ".tallyhour" / "tallyhour.db");

  // A hidden file of the folder whose name starts so, holding bytes already.
  auto filling = [](const fs::path& folder, const std::string& start) {
    return [folder, start] {
      for (const std::string& name : names_in(folder)) {
        if (name.starts_with(start) && size_or_zero(folder / name) > 0) return true;
      }
      return false;
    };
  };
  struct Case {
    const char* command;
    th::json::Value args;
    std::function<bool()> in_its_middle;  // polled until the kill
  } cases[] = {
      {"export_report",
       object({{"userId", "user-k"}, {"format", "csv"}, {"preset", "all"}, {"path", (target / "all.csv").string()}}),
       filling(target, ".all.csv.")},
      {"restore_database", object({{"path", archive.string()}}), filling(backups, ".tallyhour.pre-restore-")},
      {"import_foreign_data", th::json::Value::object(), filling(backups, ".tallyhour.pre-import-")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    {
      Host host(data, home);
      ASSERT_NO_FATAL_FAILURE(host.start());
      std::thread caller([&] { host.call(c.command, c.args); });
      bool seen = false;
      for (int i = 0; i < 60000 && !seen; ++i) {
        seen = c.in_its_middle();
        if (!seen) std::this_thread::sleep_for(1ms);
      }
      host.kill();
      caller.join();
      ASSERT_TRUE(seen) << "never in its middle";
    }
    EXPECT_TRUE(c.in_its_middle()) << "the kill came too late to leave anything behind";

    Host next(data, home);
    ASSERT_NO_FATAL_FAILURE(next.start());
    EXPECT_EQ(names_in(target), std::vector<std::string>{});
    for (const std::string& name : names_in(backups)) {
      EXPECT_TRUE(name.starts_with("tallyhour.pre-") && name.ends_with(".db")) << name;
      EXPECT_EQ(integer_of(backups / name, "SELECT COUNT(*) FROM time_entries"), 300000) << name;
    }
    for (const std::string& name : names_in(data)) EXPECT_FALSE(name.starts_with(".unfinished-write")) << name;
    next.stop();
  }
}

}  // namespace
