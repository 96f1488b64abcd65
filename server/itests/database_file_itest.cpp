// The real tallyhour_server's database file removed, replaced or out of room
// under it: what it acknowledged is kept, and it says what it meets.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "server/itests/server_itest_support.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/team_client.hpp"

namespace th::server::itest {
namespace {

// Fifty entries made in the workspace, as one push's operations.
json::Value fifty_entries(const std::string& workspace) {
  json::Value operations = json::Value::array();
  for (int i = 0; i < 50; ++i) {
    const std::string id = "e" + std::to_string(i);
    operations.push_back(
        test_support::operation(std::to_string(i), "time_entry", "create",
                                test_support::entry_payload(id, workspace, "2024-03-01T10:00:00+00:00")));
  }
  return operations;
}

// Files removed or replaced under the running server are put back through
// the connection that still holds them, and the server serves on: what it
// acknowledges afterwards is in the file the next start opens.
TEST(DatabaseFile, RemovedOrReplacedUnderTheServerIsPutBackAndServesOn) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& database);
  } cases[] = {
      {"removed",
       [](const fs::path& database) {
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
       }},
      {"replaced",
       [](const fs::path& database) {
         fs::copy_file(database, database.string() + ".copy");
         fs::rename(database.string() + ".copy", database);
       }},
      {"its log removed", [](const fs::path& database) { fs::remove(database.string() + "-wal"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    ASSERT_TRUE(server.start()) << server.banner();
    RawReply registered = server.call("POST", "/api/v1/auth/register", R"({"login":"alice","password":"password1"})");
    ASSERT_EQ(registered.status, 200);
    const std::string token = registered.json["access_token"];
    EXPECT_EQ(server.call("GET", "/health").json["database"], "ok");
    c.change(server.database());

    RawReply health = server.call("GET", "/health");
    EXPECT_EQ(health.status, 200) << health.body;
    EXPECT_EQ(health.json["database"], "ok");
    EXPECT_EQ(health.json["users"], 1);
    RawReply push = server.call(
        "POST", "/api/v1/sync/push",
        R"({"entries":[{"id":"1","entity_type":"client","action":"create","payload":{"id":"c1","name":"Acme"}}]})",
        token);
    EXPECT_EQ(push.status, 200) << push.body;
    EXPECT_EQ(server.call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})").status, 200);
    // Put back once: a later look finds the files in place and leaves them.
    EXPECT_EQ(server.call("GET", "/health").status, 200);
    EXPECT_EQ(server.stop_with(SIGTERM), 0);

    ASSERT_TRUE(server.start()) << server.banner();
    EXPECT_EQ(test_support::DatabaseFile(server.database()).value("SELECT name FROM clients WHERE id = 'c1'"), "Acme");
    EXPECT_EQ(server.call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})").status, 200);
  }
}

