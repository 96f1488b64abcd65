// The real tallyhour_server over HTTP on 127.0.0.1: routes, accounts,
// workspaces, error answers, bad input, and start-up faults.
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.hpp"
#include "test_support/server_process.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/team_client.hpp"
#include "test_support/temp_folder.hpp"

namespace th::server::itest {

namespace fs = std::filesystem;

// The process and HTTP helpers every test program shares.
using test_support::connect_loopback;
using test_support::http_exchange;
using test_support::parse_reply;
using test_support::RawReply;
using test_support::read_file;
using test_support::request_text;
using test_support::ServerProcess;
namespace {

// Every answer's fixed head lines.
void expect_fixed_head(const RawReply& reply) {
  for (const char* line :
       {"Content-Type: application/json\r\n", "Connection: close\r\n", "Access-Control-Allow-Origin: *\r\n",
        "Access-Control-Allow-Headers: Authorization, Content-Type\r\n",
        "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"}) {
    EXPECT_NE(reply.head.find(line), std::string::npos) << line;
  }
}

std::string error_body(const char* code, const std::string& message) {
  return std::string(R"({"error":{"code":")") + code + R"(","message":")" + message + "\"}}";
}

void run_sql(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()) << server_.banner(); }
  ServerProcess server_;
};

TEST_F(Server, BannerAndEndpointFile) {
  std::string endpoint = read_file(server_.data_folder() / "endpoint.txt");
  std::string local = "http://127.0.0.1:" + std::to_string(server_.port());
  EXPECT_TRUE(endpoint.starts_with(local + "\n"));
  EXPECT_EQ(endpoint.find('\r'), std::string::npos);
  const std::string& banner = server_.banner();
  EXPECT_TRUE(banner.starts_with("tallyhour_server: data      " + server_.data_folder().string() +
                                 "\n"
                                 "tallyhour_server: schema    v1\n"
                                 "tallyhour_server: accounts  0\n"
                                 "tallyhour_server: local     " +
                                 local + "\n"))
      << banner;
  EXPECT_TRUE(
      banner.ends_with("tallyhour_server: the first account to register becomes the administrator\n"
                       "tallyhour_server: press Ctrl+C to stop\n"));
  EXPECT_FALSE(fs::exists(server_.data_folder() / ".write-probe"));
}

