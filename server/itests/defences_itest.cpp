// Defences that must not turn against the people they protect, on the real
// server: what a refusal hands back, removal and its invite code, the invite
// throttle, the connection caps and the storage budgets.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server/limits.hpp"
#include "test_support/team_client.hpp"

namespace th::server::itest {

using namespace th::test_support;
namespace {

// An owner, two members and an observer in one team.
class Defences : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.banner();
    owner_ = register_account(server_, "owner");
    member_ = register_account(server_, "member");
    colleague_ = register_account(server_, "colleague");
    observer_ = register_account(server_, "observer");
    team_ = create_team(server_, owner_, "Team");
    join_team(server_, owner_, member_, team_, "member");
    join_team(server_, owner_, colleague_, team_, "member");
    join_team(server_, owner_, observer_, team_, "observer");
  }
  RawReply call(const std::string& method, const std::string& path, const Account& account,
                const std::string& body = "") {
    return server_.call(method, "/api/v1/workspaces/" + team_ + path, body, account.token);
  }

  ServerProcess server_;
  Account owner_, member_, colleague_, observer_;
  std::string team_;
};

// A refused change brings back the stored row only when the caller's pull
// would list it: an observer narrowed to one member learns nothing of
// another's entry by naming its id in a push.
TEST_F(Defences, ARefusedPushHandsBackOnlyRowsTheCallerMaySee) {
  json::Value seen = entry_payload("seen", team_, "2024-03-02T00:00:00Z");
  json::Value hidden = entry_payload("hidden", team_, "2024-03-02T00:00:00Z");
  hidden["description"] = "the colleague's secret";
  ASSERT_EQ(push_one(server_, member_, operation("1", "time_entry", "create", seen)), "applied");
  ASSERT_EQ(push_one(server_, colleague_, operation("2", "time_entry", "create", hidden)), "applied");
  ASSERT_EQ(call("PUT", "/visibility/" + observer_.id, owner_,
                 json::write(json::Value{{"visible_user_ids", json::Value::array({member_.id})}}))
                .status,
            200);

  struct Case {
    const char* name;
    std::string id;
    std::size_t kept;
  } cases[] = {
      {"an entry the observer may see comes back", "seen", 1},
      {"an entry hidden from the observer does not", "hidden", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value change = entry_payload(c.id, team_, "2024-03-03T00:00:00Z", 2);
    change["task"] = "Renamed";
    json::Value answer = push(server_, observer_, json::Value::array({operation("9", "time_entry", "update", change)}));
    ASSERT_EQ(answer["rejected"].size(), 1u);
    EXPECT_EQ(answer["rejected"][0]["reason"], "forbidden");
    const std::string text = json::write(answer);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    const std::size_t kept = answer.contains("kept") ? answer["kept"]["time_entries"].size() : 0;
    EXPECT_EQ(kept, c.kept) << text;
  }
}

}  // namespace
}  // namespace th::server::itest