// Whatever the server acknowledged survives the database's files removed or
// replaced under it: put back as soon as the server notices (a request, or
// its own look a moment later), or at the latest when it is asked to stop.
// After a restart every account and every row is there.
TEST(DatabaseFile, RemovedOrReplacedUnderTheServerLosesNoAcknowledgedRow) {
  using Change = void (*)(const fs::path& database);
  const Change log_removed = [](const fs::path& database) { ASSERT_TRUE(fs::remove(database.string() + "-wal")); };
  const Change file_removed = [](const fs::path& database) { ASSERT_TRUE(fs::remove(database)); };
  // Another database in its place.
  const Change file_replaced = [](const fs::path& database) {
    const fs::path other = database.string() + ".other";
    run_sql(other, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('another file')");
    fs::rename(other, database);
  };
  const std::chrono::milliseconds at_once{0};
  const std::chrono::milliseconds a_second{1000};
  struct Case {
    const char* name;
    Change change;
    const char* noticed_by;           // the request that meets the change first; none: only the server's own look
    std::chrono::milliseconds quiet;  // between the change and the stop
    int stop_signal;
    int exit_status;  // -1: killed, nothing cleaned up
  } cases[] = {
      {"log removed, noticed by /health, then killed", log_removed, "/health", at_once, SIGKILL, -1},
      {"log removed, noticed by a push, then Ctrl+C", log_removed, "/api/v1/sync/push", at_once, SIGINT, 0},
      {"log removed, stopped with SIGTERM at once", log_removed, nullptr, at_once, SIGTERM, 0},
      {"log removed, no request, killed a second later", log_removed, nullptr, a_second, SIGKILL, -1},
      {"main file removed, stopped with SIGTERM at once", file_removed, nullptr, at_once, SIGTERM, 0},
      {"main file removed, noticed by /health, then SIGTERM", file_removed, "/health", at_once, SIGTERM, 0},
      {"main file removed, no request, killed a second later", file_removed, nullptr, a_second, SIGKILL, -1},
      {"main file replaced, noticed by a push, then killed", file_replaced, "/api/v1/sync/push", at_once, SIGKILL, -1},
      {"main file replaced, no request, killed a second later", file_replaced, nullptr, a_second, SIGKILL, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    ASSERT_TRUE(server.start()) << server.banner();
    const test_support::Account account = test_support::register_account(server, "alice");
    (void)test_support::register_account(server, "bob");
    // The accounts in the main file, as after any earlier run; the rows only in the log.
    EXPECT_EQ(server.stop_with(SIGTERM), 0);
    ASSERT_TRUE(server.start()) << server.banner();
    ASSERT_EQ(test_support::push(server, account, fifty_entries(account.personal))["applied"].size(), 50u);

    c.change(server.database());
    if (c.noticed_by) {
      const bool push = std::string_view(c.noticed_by) == "/api/v1/sync/push";
      RawReply served =
          server.call(push ? "POST" : "GET", c.noticed_by, push ? R"({"entries":[]})" : "", push ? account.token : "");
      EXPECT_EQ(served.status, 200) << served.body;
    }
    std::this_thread::sleep_for(c.quiet);
    EXPECT_EQ(server.stop_with(c.stop_signal), c.exit_status);

    if (!server.start()) {
      ADD_FAILURE() << server.banner();
      continue;
    }
    EXPECT_NE(server.banner().find("accounts  2\n"), std::string::npos) << server.banner();
    test_support::DatabaseFile database(server.database());
    EXPECT_EQ(database.value("SELECT COUNT(*) FROM time_entries"), "50");
    EXPECT_EQ(database.value("SELECT COUNT(*) FROM local_users"), "2");
    for (const char* login : {"alice", "bob"}) {
      EXPECT_EQ(
          server
              .call("POST", "/api/v1/auth/login", json::write(json::Value{{"login", login}, {"password", "password1"}}))
              .status,
          200)
          << login;
    }
    // A file found in the database's place is kept beside it, not overwritten.
    int kept = 0;
    for (const auto& file : fs::directory_iterator(server.data_folder())) {
      if (file.path().filename().string().starts_with("tallyhour-server.db.replaced-")) ++kept;
    }
    EXPECT_EQ(kept, c.change == file_replaced ? 1 : 0);
  }
}

// A put-back the data folder refuses is said as such, with what keeps the
// data (the server kept running), and tried again until it succeeds.
TEST(DatabaseFile, APutBackTheFolderRefusesIsTriedAgainUntilItSucceeds) {
  ServerProcess server(ServerProcess::Options{.as_nobody = true});
  fs::create_directory(server.data_folder());
  fs::permissions(server.folder(), fs::perms(0755));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(server.data_folder().c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(server.start()) << server.banner();
  const test_support::Account account = test_support::register_account(server, "alice");
  ASSERT_EQ(test_support::push(server, account, fifty_entries(account.personal))["applied"].size(), 50u);

  ASSERT_TRUE(fs::remove(server.database()));
  fs::permissions(server.data_folder(), fs::perms(0555));
  RawReply refused = server.call("POST", "/api/v1/sync/push", R"({"entries":[]})", account.token);
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.json["error"]["message"],
            "the server cannot keep data: its database file was removed or replaced and could not be written back "
            "yet (Permission denied); keep the server running: it keeps trying, and a stop now would lose data");
  EXPECT_EQ(server.call("GET", "/health").status, 503);

  fs::permissions(server.data_folder(), fs::perms(0755));
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    status = server.call("GET", "/health").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server.call("POST", "/api/v1/sync/push", R"({"entries":[]})", account.token).status, 200);
  EXPECT_EQ(server.stop_with(SIGKILL), -1);

  ASSERT_TRUE(server.start()) << server.banner();
  EXPECT_EQ(test_support::DatabaseFile(server.database()).value("SELECT COUNT(*) FROM time_entries"), "50");
  EXPECT_EQ(server.call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})").status, 200);
}