TEST_F(Server, HealthOptionsAndUnknownRoutes) {
  RawReply health = server_.call("GET", "/health");
  EXPECT_TRUE(health.head.starts_with("HTTP/1.1 200 OK\r\n"));
  expect_fixed_head(health);
  EXPECT_EQ(health.body,
            R"({"database":"ok","revision":0,"schema":1,"service":"tallyhour-server","status":"ok","users":0})");

  RawReply options = server_.call("OPTIONS", "/anything/at/all");
  EXPECT_TRUE(options.head.starts_with("HTTP/1.1 204 No Content\r\n"));
  expect_fixed_head(options);
  EXPECT_EQ(options.head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(options.body, "");

  for (const char* method : {"POST", "get", "DELETE"}) {
    SCOPED_TRACE(method);
    RawReply missing = server_.call(method, "/health");
    EXPECT_EQ(missing.status, 404);
    expect_fixed_head(missing);
    EXPECT_EQ(missing.body, error_body("not_found", "unknown endpoint"));
  }
  EXPECT_EQ(server_.raw("GET /health\r\n\r\n").status, 200);  // no protocol version
}

TEST_F(Server, AccountLifecycle) {
  RawReply registered = server_.call("POST", "/api/v1/auth/register",
                                     R"({"login":"alice","password":"password1","full_name":"Alice A"})");
  ASSERT_EQ(registered.status, 200) << registered.body;
  std::string access = registered.json["access_token"];
  std::string refresh = registered.json["refresh_token"];
  std::string id = registered.json["user"]["id"];
  EXPECT_EQ(registered.body, R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
                                 R"(","user":{"email":"","full_name":"Alice A","id":")" + id +
                                 R"(","login":"alice","timezone":"UTC"}})");

  RawReply workspaces = server_.call("GET", "/api/v1/workspaces", "", access);
  ASSERT_EQ(workspaces.status, 200);
  ASSERT_EQ(workspaces.json["workspaces"].size(), 1u);
  EXPECT_EQ(workspaces.json["workspaces"][0]["name"], "Alice A");
  EXPECT_EQ(workspaces.json["workspaces"][0]["is_personal"], true);
  EXPECT_EQ(workspaces.json["workspaces"][0]["role"], "owner");

  RawReply profile = server_.call("GET", "/api/v1/auth/profile", "", access);
  EXPECT_EQ(profile.body,
            R"({"email":"","full_name":"Alice A","id":")" + id + R"(","login":"alice","timezone":"UTC"})");

  RawReply login = server_.call("POST", "/api/v1/auth/login", R"({"login":"ALICE","password":"password1"})");
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(login.json["user"]["id"], id);

  RawReply renewed = server_.call("POST", "/api/v1/auth/refresh", json::write({{"refresh_token", refresh}}));
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(renewed.json.size(), 2u);
  EXPECT_EQ(server_.call("POST", "/api/v1/auth/refresh", json::write({{"refresh_token", refresh}})).status, 401);

  RawReply out = server_.call("POST", "/api/v1/auth/logout", "", renewed.json["access_token"]);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{}");
  for (const std::string& token : {access, std::string(login.json["access_token"])}) {
    EXPECT_EQ(server_.call("GET", "/api/v1/auth/profile", "", token).status, 401);
  }
  EXPECT_EQ(server_.call("GET", "/health").json["users"], 1);

  // The second account is no administrator.
  ASSERT_EQ(server_.call("POST", "/api/v1/auth/register", R"({"login":"bob","password":"password1"})").status, 200);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(server_.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT group_concat(login || is_admin, ',') FROM (SELECT * FROM local_users ORDER BY login)",
                     -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "alice1,bob0");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST_F(Server, WorkspaceCreateRenameJoin) {
  RawReply owner = server_.call("POST", "/api/v1/auth/register", R"({"login":"owner","password":"password1"})");
  RawReply member = server_.call("POST", "/api/v1/auth/register", R"({"login":"member","password":"password1"})");
  std::string owner_token = owner.json["access_token"];
  std::string member_token = member.json["access_token"];

  RawReply created = server_.call("POST", "/api/v1/workspaces", R"({"name":" Team "})", owner_token);
  ASSERT_EQ(created.status, 201);
  EXPECT_TRUE(created.head.starts_with("HTTP/1.1 201 Created\r\n"));
  std::string id = created.json["workspace"]["id"];
  EXPECT_EQ(created.body, R"({"workspace":{"id":")" + id + R"(","name":"Team"}})");

  run_sql(server_.database(),
          "INSERT INTO workspace_invites (id, workspace_id, code, role, created_at) VALUES ('i1', '" + id +
              "', 'TH-ABCD-EFGH', 'member', '2024-01-01T00:00:00+00:00')");
  RawReply joined = server_.call("POST", "/api/v1/workspaces/join", R"({"code":" th-abcd-efgh "})", member_token);
  EXPECT_EQ(joined.status, 200);
  EXPECT_EQ(joined.body, R"({"workspace_id":")" + id + "\"}");

  EXPECT_EQ(server_.call("PATCH", "/api/v1/workspaces/" + id, R"({"name":"Renamed"})", member_token).body,
            error_body("forbidden", "forbidden: only the owner may do this"));
  EXPECT_EQ(server_.call("PATCH", "/api/v1/workspaces/" + id + "/", R"({"name":"Renamed"})", owner_token).body, "{}");

  RawReply list = server_.call("GET", "/api/v1/workspaces", "", member_token);
  ASSERT_EQ(list.json["workspaces"].size(), 2u);
  bool found = false;
  for (const auto& item : list.json["workspaces"]) {
    if (item["id"] == id) {
      found = true;
      EXPECT_EQ(item["name"], "Renamed");
      EXPECT_EQ(item["role"], "member");
      EXPECT_EQ(item["is_personal"], false);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(Server, EveryErrorCodeWithItsBody) {
  RawReply alice = server_.call("POST", "/api/v1/auth/register", R"({"login":"alice","password":"password1"})");
  std::string token = alice.json["access_token"];
  std::string id = alice.json["user"]["id"];
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"invalid_request", request_text("POST", "/api/v1/workspaces", R"({"name":""})", token), 400,
       error_body("invalid_request", "name is required")},
      {"unauthorized", request_text("GET", "/api/v1/workspaces"), 401,
       error_body("unauthorized", "missing bearer token")},
      {"forbidden", request_text("PATCH", "/api/v1/workspaces/not-mine", R"({"name":"x"})", token), 403,
       error_body("forbidden", "forbidden: not a member of this workspace")},
      {"not_found", request_text("GET", "/api/v1/nothing"), 404, error_body("not_found", "unknown endpoint")},
      {"conflict", request_text("POST", "/api/v1/auth/register", R"({"login":"alice","password":"password2"})"), 409,
       error_body("conflict", "this login already exists with a different password")},
      {"internal",
       request_text("POST", "/api/v1/auth/register",
                    json::write({{"login", "bob"}, {"password", "password1"}, {"id", id}})),
       // The database's own text goes to the server's log only.
       500, error_body("internal", "internal server error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply reply = server_.raw(c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    expect_fixed_head(reply);
  }
}

// Each bad input is closed or refused, and the server answers the next request.
TEST_F(Server, BadInputLeavesTheServerServing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool half_close;
    int status;  // 0: closed without an answer
    const char* message;
  } cases[] = {
      {"over-long request line", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", false, 400,
       "request line too long"},
      {"over-long header line", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'b') + "\r\n\r\n", false, 400,
       "header line too long"},
      {"too many headers",
       [] {
         std::string text = "GET /health HTTP/1.1\r\n";
         for (int i = 0; i < 200; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
         return text + "\r\n";
       }(),
       false, 400, "too many header lines"},
      {"content length 2^63", "POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n{}",
       false, 400, "request body too large"},
      {"body shorter than announced", "POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"lo", true, 0,
       nullptr},
      {"deep json", request_text("POST", "/api/v1/auth/register", std::string(100000, '[')), false, 400,
       "login is required"},
      {"garbage bytes", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\xff\xfe\r\n\r\n", 17), true, 0,
       nullptr},
      {"request line alone", "GET\r\n\r\n", true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply reply = server_.raw(c.bytes, c.half_close);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 0) {
      EXPECT_FALSE(reply.answered);
    } else {
      EXPECT_EQ(reply.body, error_body("invalid_request", c.message));
    }
    EXPECT_EQ(server_.call("GET", "/health").status, 200);
  }
  EXPECT_TRUE(server_.running());
}

// Each connection has its own thread: clients that send half a request, or
// nothing, hold no lock and do not delay anyone else.
TEST_F(Server, SlowClientsDoNotBlockOthers) {
  std::vector<int> idle;
  for (const char* partial : {"", "GET /hea", "POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: 50\r\n\r\n{"}) {
    int fd = connect_loopback(server_.port());
    ASSERT_GE(fd, 0);
    ::send(fd, partial, std::strlen(partial), MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(server_.call("GET", "/health").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (int fd : idle) ::close(fd);
}

// Holds 127.0.0.1 listeners on ports so the server cannot bind them.
struct PortBlocker {
  explicit PortBlocker(std::uint16_t first, std::uint16_t last) {
    for (std::uint32_t port = first; port <= last; ++port) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Earlier servers' closed connections linger in TIME_WAIT on these ports.
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0) {
        fds.push_back(fd);
      } else {
        ::close(fd);  // taken by someone else: busy all the same
      }
    }
  }
  ~PortBlocker() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

// Asking for the usage, or giving an argument the program does not take, ends
// it at once: no data folder is made and no port is opened.
TEST(StartUp, ArgumentsPrintTheUsageAndStartNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool usage_on_output;
  } cases[] = {
      {"help", {"--help"}, 0, true},
      {"short help", {"-h"}, 0, true},
      {"unknown", {"--port=9000"}, 2, false},
      {"help and more", {"--help", "extra"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder folder("th-server-args");
    const fs::path binary = folder / "tallyhour_server";
    fs::copy_file(TH_SERVER_BINARY, binary);
    test_support::ChildProcess child;
    ASSERT_TRUE(child.start(binary.string(), c.args));
    const std::string first_line = child.read_line();
    const auto status = child.wait_exit(std::chrono::seconds(5));
    if (!status) child.kill();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(first_line.starts_with("Usage: tallyhour_server"), c.usage_on_output) << first_line;
    EXPECT_FALSE(fs::exists(folder / "serverdata"));
  }
}

TEST(StartUp, BusyPortMovesToTheNext) {
  PortBlocker blocker(8080, 8080);
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  EXPECT_GT(server.port(), 8080);
  EXPECT_NE(server.banner().find("local     http://127.0.0.1:" + std::to_string(server.port()) + "\n"),
            std::string::npos);
  EXPECT_EQ(server.call("GET", "/health").status, 200);
}

// A restart comes up where the last run was, not on a lower port that came
// free meanwhile: the desktops know the server by that port.
TEST(StartUp, ARestartTriesTheLastPortFirst) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  const std::uint16_t lower = server.port();
  server.stop();
  std::uint16_t moved = 0;
  {
    PortBlocker blocker(lower, lower);
    ASSERT_TRUE(server.start()) << server.banner();
    moved = server.port();
    ASSERT_NE(moved, lower);
    server.stop();
  }
  ASSERT_TRUE(server.start()) << server.banner();
  EXPECT_EQ(server.port(), moved);
  EXPECT_TRUE(
      read_file(server.data_folder() / "endpoint.txt").starts_with("http://127.0.0.1:" + std::to_string(moved) + "\n"));
}

TEST(StartUp, AllPortsBusyIsFatal) {
  PortBlocker blocker(8080, 8099);
  ServerProcess server;
  EXPECT_FALSE(server.start());
  EXPECT_EQ(server.exit_status(), 1);
  EXPECT_EQ(server.banner(), "tallyhour_server: fatal: binding port 8080: Address already in use\n");
  EXPECT_TRUE(read_file(server.data_folder() / "endpoint.txt").starts_with("http://127.0.0.1:8080\n"));
}

TEST(StartUp, ReadOnlyDataFolderIsFatal) {
  ServerProcess server(ServerProcess::Options{.as_nobody = true});
  fs::create_directory(server.data_folder());
  std::ofstream(server.data_folder() / "endpoint.txt") << "old\n";
  fs::permissions(server.folder(), fs::perms(0755));
  fs::permissions(server.data_folder(), fs::perms(0555));
  EXPECT_FALSE(server.start());
  EXPECT_EQ(server.exit_status(), 1);
  EXPECT_EQ(server.banner(), "tallyhour_server: fatal: the data directory " + server.data_folder().string() +
                                 " is not writable; move the server to a writable folder\n");
  EXPECT_EQ(read_file(server.data_folder() / "endpoint.txt"), "old\n");
  EXPECT_FALSE(fs::exists(server.database()));
}

TEST(StartUp, CorruptDatabaseIsFatal) {
  ServerProcess server;
  fs::create_directory(server.data_folder());
  std::string garbage(8192, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(server.database(), std::ios::binary) << garbage;
  EXPECT_FALSE(server.start());
  EXPECT_EQ(server.exit_status(), 1);
  std::string path = server.database().string();
  EXPECT_EQ(server.banner(),
            "tallyhour_server: fatal: opening " + path + ": database corrupt: " + path + " (file is not a database)\n");
  EXPECT_FALSE(fs::exists(server.data_folder() / "endpoint.txt"));
}

TEST(StartUp, RestartKeepsDataAndPort) {
  ServerProcess server;
  ASSERT_TRUE(server.start());
  std::uint16_t first_port = server.port();
  ASSERT_EQ(server.call("POST", "/api/v1/auth/register", R"({"login":"alice","password":"password1"})").status, 200);
  server.stop();
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.port(), first_port);
  EXPECT_NE(server.banner().find("accounts  1\n"), std::string::npos);
  EXPECT_EQ(server.banner().find("first account"), std::string::npos);
  EXPECT_EQ(server.call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})").status, 200);
}

}  // namespace
}  // namespace th::server::itest

namespace th::server::itest {
namespace {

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

}  // namespace
}  // namespace th::server::itest

namespace th::server::itest {
namespace {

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
    json::Value operations = json::Value::array();
    for (int i = 0; i < 50; ++i) {
      const std::string id = "e" + std::to_string(i);
      operations.push_back(
          test_support::operation(std::to_string(i), "time_entry", "create",
                                  test_support::entry_payload(id, account.personal, "2024-03-01T10:00:00+00:00")));
    }
    ASSERT_EQ(test_support::push(server, account, operations)["applied"].size(), 50u);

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
  json::Value operations = json::Value::array();
  for (int i = 0; i < 50; ++i) {
    const std::string id = "e" + std::to_string(i);
    operations.push_back(
        test_support::operation(std::to_string(i), "time_entry", "create",
                                test_support::entry_payload(id, account.personal, "2024-03-01T10:00:00+00:00")));
  }
  ASSERT_EQ(test_support::push(server, account, operations)["applied"].size(), 50u);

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
