// The team workspaces the server's team and sync tests start from, each on
// a real server of its own: accounts in every role and the rows they pushed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_support/team_client.hpp"

namespace th::server::itest {

using namespace th::test_support;

// A team workspace with an owner, a member and an observer, and an outsider
// in none of its roles; `call` asks a route of the team's.
class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.banner();
    owner_ = register_account(server_, "owner");
    member_ = register_account(server_, "member");
    observer_ = register_account(server_, "observer");
    outsider_ = register_account(server_, "outsider");
    team_ = create_team(server_, owner_, "Team");
    join_team(server_, owner_, member_, team_, "member");
    join_team(server_, owner_, observer_, team_, "observer");
  }
  RawReply call(const std::string& method, const std::string& path, const Account& account,
                const std::string& body = "") {
    return server_.call(method, "/api/v1/workspaces/" + team_ + path, body, account.token);
  }

  ServerProcess server_;
  Account owner_, member_, observer_, outsider_;
  std::string team_;
};

// A team workspace with an owner, a member, an observer, a removed member and
// an outsider, and rows each of them pushed before the removal.
class Team : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.banner();
    owner_ = register_account(server_, "owner");
    member_ = register_account(server_, "member");
    observer_ = register_account(server_, "observer");
    removed_ = register_account(server_, "removed");
    outsider_ = register_account(server_, "outsider");
    team_ = create_team(server_, owner_, "Team");
    join_team(server_, owner_, member_, team_, "member");
    join_team(server_, owner_, observer_, team_, "observer");
    join_team(server_, owner_, removed_, team_, "member");

    const std::string t = "2024-03-01T10:00:00+00:00";
    ASSERT_EQ(push_one(server_, owner_, operation("1", "time_entry", "create", entry_payload("owner-entry", team_, t))),
              "applied");
    ASSERT_EQ(
        push_one(server_, member_, operation("1", "time_entry", "create", entry_payload("member-entry", team_, t))),
        "applied");
    ASSERT_EQ(
        push_one(server_, removed_, operation("1", "time_entry", "create", entry_payload("removed-entry", team_, t))),
        "applied");
    ASSERT_EQ(push_one(server_, owner_,
                       operation("1", "time_entry", "create", entry_payload("personal-entry", owner_.personal, t))),
              "applied");
    ASSERT_EQ(push_one(server_, owner_,
                       operation("1", "client", "create", reference_payload("owner-client", team_, "Acme", t))),
              "applied");
    RawReply removal =
        server_.call("DELETE", "/api/v1/workspaces/" + team_ + "/members/" + removed_.id, "", owner_.token);
    ASSERT_EQ(removal.status, 200) << removal.body;
  }

  // A stamp later than every earlier one of the test.
  std::string next_stamp() {
    // One second apart, each a sound time (the server refuses a second of 61).
    ++stamp_;
    auto two = [](int value) { return std::string(value < 10 ? "0" : "") + std::to_string(value); };
    return "2024-03-02T1" + std::to_string(stamp_ / 3600) + ":" + two(stamp_ / 60 % 60) + ":" + two(stamp_ % 60) +
           "+00:00";
  }

  ServerProcess server_;
  Account owner_, member_, observer_, removed_, outsider_;
  std::string team_;
  int stamp_ = 0;
};

}  // namespace th::server::itest
