// The real tallyhour_server over HTTP on 127.0.0.1: routes, accounts,
// workspaces, error answers and bad input.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "server/itests/server_itest_support.hpp"

namespace th::server::itest {
namespace {

// Every answer's fixed head lines.
void expect_fixed_head(const RawReply& reply) {
  // Each entry ends in CRLF, so a value must match up to the end of its header line. This also
  // works for the last header, because parse_reply keeps that header's CRLF in head.
  for (const char* line :
       {"Content-Type: application/json\r\n", "Connection: close\r\n", "Access-Control-Allow-Origin: *\r\n",
        "Access-Control-Allow-Headers: Authorization, Content-Type\r\n",
        "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"}) {
    EXPECT_NE(reply.head.find(line), std::string::npos) << line;
  }
}

// Callers compare the result with the reply byte for byte, so key order and spacing count. Nothing
// is escaped here: code and message must hold no character that JSON would escape, such as a quote
// or a backslash.
std::string error_body(const char* code, const std::string& message) {
  return std::string(R"({"error":{"code":")") + code + R"(","message":")" + message + "\"}}";
}

// gtest builds a new fixture for each test, so each one gets its own process, private folder and
// empty database. That is why tests can expect exact user counts and reuse the same logins.
class Server : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can rely on a server that
  // has announced its port. The message carries whatever the server wrote to standard error.
  void SetUp() override { ASSERT_TRUE(server_.start()) << server_.banner(); }
  ServerProcess server_;
};

TEST_F(Server, BannerAndEndpointFile) {
  std::string endpoint = read_file(server_.data_folder() / "endpoint.txt");
  // port() was itself parsed out of endpoint.txt, so the checks below pin the exact form of that
  // line and that the banner names the same port.
  std::string local = "http://127.0.0.1:" + std::to_string(server_.port());
  EXPECT_TRUE(endpoint.starts_with(local + "\n"));
  EXPECT_EQ(endpoint.find('\r'), std::string::npos);
  const std::string& banner = server_.banner();
  // Only the start and the end of the banner are pinned. Text between the local address and the
  // two closing lines may vary without failing the test.
  EXPECT_TRUE(banner.starts_with("tallyhour_server: data      " + server_.data_folder().string() +
                                 "\n"
                                 "tallyhour_server: schema    v1\n"
                                 "tallyhour_server: accounts  0\n"
                                 "tallyhour_server: local     " +
                                 local + "\n"))
      << banner;
  // The line about the first account belongs to a database without accounts;
  // RestartKeepsDataAndPort checks that it is gone once one exists.
  EXPECT_TRUE(
      banner.ends_with("tallyhour_server: the first account to register becomes the administrator\n"
                       "tallyhour_server: press Ctrl+C to stop\n"));
  EXPECT_FALSE(fs::exists(server_.data_folder() / ".write-probe"));
}

TEST_F(Server, HealthOptionsAndUnknownRoutes) {
  RawReply health = server_.call("GET", "/health");
  EXPECT_TRUE(health.head.starts_with("HTTP/1.1 200 OK\r\n"));
  expect_fixed_head(health);
  // Compared as text, not as parsed JSON, so an added field or a changed key order fails. The zero
  // users hold because the database is new.
  EXPECT_EQ(health.body,
            R"({"database":"ok","revision":0,"schema":1,"service":"tallyhour-server","status":"ok","users":0})");

  // The path matches no route, yet the answer is 204 and not 404: OPTIONS is answered for a path
  // the server does not know, as a browser's preflight request needs.
  RawReply options = server_.call("OPTIONS", "/anything/at/all");
  EXPECT_TRUE(options.head.starts_with("HTTP/1.1 204 No Content\r\n"));
  expect_fixed_head(options);
  // A 204 answer has no body, so it must not announce a length either.
  EXPECT_EQ(options.head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(options.body, "");

  // A known path with another method gives 404, not 405. The lower-case "get" is in the list
  // because HTTP method names are case-sensitive.
  for (const char* method : {"POST", "get", "DELETE"}) {
    SCOPED_TRACE(method);
    RawReply missing = server_.call(method, "/health");
    EXPECT_EQ(missing.status, 404);
    expect_fixed_head(missing);
    EXPECT_EQ(missing.body, error_body("not_found", "unknown endpoint"));
  }
  // Sent raw because request_text would add a version and a Host header.
  EXPECT_EQ(server_.raw("GET /health\r\n\r\n").status, 200);  // no protocol version
}

TEST_F(Server, AccountLifecycle) {
  // The request gives no email and no timezone; the expected reply shows the defaults, an empty
  // email and UTC.
  RawReply registered = server_.call("POST", "/api/v1/auth/register",
                                     R"({"login":"alice","password":"password1","full_name":"Alice A"})");
  ASSERT_EQ(registered.status, 200) << registered.body;
  // Tokens and id are read from the parsed reply and then spliced into the expected text. The
  // comparison therefore fixes all other bytes, including the key order and the absence of further
  // fields.
  std::string access = registered.json["access_token"];
  std::string refresh = registered.json["refresh_token"];
  std::string id = registered.json["user"]["id"];
  EXPECT_EQ(registered.body, R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
                                 R"(","user":{"email":"","full_name":"Alice A","id":")" + id +
                                 R"(","login":"alice","timezone":"UTC"}})");

  // Nothing has created a workspace explicitly: registering alone must give the account a personal
  // one, named after full_name and owned by the account.
  RawReply workspaces = server_.call("GET", "/api/v1/workspaces", "", access);
  ASSERT_EQ(workspaces.status, 200);
  ASSERT_EQ(workspaces.json["workspaces"].size(), 1u);
  EXPECT_EQ(workspaces.json["workspaces"][0]["name"], "Alice A");
  EXPECT_EQ(workspaces.json["workspaces"][0]["is_personal"], true);
  EXPECT_EQ(workspaces.json["workspaces"][0]["role"], "owner");

  RawReply profile = server_.call("GET", "/api/v1/auth/profile", "", access);
  EXPECT_EQ(profile.body,
            R"({"email":"","full_name":"Alice A","id":")" + id + R"(","login":"alice","timezone":"UTC"})");

  // The login was registered as "alice"; the upper-case spelling must find the same account, which
  // the equal id proves.
  RawReply login = server_.call("POST", "/api/v1/auth/login", R"({"login":"ALICE","password":"password1"})");
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(login.json["user"]["id"], id);

  RawReply renewed = server_.call("POST", "/api/v1/auth/refresh", json::write({{"refresh_token", refresh}}));
  ASSERT_EQ(renewed.status, 200);
  // Two members only: unlike the register reply, a refresh does not repeat the user object.
  EXPECT_EQ(renewed.json.size(), 2u);
  // A refresh token works once. The same token that succeeded just above is now refused.
  EXPECT_EQ(server_.call("POST", "/api/v1/auth/refresh", json::write({{"refresh_token", refresh}})).status, 401);

  RawReply out = server_.call("POST", "/api/v1/auth/logout", "", renewed.json["access_token"]);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{}");
  // Neither of these tokens is the one sent to logout, the first coming from register and the
  // second from login, yet both must be refused afterwards.
  for (const std::string& token : {access, std::string(login.json["access_token"])}) {
    EXPECT_EQ(server_.call("GET", "/api/v1/auth/profile", "", token).status, 401);
  }
  // The count is of accounts, not of sessions: registering, logging in and refreshing as alice
  // still leaves one user.
  EXPECT_EQ(server_.call("GET", "/health").json["users"], 1);

  // The second account is no administrator.
  ASSERT_EQ(server_.call("POST", "/api/v1/auth/register", R"({"login":"bob","password":"password1"})").status, 200);
  // The replies checked above carry no administrator flag, so it is read from the database file.
  // The connection is read-only because the server still has the file in use.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(server_.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // The || operator joins login and flag, so alice with is_admin 1 becomes "alice1". The sorted
  // subquery puts alice before bob for group_concat.
  sqlite3_prepare_v2(db, "SELECT group_concat(login || is_admin, ',') FROM (SELECT * FROM local_users ORDER BY login)",
                     -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // The text belongs to the statement, so it must be compared before sqlite3_finalize frees it.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "alice1,bob0");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST_F(Server, WorkspaceCreateRenameJoin) {
  RawReply owner = server_.call("POST", "/api/v1/auth/register", R"({"login":"owner","password":"password1"})");
  RawReply member = server_.call("POST", "/api/v1/auth/register", R"({"login":"member","password":"password1"})");
  std::string owner_token = owner.json["access_token"];
  std::string member_token = member.json["access_token"];

  // The spaces around the name must be trimmed before it is stored: " Team " comes back as "Team".
  RawReply created = server_.call("POST", "/api/v1/workspaces", R"({"name":" Team "})", owner_token);
  ASSERT_EQ(created.status, 201);
  EXPECT_TRUE(created.head.starts_with("HTTP/1.1 201 Created\r\n"));
  std::string id = created.json["workspace"]["id"];
  EXPECT_EQ(created.body, R"({"workspace":{"id":")" + id + R"(","name":"Team"}})");

  // The invite is written straight into the file while the server runs; run_sql waits up to ten
  // seconds if the database is locked. The row refers to the workspace id, so the workspace has to
  // exist first.
  run_sql(server_.database(),
          "INSERT INTO workspace_invites (id, workspace_id, code, role, created_at) VALUES ('i1', '" + id +
              "', 'TH-ABCD-EFGH', 'member', '2024-01-01T00:00:00+00:00')");
  // The stored code is TH-ABCD-EFGH. Sending it in lower case with spaces around it checks that
  // neither case nor outer blanks matter to a person typing it in.
  RawReply joined = server_.call("POST", "/api/v1/workspaces/join", R"({"code":" th-abcd-efgh "})", member_token);
  EXPECT_EQ(joined.status, 200);
  EXPECT_EQ(joined.body, R"({"workspace_id":")" + id + "\"}");

  // This caller belongs to the workspace but does not own it, and gets another message than a
  // caller who is no member at all; EveryErrorCodeWithItsBody covers the latter.
  EXPECT_EQ(server_.call("PATCH", "/api/v1/workspaces/" + id, R"({"name":"Renamed"})", member_token).body,
            error_body("forbidden", "forbidden: only the owner may do this"));
  // The added slash at the end of the path must reach the same route.
  EXPECT_EQ(server_.call("PATCH", "/api/v1/workspaces/" + id + "/", R"({"name":"Renamed"})", owner_token).body, "{}");

  RawReply list = server_.call("GET", "/api/v1/workspaces", "", member_token);
  // The member's own personal workspace and the joined one.
  ASSERT_EQ(list.json["workspaces"].size(), 2u);
  // The list's order is not assumed, so the entry is searched by id. Without this flag, a list
  // lacking the workspace would pass with nothing checked.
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
  // Alice comes before the table because its requests are built with her token and id, and the
  // conflict case needs her login to be taken.
  RawReply alice = server_.call("POST", "/api/v1/auth/register", R"({"login":"alice","password":"password1"})");
  std::string token = alice.json["access_token"];
  std::string id = alice.json["user"]["id"];
  // Each case is a complete request with its exact answer. The conflict case repeats alice's login
  // with another password. The internal case registers bob under alice's id, which must fail with
  // a fixed text that tells the client nothing of the cause.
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
    // Errors need the same head as successes: without the allow-origin line, a browser would keep
    // a page from another origin from reading the error body.
    expect_fixed_head(reply);
  }
}