// A full disk is named as such on every route that writes, never a generic
// 500, and the server serves again once there is room.
TEST(DatabaseFile, AFullDiskAnswers507) {
  ServerProcess server;
  test_support::SmallDisk disk(server.data_folder(), "3m");
  if (!disk.mounted()) GTEST_SKIP() << "no rights to mount a small file system here";
  ASSERT_TRUE(server.start()) << server.banner();
  RawReply registered = server.call("POST", "/api/v1/auth/register", R"({"login":"alice","password":"password1"})");
  ASSERT_EQ(registered.status, 200);
  const std::string token = registered.json["access_token"];
  const std::string refresh = registered.json["refresh_token"];

  // Push large entries until the disk is full.
  RawReply full;
  const std::string task(4000, 'x');
  for (int batch = 0; batch < 200 && full.status != 507; ++batch) {
    json::Value entries = json::Value::array();
    for (int i = 0; i < 50; ++i) {
      std::string id = "e" + std::to_string(batch) + "-" + std::to_string(i);
      entries.push_back(json::Value{{"id", id},
                                    {"entity_type", "time_entry"},
                                    {"action", "create"},
                                    {"payload",
                                     {{"id", id},
                                      {"task", task},
                                      {"description", task},
                                      {"start_time", "2024-03-01T09:00:00+00:00"},
                                      {"updated_at", "2024-03-01T10:00:00+00:00"}}}});
    }
    full = server.call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", entries}}), token);
    ASSERT_TRUE(full.status == 200 || full.status == 507) << full.status << " " << full.body;
  }
  ASSERT_EQ(full.status, 507);
  EXPECT_TRUE(full.head.starts_with("HTTP/1.1 507 Insufficient Storage\r\n")) << full.head;
  EXPECT_EQ(full.json["error"]["message"], "the server's disk is full");
  // A monitor hears it too, not "database ok" while writes fail.
  RawReply health = server.call("GET", "/health");
  EXPECT_EQ(health.status, 507) << health.body;
  EXPECT_EQ(health.json["database"], "storage full");
  EXPECT_EQ(health.json["status"], "error");
  struct Case {
    const char* name;
    std::string path;
    std::string body;
  } cases[] = {
      {"sign-in", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})"},
      {"renewal", "/api/v1/auth/refresh", json::write(json::Value{{"refresh_token", refresh}})},
  };
  // What is left of the disk is taken too; a write that still fits in the
  // space the database's files hold already succeeds, any other is a 507.
  {
    std::ofstream filler(server.data_folder() / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply reply = server.call("POST", c.path, c.body);
    EXPECT_TRUE(reply.status == 200 || reply.status == 507) << reply.status << " " << reply.body;
    if (reply.status == 507) {
      EXPECT_EQ(reply.json["error"]["message"], "the server's disk is full");
    }
  }
  // Room again: the server takes writes as before, and /health says so once
  // the last full disk it met lies a probe interval back.
  fs::remove(server.data_folder() / "filler");
  EXPECT_EQ(server.call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})").status, 200);
  int status = 0;
  for (int i = 0; i < 80 && status != 200; ++i) {
    status = server.call("GET", "/health").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server.call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})").status, 200);
  server.stop();
}

}  // namespace
}  // namespace th::server::itest
