// A team's rows under its roles on the real server: who an entry's maker and
// a new entry's change request may be, what a deleted team does to its
// running timers, and the pull a change of role or list sends back.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "server/itests/team_fixtures.hpp"
#include "test_support/temp_folder.hpp"

namespace th::server::itest {
namespace {

// An entry's maker can work on it (an owner or a member), and a new entry's
// change request is its pusher's own: an owner re-sending the team's rows
// carries the requests members made.
TEST_F(Admin, AnEntrysMakerAndANewEntrysRequestAreTheTeamsOwn) {
  const std::string maker_refused = "created_by must name an owner or a member of the entry's workspace";
  const std::string request_refused = "a new entry's change request must be the pusher's own";
  ASSERT_EQ(push_one(server_, member_,
                     operation("0", "time_entry", "create", entry_payload("handed", team_, "2024-03-02T00:00:00Z"))),
            "applied");
  struct Case {
    const char* name;
    const Account* pusher;
    std::string id;
    std::string created_by;        // empty: none named
    std::string fix_requested_by;  // empty: no request
    std::string answer;
  } cases[] = {
      {"the owner names the observer maker of a new entry", &owner_, "new-observer", observer_.id, "", maker_refused},
      {"the owner names an outsider maker of a new entry", &owner_, "new-outsider", outsider_.id, "", maker_refused},
      {"the owner hands a stored entry to the observer", &owner_, "handed", observer_.id, "", maker_refused},
      {"a member's new entry carries the owner's request", &member_, "forged", "", owner_.id, request_refused},
      {"a member's new entry carries their own request", &member_, "own-ask", "", member_.id, "applied"},
      {"the owner re-sends a member's entry with its request", &owner_, "resent", member_.id, member_.id, "applied"},
      {"the owner re-sends an entry with the observer's request", &owner_, "resent-2", member_.id, observer_.id,
       request_refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value payload = entry_payload(c.id, team_, "2024-03-03T00:00:00Z", 2);
    if (!c.created_by.empty()) payload["created_by"] = c.created_by;
    if (!c.fix_requested_by.empty()) {
      payload["fix_requested"] = true;
      payload["fix_request_text"] = "bill this twice";
      payload["fix_requested_by"] = c.fix_requested_by;
    }
    EXPECT_EQ(push_one(server_, *c.pusher, operation("1", "time_entry", "update", payload)), c.answer);
    const std::string stored = DatabaseFile(server_.database())
                                   .value(
                                       "SELECT COALESCE(created_by, user_id) || '|' || COALESCE(fix_requested_by, "
                                       "'') FROM time_entries WHERE id = '" +
                                       c.id + "'");
    if (c.answer != "applied") {
      EXPECT_TRUE(stored == "<none>" || stored == member_.id + "|") << stored;
    } else {
      EXPECT_EQ(stored, (c.created_by.empty() ? c.pusher->id : c.created_by) + "|" + c.fix_requested_by);
    }
  }

  RawReply handed = server_.call("PATCH", "/api/v1/time-entries/handed/owner",
                                 json::write(json::Value{{"created_by", observer_.id}}), owner_.token);
  EXPECT_EQ(handed.status, 400) << handed.body;
  EXPECT_EQ(handed.json["error"]["message"], "the new owner must be an owner or a member of this workspace");
  EXPECT_EQ(DatabaseFile(server_.database()).value("SELECT created_by FROM time_entries WHERE id = 'handed'"),
            member_.id);
}

// The owner carries a member's change request only with a row the server
// lost: put back from a copy made before the entry came, the owner's re-send
// keeps the member's request; a fresh entry of the owner's is taken without
// a request in someone else's name.
TEST_F(Admin, AMembersRequestFromTheOwnerComesOnlyWithARowTheServerLost) {
  namespace fs = std::filesystem;
  const fs::path copy = make_private_folder("th_server_copy");
  server_.stop();
  server_.copy_database_files(copy);
  ASSERT_TRUE(server_.start()) << server_.banner();

  // The member's entry and request reach the server, which is then put back.
  const std::string made_at = "2024-03-02T00:00:00Z";
  ASSERT_EQ(push_one(server_, member_, operation("0", "time_entry", "create", entry_payload("lost", team_, made_at))),
            "applied");
  json::Value ask = entry_payload("lost", team_, made_at);
  ask["fix_requested"] = true;
  ask["fix_request_text"] = "the hours are wrong";
  ask["fix_requested_by"] = member_.id;
  ASSERT_EQ(push_one(server_, member_, operation("1", "time_entry", "fix_request", ask)), "applied");
  server_.stop();
  server_.put_back_database_files(copy);
  remove_folder(copy);
  ASSERT_TRUE(server_.start()) << server_.banner();
  ASSERT_EQ(DatabaseFile(server_.database()).value("SELECT COUNT(*) FROM time_entries WHERE id = 'lost'"), "0");

  // A stamp past the server's start (whole seconds, so a minute on): an entry made now.
  const std::string now = [] {
    const std::time_t time =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::minutes(1));
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    return std::string(text);
  }();
  struct Case {
    const char* name;
    std::string id;
    std::string updated_at;
    std::string stored;  // fix_requested|fix_requested_by|fix_request_text as the server keeps them
  } cases[] = {
      {"the owner re-sends the entry the server lost", "lost", made_at, "1|" + member_.id + "|the hours are wrong"},
      {"the owner makes a fresh entry with the member's request", "fresh", now, "0||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value payload = entry_payload(c.id, team_, c.updated_at);
    payload["created_by"] = member_.id;
    payload["fix_requested"] = true;
    payload["fix_request_text"] = "the hours are wrong";
    payload["fix_requested_by"] = member_.id;
    EXPECT_EQ(push_one(server_, owner_, operation("2", "time_entry", "create", payload)), "applied");
    EXPECT_EQ(DatabaseFile(server_.database())
                  .value("SELECT COALESCE(fix_requested, 0) || '|' || COALESCE(fix_requested_by, '') || '|' || "
                         "COALESCE(fix_request_text, '') FROM time_entries WHERE id = '" +
                         c.id + "'"),
              c.stored);
  }
}

// A team deleted while a member's timer runs: nobody could stop it after, so
// the server ends it as a removal would, stamped past the stored stamp.
TEST_F(Admin, DeletingATeamEndsTheTimersRunningInIt) {
  json::Value running = entry_payload("running", team_, "2099-01-01T00:00:00Z");
  running["is_running"] = true;
  running["end_time"] = nullptr;
  running["start_time"] = "2024-03-01T09:00:00+00:00";
  running["updated_at"] = "2024-03-01T09:00:00+00:00";
  ASSERT_EQ(push_one(server_, member_, operation("1", "time_entry", "create", running)), "applied");
  const std::string before = DatabaseFile(server_.database()).value("SELECT revision FROM time_entries");
  ASSERT_EQ(server_.call("DELETE", "/api/v1/workspaces/" + team_, "", owner_.token).status, 200);
  DatabaseFile file(server_.database());
  EXPECT_EQ(file.value("SELECT is_running FROM time_entries WHERE id = 'running'"), "0");
  EXPECT_EQ(file.value("SELECT end_time IS NOT NULL AND end_time >= start_time FROM time_entries WHERE id = 'running'"),
            "1");
  EXPECT_EQ(file.value("SELECT updated_at > '2024-03-01T09:00:00+00:00' FROM time_entries WHERE id = 'running'"), "1");
  EXPECT_GT(std::stoll(file.value("SELECT revision FROM time_entries WHERE id = 'running'")), std::stoll(before));
}

// Whatever changes what someone may see answers their next pull from before
// it with a reset, once: a role change either way, or a new list; a role
// given again unchanged does not. Removal takes their list with it.
TEST_F(Admin, ARoleOrListChangeSendsThePersonsPullBackToTheStart) {
  auto pull_from = [&](const Account& account, std::int64_t since) {
    return server_.call("GET", "/api/v1/sync/pull?since_revision=" + std::to_string(since) + "&workspace_id=" + team_,
                        "", account.token);
  };
  auto cursor = [&](const Account& account) {
    RawReply page = pull_from(account, 0);
    EXPECT_EQ(page.status, 200);
    return page.json["revision"].get<std::int64_t>();
  };
  struct Case {
    const char* name;
    const Account* person;
    const char* method;
    std::string path;
    std::string body;
    bool resets;
  } cases[] = {
      {"a member made an observer", &member_, "PATCH", "/members/" + member_.id, R"({"role":"observer"})", true},
      {"an observer made a member", &member_, "PATCH", "/members/" + member_.id, R"({"role":"member"})", true},
      {"the same role given again", &member_, "PATCH", "/members/" + member_.id, R"({"role":"member"})", false},
      {"an observer's list replaced", &observer_, "PUT", "/visibility/" + observer_.id,
       json::write(json::Value{{"visible_user_ids", json::Value::array({observer_.id})}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t since = cursor(*c.person);
    ASSERT_EQ(call(c.method, c.path, owner_, c.body).status, 200);
    RawReply page = pull_from(*c.person, since);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.json.contains("visibility_reset"), c.resets) << page.body;
    EXPECT_FALSE(pull_from(*c.person, 0).json.contains("visibility_reset")) << "a pull from the start is the reset";
  }

  ASSERT_EQ(call("DELETE", "/members/" + observer_.id, owner_).status, 200);
  join_team(server_, owner_, observer_, team_, "observer");
  EXPECT_EQ(call("GET", "/visibility/" + observer_.id, owner_).json["visible_user_ids"], json::Value::array())
      << "joining again, the observer starts with no list";
}

}  // namespace
}  // namespace th::server::itest