// Each bad input is closed or refused, and the server answers the next request.
TEST_F(Server, BadInputLeavesTheServerServing) {
  // The announced length 9223372036854775808 is one more than a signed 64-bit integer can hold.
  // The deep JSON case is 100000 opening brackets and none closing; it must end in the ordinary
  // answer for a missing login instead of exhausting the stack.
  struct Case {
    const char* name;
    // A std::string with its own length, because the garbage case contains zero bytes. Its 17 is
    // 13 bytes plus two CRLF pairs; a plain C string would stop at the first zero.
    std::string bytes;
    // Set where the server would otherwise go on waiting for input. In the short body case 100
    // bytes are announced and 4 sent, so only the end of the stream tells the server that no more
    // will come.
    bool half_close;
    int status;  // 0: closed without an answer
    // Null exactly where status is 0; the loop reads it only when an answer is expected.
    const char* message;
  } cases[] = {
      {"over-long request line", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", false, 400,
       "request line too long"},
      {"over-long header line", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'b') + "\r\n\r\n", false, 400,
       "header line too long"},
      {"too many headers",
       [] {
         std::string text = "GET /health HTTP/1.1\r\n";
         // Adds X-0 to X-199. Each line is short, so it is the number of headers that is refused
         // and not their length.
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
      // Status 0 alone could also mean a reply without a complete head; this requires that not a
      // single byte came back.
      EXPECT_FALSE(reply.answered);
    } else {
      EXPECT_EQ(reply.body, error_body("invalid_request", c.message));
    }
    // Asked after each case and inside its trace, so a server that stopped serving is blamed on
    // the input that caused it.
    EXPECT_EQ(server_.call("GET", "/health").status, 200);
  }
  EXPECT_TRUE(server_.running());
}

// Each connection has its own thread: clients that send half a request, or
// nothing, hold no lock and do not delay anyone else.
TEST_F(Server, SlowClientsDoNotBlockOthers) {
  std::vector<int> idle;
  // The three clients stall at different points: before any byte, inside the request line, and
  // inside the body with 1 of 50 announced bytes sent.
  for (const char* partial : {"", "GET /hea", "POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: 50\r\n\r\n{"}) {
    int fd = connect_loopback(server_.port());
    ASSERT_GE(fd, 0);
    ::send(fd, partial, std::strlen(partial), MSG_NOSIGNAL);
    // The sockets stay open until the timed call is over. Closing one earlier would release the
    // server from waiting on it, and the test would prove nothing.
    idle.push_back(fd);
  }
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(server_.call("GET", "/health").status, 200);
  // Five seconds is well under the 20-second receive timeout set by connect_loopback, so a blocked
  // server fails here too.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace th::server::itest
