// Desktop-like calls against the real server: accounts, a team with its
// roles, pushes and pulls, and direct reads of the server's database file.
// Shared by the server's own integration tests and the desktop's sync tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/server_process.hpp"

namespace th::test_support {

namespace fs = std::filesystem;

// Drives the server's HTTP API as a client would and reads its database file directly.
// register_account() yields the token that the other calls send, create_team() and join_team()
// build a shared workspace, and operation() wraps a payload for push() or push_one(). Failed
// expectations are reported to the running gtest test, but the helpers that return a value still
// return, so a caller may go on with an empty account or id. DatabaseFile lets a test compare the
// server's answers with the stored rows.
struct Account {
  std::string token;
  std::string id;
  std::string personal;  // the personal workspace's id
};

inline Account register_account(const ServerProcess& server, const std::string& login) {
  RawReply reply = server.call("POST", "/api/v1/auth/register",
                               json::write(json::Value{{"login", login}, {"password", "password1"}}));
  // EXPECT rather than ASSERT, since gtest's fatal assertions need a function that returns void.
  // The early return keeps the fields of a failed answer from being read.
  EXPECT_EQ(reply.status, 200) << reply.body;
  if (reply.status != 200) return {};
  Account account{reply.json["access_token"], reply.json["user"]["id"], ""};
  RawReply list = server.call("GET", "/api/v1/workspaces", "", account.token);
  for (const json::Value& workspace : list.json["workspaces"]) {
    if (workspace["is_personal"] == true) account.personal = workspace["id"];
  }
  return account;
}

inline std::string create_team(const ServerProcess& server, const Account& owner, const std::string& name) {
  RawReply reply = server.call("POST", "/api/v1/workspaces", json::write(json::Value{{"name", name}}), owner.token);
  EXPECT_EQ(reply.status, 201) << reply.body;
  return reply.status == 201 ? reply.json["workspace"]["id"].get<std::string>() : std::string();
}

// The owner makes an invite for the role and the joiner redeems its code. A failed ASSERT leaves
// this function, not the calling test, which goes on unless it checks HasFatalFailure().
inline void join_team(const ServerProcess& server, const Account& owner, const Account& joiner,
                      const std::string& workspace, const std::string& role) {
  RawReply invite = server.call("POST", "/api/v1/workspaces/" + workspace + "/invites",
                                json::write(json::Value{{"role", role}}), owner.token);
  ASSERT_EQ(invite.status, 201) << invite.body;
  RawReply joined = server.call("POST", "/api/v1/workspaces/join",
                                json::write(json::Value{{"code", invite.json["code"]}}), joiner.token);
  ASSERT_EQ(joined.status, 200) << joined.body;
}

inline json::Value operation(const std::string& id, const std::string& type, const std::string& action,
                             json::Value payload) {
  return json::Value{{"id", id}, {"entity_type", type}, {"action", action}, {"payload", std::move(payload)}};
}

// Everything but the ids, updated_at and version is fixed, so two states of one entry differ just
// where the test wants. The id "e1" gives the task "Task e1", from 09:00 to 10:00 UTC.
inline json::Value entry_payload(const std::string& id, const std::string& workspace, const std::string& updated_at,
                                 std::int64_t version = 1) {
  return json::Value{{"id", id},
                     {"workspace_id", workspace},
                     {"task", "Task " + id},
                     {"start_time", "2024-03-01T09:00:00+00:00"},
                     {"end_time", "2024-03-01T10:00:00+00:00"},
                     {"updated_at", updated_at},
                     {"version", version},
                     {"tags", json::Value::array({"tag-a", "tag-b"})}};
}

inline json::Value reference_payload(const std::string& id, const std::string& workspace, const std::string& name,
                                     const std::string& updated_at) {
  return json::Value{{"id", id}, {"workspace_id", workspace}, {"name", name}, {"updated_at", updated_at}};
}

// The push answer; a non-200 answer fails the calling test.
inline json::Value push(const ServerProcess& server, const Account& account, json::Value operations) {
  RawReply reply =
      server.call("POST", "/api/v1/sync/push",
                  json::write(json::Value{{"client_id", "it"}, {"entries", std::move(operations)}}), account.token);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.json;
}

// The reason a one-operation push gave, or "applied".
inline std::string push_one(const ServerProcess& server, const Account& account, json::Value op) {
  json::Value answer = push(server, account, json::Value::array({std::move(op)}));
  if (answer["applied"].size() == 1) return "applied";
  if (answer["rejected"].size() == 1) return answer["rejected"][0]["reason"];
  // Reached when neither list holds exactly one item.
  return "<no answer>";
}

inline json::Value pull(const ServerProcess& server, const Account& account, std::int64_t since,
                        const std::string& workspace = "") {
  std::string path = "/api/v1/sync/pull?since_revision=" + std::to_string(since);
  // An empty workspace leaves the parameter out; an id is put in without percent-encoding.
  if (!workspace.empty()) path += "&workspace_id=" + workspace;
  RawReply reply = server.call("GET", path, "", account.token);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.json;
}

// Reads of the server's database file beside the running server (WAL lets
// a second connection read safely).
class DatabaseFile {
 public:
  explicit DatabaseFile(const fs::path& path) {
    // Without SQLITE_OPEN_CREATE a wrong path fails here instead of making a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
    // The server may hold a lock for a moment; a query then retries for up to 10 s before it
    // reports busy.
    sqlite3_busy_timeout(db_, 10000);
  }
  ~DatabaseFile() { sqlite3_close(db_); }
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  // The first column of every row as text ("<null>" for NULL).
  std::vector<std::string> column(const std::string& sql) const {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return values;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite owns this text and may free it at the next step, so the row is copied into a string
      // at once. An integer 5 comes out as "5".
      const unsigned char* text = sqlite3_column_text(statement, 0);
      values.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    // sqlite3_close() refuses to close while a statement is still open, so the statement must end
    // here.
    sqlite3_finalize(statement);
    return values;
  }
  std::string value(const std::string& sql) const {
    auto values = column(sql);
    return values.empty() ? "<none>" : values.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace th::test_support
