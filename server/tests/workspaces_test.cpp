// Team workspaces: list, create, rename, join, and the role the list shows.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/tests/server_fixture.hpp"
#include "server/workspaces.hpp"

namespace th::server {
namespace {

// Drives the workspace routes as a client would and then checks both the answer and the rows left
// in the database. Two tables matter throughout: workspace_members holds the role that the
// permission checks read, while workspaces holds a row per user with the name, colour and role
// that the list shows. A typical test registers accounts, creates a team over HTTP, puts an invite
// straight into the database and joins with its code. Where a test calls the workspace functions
// directly, it takes the database lock after its last request.
class Workspaces : public testing::ServerFixture {
 protected:
  std::string create(const Account& owner, const std::string& name) {
    testing::Reply reply = call("POST", "/api/v1/workspaces", json::write({{"name", name}}), owner.access);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(reply.status, 201) << reply.raw;
    return reply.body["workspace"]["id"];
  }
  void add_invite(const std::string& workspace, const std::string& code, const std::string& role,
                  bool revoked = false) {
    // The id is made from the code, so different codes in a test get different ids. The values are
    // pasted into the SQL as they are and must not hold a single quote.
    exec("INSERT INTO workspace_invites (id, workspace_id, code, role, created_at, revoked_at) VALUES ('inv-" + code +
         "', '" + workspace + "', '" + code + "', '" + role + "', '2024-01-01T00:00:00+00:00', " +
         (revoked ? "'2024-01-02T00:00:00+00:00'" : "NULL") + ")");
  }
  // Hands back the reply unchecked, so that refused codes can be tested with it as well.
  testing::Reply join(const Account& who, const std::string& code) {
    return call("POST", "/api/v1/workspaces/join", json::write({{"code", code}}), who.access);
  }
  // The caller's list as "name:role" items.
  std::vector<std::string> listed(const Account& who) {
    // The items keep the order of the answer, so a test can check the sorting too.
    testing::Reply reply = call("GET", "/api/v1/workspaces", "", who.access);
    EXPECT_EQ(reply.status, 200);
    std::vector<std::string> items;
    for (const auto& item : reply.body["workspaces"]) {
      items.push_back(std::string(item["name"]) + ":" + std::string(item["role"]));
    }
    return items;
  }
};

TEST_F(Workspaces, AccountWithoutRowsListsNothing) {
  Account alice = register_account("alice");
  // Registering gives the account a personal workspace, so both tables are cleared to reach the
  // empty state. The answer must still hold an empty array.
  exec("DELETE FROM workspaces; DELETE FROM workspace_members");
  EXPECT_EQ(call("GET", "/api/v1/workspaces", "", alice.access).raw, R"({"workspaces":[]})");
}

TEST_F(Workspaces, CreateTrimsAndRefusesBlankNames) {
  Account alice = register_account("alice");
  // The \t is a JSON escape inside a raw string, so the server sees a real tab after the name and
  // has to trim it along with the blanks.
  testing::Reply made = call("POST", "/api/v1/workspaces", R"({"name":"  Team A \t","color":"#fff"})", alice.access);
  ASSERT_EQ(made.status, 201);
  std::string id = made.body["workspace"]["id"];
  EXPECT_EQ(made.raw, R"({"workspace":{"id":")" + id + R"(","name":"Team A"}})");
  // "00" is is_personal and is_default side by side. COALESCE is needed because in SQL a NULL
  // joined with || makes the whole text NULL.
  EXPECT_EQ(
      query_text("SELECT name || '|' || is_personal || is_default || '|' || role || '|' || COALESCE(color, 'none') "
                 "FROM workspaces WHERE workspace_id = '" +
                 id + "'"),
      "Team A|00|owner|#fff");
  EXPECT_EQ(query_text("SELECT role FROM workspace_members WHERE workspace_id = '" + id + "'"), "owner");

  // The empty body is read as an empty object and so fails just like {}. A number is not taken as
  // a name.
  for (const char* body : {R"({"name":"   "})", R"({})", R"({"name":7})", ""}) {
    SCOPED_TRACE(body);
    testing::Reply reply = call("POST", "/api/v1/workspaces", body, alice.access);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.raw, R"({"error":{"code":"invalid_request","message":"name is required"}})");
  }
}

TEST_F(Workspaces, ListOrderAndPersonalWithMembership) {
  Account alice = register_account("alice");
  // At this point the account has one row, its personal workspace. Its random id has to sort
  // between the two team ids below for the expected order to hold.
  std::string personal = query_text("SELECT workspace_id FROM workspaces WHERE user_id = '" + alice.id + "'");
  // Teams with ids around the personal one's: memberships sort by id, personal among them.
  exec("INSERT INTO workspace_members (workspace_id, user_id, role) VALUES ('00000000-team', '" + alice.id +
       "', 'member'), ('zzzzzzzz-team', '" + alice.id + "', 'observer')");
  exec("INSERT INTO workspaces (workspace_id, user_id, name, role) VALUES ('00000000-team', '" + alice.id +
       "', 'First', 'member'), ('zzzzzzzz-team', '" + alice.id + "', 'Last', 'observer')");
  // Without a per-user row: not listed. Archived: listed last, so that no
  // desktop drops the workspace's data as if it were gone.
  exec("INSERT INTO workspace_members (workspace_id, user_id, role) VALUES ('w-archived', '" + alice.id +
       "', 'owner'), ('w-no-row', '" + alice.id + "', 'owner')");
  exec("INSERT INTO workspaces (workspace_id, user_id, name, role, archived_at) VALUES ('w-archived', '" + alice.id +
       "', 'Archived', 'owner', '2024-01-01T00:00:00+00:00')");
  // By id "w-archived" would come before "zzzzzzzz-team"; being archived moves it to the end.
  // "w-no-row" is missing although alice is its owner in workspace_members.
  EXPECT_EQ(listed(alice),
            (std::vector<std::string>{"First:member", "alice:owner", "Last:observer", "Archived:owner"}));

  auto db = state_->lock();
  auto ids = accessible_workspaces(db.connection(), alice.id);
  ASSERT_TRUE(ids);
  // Unlike the list, this leaves the archived workspace out, so being listed does not mean being
  // accessible. The order is by id again.
  EXPECT_EQ(*ids, (std::vector<std::string>{"00000000-team", personal, "zzzzzzzz-team"}));
}

TEST_F(Workspaces, RenameAndRecolour) {
  Account owner = register_account("owner");
  Account member = register_account("member");
  Account stranger = register_account("stranger");
  std::string id = create(owner, "Team");
  add_invite(id, "TH-AAAA-BBBB", "member");
  ASSERT_EQ(join(member, "TH-AAAA-BBBB").status, 200);

  // The rows run in order on one workspace, and each builds on what the last one stored: the name
  // " New " set by the third is still expected in the fourth and fifth. A new row in the middle
  // can change what later rows must expect.
  struct Case {
    const char* name;
    const Account* who;
    std::string path;
    std::string body;
    std::uint16_t status;
    std::string answer;
    const char* stored;  // name|color of the member's row afterwards
  } cases[] = {
      {"member", &member, "/api/v1/workspaces/" + id, R"({"name":"X"})", 403,
       R"({"error":{"code":"forbidden","message":"forbidden: only the owner may do this"}})", "Team|"},
      {"stranger", &stranger, "/api/v1/workspaces/" + id, R"({"name":"X"})", 403,
       R"({"error":{"code":"forbidden","message":"forbidden: not a member of this workspace"}})", "Team|"},
      {"owner renames for everyone", &owner, "/api/v1/workspaces/" + id, R"({"name":" New "})", 200, "{}", " New |"},
      {"non-string name changes nothing", &owner, "/api/v1/workspaces/" + id, R"({"name":5})", 200, "{}", " New |"},
      {"colour", &owner, "/api/v1/workspaces/" + id, R"({"color":"#123456"})", 200, "{}", " New |#123456"},
      {"empty name is stored", &owner, "/api/v1/workspaces/" + id, R"({"name":""})", 200, "{}", "|#123456"},
      {"empty body", &owner, "/api/v1/workspaces/" + id, "", 200, "{}", "|#123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = call("PATCH", c.path, c.body, c.who->access);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.raw, c.answer);
    // Reads the member's row although the owner sends the changes, which proves that a rename
    // reaches the other members' copies. It also shows that a rename stores " New " with its
    // blanks, where create trims, and accepts an empty name.
    EXPECT_EQ(
        query_text("SELECT COALESCE(name,'') || '|' || COALESCE(color,'') FROM workspaces WHERE workspace_id = '" + id +
                   "' AND user_id = '" + member.id + "'"),
        c.stored);
  }
}

TEST_F(Workspaces, NotificationSettingsReachEveryMembersList) {
  Account owner = register_account("owner");
  Account member = register_account("member");
  std::string id = create(owner, "Team");
  add_invite(id, "TH-AAAA-BBBB", "member");
  ASSERT_EQ(join(member, "TH-AAAA-BBBB").status, 200);
  auto settings_of = [&](const Account& who) {
    const testing::Reply reply = call("GET", "/api/v1/workspaces", "", who.access);
    for (const auto& item : reply.body["workspaces"]) {
      if (item["id"] == id) return item["settings"];
    }
    // A text that no settings can equal, so a workspace missing from the list is not mistaken for
    // one whose settings are null.
    return json::Value("not listed");
  };
  EXPECT_EQ(settings_of(member), nullptr) << "never set";

  const json::Value saved = {{"mode", "specific"}, {"targets", {member.id}}, {"toast_seconds", 12}};
  struct Case {
    const char* name;
    const Account* who;
    std::string body;
    std::uint16_t status;
    json::Value settings;  // the member's list item afterwards
  } cases[] = {
      {"a member may not", &member, json::write({{"notifications", saved}}), 403, nullptr},
      {"the owner saves them with the name",
       &owner,
       json::write({{"name", "Team"}, {"notifications", saved}}),
       200,
       {{"notifications", saved}}},
      {"a rename keeps them", &owner, R"({"name":"Crew"})", 200, {{"notifications", saved}}},
      {"what is no object changes nothing", &owner, R"({"notifications":[1]})", 200, {{"notifications", saved}}},
      {"null changes nothing", &owner, R"({"notifications":null})", 200, {{"notifications", saved}}},
      {"a new object replaces them",
       &owner,
       R"({"notifications":{"mode":"off"}})",
       200,
       {{"notifications", {{"mode", "off"}}}}},
  };
  // Each row starts from the settings the last one left. Sending {"mode":"off"} replaces the whole
  // object: targets and toast_seconds are gone afterwards, not merged in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("PATCH", "/api/v1/workspaces/" + id, c.body, c.who->access).status, c.status);
    EXPECT_EQ(settings_of(member), c.settings);
    // Read through both accounts, since the settings belong to the workspace and not to the member
    // who looks.
    EXPECT_EQ(settings_of(owner), c.settings);
  }
}

TEST_F(Workspaces, JoinByCode) {
  Account owner = register_account("owner");
  Account ann = register_account("ann");
  Account ben = register_account("ben");
  std::string id = create(owner, "Team");
  add_invite(id, "TH-ABCD-EFGH", "member");
  add_invite(id, "TH-REVK-REVK", "observer", true);

  // The order matters: ann uses the code first, uses it again, and then ben joins with it. An
  // invite is therefore not used up by the first join. The code is trimmed and put in upper case
  // before the lookup, so "  th-abcd-efgh \n" finds TH-ABCD-EFGH.
  struct Case {
    const char* name;
    const Account* who;
    std::string code;
    std::uint16_t status;
  } cases[] = {
      {"lower case with blanks", &ann, "  th-abcd-efgh \n", 200},
      {"same account again", &ann, "TH-ABCD-EFGH", 200},
      {"second account", &ben, "TH-ABCD-EFGH", 200},
      {"revoked", &ben, "TH-REVK-REVK", 400},
      {"unknown", &ben, "TH-NONE-NONE", 400},
      {"empty", &ben, "", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = join(*c.who, c.code);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.raw, R"({"workspace_id":")" + id + "\"}");
    } else {
      // Revoked, unknown and empty codes get the same answer, so the caller cannot tell them
      // apart.
      EXPECT_EQ(reply.raw, R"({"error":{"code":"invalid_request","message":"invalid invite code"}})");
    }
  }
  EXPECT_EQ(call("POST", "/api/v1/workspaces/join", "", ann.access).status, 400);
  // Ann joined twice, yet there must be one membership row.
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM workspace_members WHERE workspace_id = '" + id + "' AND user_id = '" +
                       ann.id + "'"),
            "1");
  // used_by keeps the first account to join; ben's later use of the code does not overwrite it.
  EXPECT_EQ(query_text("SELECT used_by FROM workspace_invites WHERE code = 'TH-ABCD-EFGH'"), ann.id);
  // Both are memberships, listed in the order of their random ids.
  std::vector<std::string> items = listed(ben);
  // Sorted here to be independent of the ids. Capitals sort before small letters, so "Team" comes
  // before "ben", his personal workspace.
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{"Team:member", "ben:owner"}));
}

