// A server state on a real database file with a pinned clock, and requests
// dispatched through the real route table without sockets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "server/database.hpp"
#include "server/routes.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"
#include "test_support/temp_folder.hpp"

namespace th::server::testing {

using TempFolder = th::test_support::TempFolder;

// A status of 0 means that no response came back, as after a handler that throws.
struct Reply {
  std::uint16_t status = 0;
  json::Value body;
  std::string raw;
};

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono;
    now_ = sys_days{year{2024} / 3 / 31} + hours{1};
    auto connection = store::check_integrity(folder_.path() / "tallyhour-server.db");
    ASSERT_TRUE(connection) << connection.error().text();
    ASSERT_TRUE(apply_server_schema(*connection));
    // The clock reads now_ at each call, so a test moves the server's time by assigning now_. It
    // holds a pointer to the fixture and must not be called after the fixture is gone.
    state_ = std::make_shared<ServerState>(std::move(*connection), [this] { return now_; });
    router_ = std::make_unique<SharedRouter>(build_router(state_));
  }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& token = "") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    // The key is lower-case because these requests skip the reader, which would have lowered it.
    if (!token.empty()) request.headers["authorization"] = "Bearer " + token;
    return send(request);
  }

  Reply send(const HttpRequest& request) {
    auto response = router_->dispatch_request(request);
    Reply reply;
    if (!response) return reply;
    reply.status = response->status;
    reply.raw = response->body;
    reply.body = parse_json_body(response->body);
    return reply;
  }

  // Registers and answers the access token, refresh token and user id.
  struct Account {
    std::string access;
    std::string refresh;
    std::string id;
  };
  Account register_account(const std::string& login, const std::string& password = "password1") {
    Reply reply =
        call("POST", "/api/v1/auth/register", json::write(json::Value{{"login", login}, {"password", password}}));
    // ASSERT needs a void function, so a failure is recorded here and an empty account returned.
    EXPECT_EQ(reply.status, 200) << reply.raw;
    if (reply.status != 200) return {};
    return {reply.body["access_token"], reply.body["refresh_token"], reply.body["user"]["id"]};
  }

  // Runs SQL on the server's connection (seeding rows, reading them back).
  void exec(const std::string& sql) {
    auto db = state_->lock();
    auto done = store::execute_batch(db.connection(), sql);
    // Leaves only this helper on failure; the calling test goes on.
    ASSERT_TRUE(done) << done.error().text();
  }
  // Gives the first column of the first row as text, so an integer 3 compares equal to "3".
  // Errors, no rows and NULL give markers in angle brackets.
  std::string query_text(const std::string& sql) {
    auto db = state_->lock();
    auto statement = store::Statement::prepare(db.connection(), sql);
    EXPECT_TRUE(statement) << statement.error().text();
    if (!statement) return "<error>";
    auto row = statement->step();
    if (!row || !*row) return "<none>";
    if (statement->is_null(0)) return "<null>";
    if (statement->column_type(0) == SQLITE_INTEGER) return std::to_string(*statement->integer(0));
    // The first fallback turns a read error into no text, the second turns that into the marker.
    return statement->optional_text(0).value_or(std::nullopt).value_or("<not text>");
  }

  // Declared first and so destroyed last, after the router and the state that use the database
  // inside it.
  TempFolder folder_;
  Instant now_;
  SharedState state_;
  std::unique_ptr<SharedRouter> router_;
};

}  // namespace th::server::testing