// Joining again with a lower code keeps the role, and the list shows the role
// the checks enforce.
TEST_F(Workspaces, JoinNeverLowersAnExistingRole) {
  Account owner = register_account("owner");
  std::string id = create(owner, "Team");
  add_invite(id, "TH-OBSV-OBSV", "observer");
  // The join succeeds although it changes nothing for an owner.
  ASSERT_EQ(join(owner, "TH-OBSV-OBSV").status, 200);
  EXPECT_EQ(query_text("SELECT role FROM workspace_members WHERE workspace_id = '" + id + "' AND user_id = '" +
                       owner.id + "'"),
            "owner");
  // The role is stored twice, and this copy has to agree with the one in workspace_members. If a
  // join lowered just one of them, the list would show a role that the checks do not apply.
  EXPECT_EQ(
      query_text("SELECT role FROM workspaces WHERE workspace_id = '" + id + "' AND user_id = '" + owner.id + "'"),
      "owner");
  std::vector<std::string> items = listed(owner);
  // Searched for rather than compared as a whole, because the personal workspace is listed too and
  // the random ids decide the order.
  EXPECT_NE(std::find(items.begin(), items.end(), "Team:owner"), items.end());
  EXPECT_EQ(call("PATCH", "/api/v1/workspaces/" + id, R"({"name":"Still mine"})", owner.access).status, 200);
}

TEST_F(Workspaces, ChecksOnTheConnection) {
  Account owner = register_account("owner");
  std::string id = create(owner, "Team");
  // Neither user has an account or a row in workspaces, so the checks below must get their answer
  // from workspace_members alone. The second row has a NULL role, which counts as no membership.
  exec("INSERT INTO workspace_members (workspace_id, user_id, role) VALUES ('" + id + "', 'obs', 'observer'), ('" + id +
       "', 'nul', NULL)");
  auto db = state_->lock();
  struct Case {
    const char* user;
    bool member;
    const char* refusal;  // nullptr: owner
  } cases[] = {
      {"obs", true, "forbidden: only the owner may do this"},
      {"nul", false, "forbidden: not a member of this workspace"},
      {"nobody", false, "forbidden: not a member of this workspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // The star unwraps the result: false here means that the query ran and found no membership,
    // which is different from a failed query.
    EXPECT_EQ(*is_workspace_member(db.connection(), id, c.user), c.member);
    auto role = require_role(db.connection(), id, c.user);
    // Fatal, because the next line reads the error, which exists only when the role was refused.
    ASSERT_FALSE(role);
    EXPECT_EQ(role.error().text(), c.refusal);
  }
  EXPECT_TRUE(require_role(db.connection(), id, owner.id));
}

TEST_F(Workspaces, FailedQueryAnswers500) {
  Account alice = register_account("alice");
  // Takes away the table the list reads but leaves the account's own data alone, so the request
  // still passes the login check and fails inside the handler.
  exec("ALTER TABLE workspaces RENAME TO workspaces_gone");
  testing::Reply reply = call("GET", "/api/v1/workspaces", "", alice.access);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body["error"]["code"], "internal");
}

}  // namespace
}  // namespace th::server
