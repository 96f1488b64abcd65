// Team administration on the real server: members, invite codes, visibility,
// notifications, the team feed, and the account and workspace routes the
// desktop calls.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/itests/team_fixtures.hpp"
#include "server/limits.hpp"
#include "test_support/temp_folder.hpp"

namespace th::server::itest {
namespace {

// Calls the team, invite, notification, feed and account routes of a running server over HTTP and
// checks status, body and what later calls can see. The Admin fixture gives each of its tests a
// new server with an owner, a member, an observer and an outsider; `call` reaches routes below the
// team, while server_.call takes a full path for the rest. The steps of a test build on each
// other, since a removal, a revoked code or a new role decides what the following calls may do.
// The clock test starts a server of its own, because its environment has to be set before the
// start.
TEST_F(Admin, MemberListInRoleOrder) {
  RawReply list = call("GET", "/members", observer_);
  ASSERT_EQ(list.status, 200) << list.body;
  std::vector<std::string> order;
  for (const json::Value& member : list.json["members"]) order.push_back(member["role"]);
  EXPECT_EQ(order, (std::vector<std::string>{"owner", "member", "observer"}));
  const json::Value& first = list.json["members"][0];
  EXPECT_EQ(first["user_id"], owner_.id);
  EXPECT_EQ(first["login"], "owner");
  EXPECT_EQ(first["display_name"], "owner");
  EXPECT_EQ(first["status"], "active");
  EXPECT_EQ(call("GET", "/members", outsider_).body,
            R"({"error":{"code":"forbidden","message":"not a member of this workspace"}})");
}

// The colour the owner picks for a member is kept; a role change sends an
// empty colour, which leaves the chosen one as it was.
TEST_F(Admin, AMembersColourIsKeptAndARoleChangeLeavesIt) {
  // Reads the colour back through the member list, as a client would. The text "not listed" keeps
  // a member missing from the list apart from one without a colour.
  const auto colour_of_member = [&]() {
    RawReply list = call("GET", "/members", owner_);
    for (const json::Value& member : list.json["members"]) {
      if (member["user_id"] == member_.id) return member["color"];
    }
    return json::Value("not listed");
  };
  struct Case {
    const char* name;
    const char* body;
    int status;
    // The colour expected after the case, not the one sent. Cases build on each other: #ef4444
    // from the first must survive the empty, the missing and the refused colour until #0af
    // replaces it.
    json::Value colour;
  } cases[] = {
      {"a colour is kept", R"({"role":"member","color":"#ef4444","display_name":""})", 200, "#ef4444"},
      {"an empty colour leaves it", R"({"role":"observer","color":"","display_name":""})", 200, "#ef4444"},
      {"no colour leaves it", R"({"role":"member"})", 200, "#ef4444"},
      {"a text that is no colour is refused", R"({"role":"member","color":"red; drop"})", 400, "#ef4444"},
      {"a short form is kept", R"({"role":"member","color":"#0af"})", 200, "#0af"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("PATCH", "/members/" + member_.id, owner_, c.body).status, c.status);
    // Looked up after the refused case as well: a 400 must leave the stored colour untouched.
    EXPECT_EQ(colour_of_member(), c.colour);
  }
}

// The colour chosen when a team is made is the team's from the start.
TEST_F(Admin, ATeamMadeWithAColourListsIt) {
  RawReply made = server_.call("POST", "/api/v1/workspaces", R"({"name":"Blue","color":"#3b82f6"})", owner_.token);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = made.json["workspace"]["id"];
  // The colour is looked for in the workspace list and not in the reply to the creation, which
  // shows that it was stored.
  RawReply listed = server_.call("GET", "/api/v1/workspaces", "", owner_.token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  // A starting value that no workspace would have as its colour, so the check fails if the new
  // team is absent from the list.
  json::Value colour = "not listed";
  for (const json::Value& workspace : listed.json["workspaces"]) {
    if (workspace["id"] == id) colour = workspace["color"];
  }
  EXPECT_EQ(colour, "#3b82f6");
}

TEST_F(Admin, OnlyTheOwnerChangesTheTeam) {
  // Three kinds of refusal share the table: callers who are not the owner, changes that even the
  // owner may not make, and targets who are no members, which give 404 and not 403. Role names are
  // matched exactly, so "Observer" is unknown although "observer" is a role.
  struct Case {
    const char* name;
    const Account* caller;
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      // Invite codes grant a role: an observer must not read a member's code.
      {"observer lists invites", &observer_, "GET", "/invites", "", 403, "forbidden: only the owner may do this"},
      {"member lists invites", &member_, "GET", "/invites", "", 403, "forbidden: only the owner may do this"},
      {"member creates an invite", &member_, "POST", "/invites", R"({"role":"member"})", 403,
       "forbidden: only the owner may do this"},
      {"member changes a role", &member_, "PATCH", "/members/" + observer_.id, R"({"role":"member"})", 403,
       "forbidden: only the owner may do this"},
      {"outsider removes a member", &outsider_, "DELETE", "/members/" + member_.id, "", 403,
       "forbidden: not a member of this workspace"},
      {"observer replaces a visibility list", &observer_, "PUT", "/visibility/" + observer_.id,
       R"({"visible_user_ids":[]})", 403, "forbidden: only the owner may do this"},
      // The last owner keeps the workspace running.
      {"owner demotes themselves", &owner_, "PATCH", "/members/" + owner_.id, R"({"role":"member"})", 403,
       "forbidden: the last owner cannot step down"},
      {"owner removes themselves", &owner_, "DELETE", "/members/" + owner_.id, "", 403,
       "forbidden: the owner cannot remove themselves"},
      {"ownership is not transferred", &owner_, "PATCH", "/members/" + member_.id, R"({"role":"owner"})", 403,
       "forbidden: ownership cannot be transferred"},
      {"unknown role", &owner_, "PATCH", "/members/" + member_.id, R"({"role":"Observer"})", 403,
       "unknown role: Observer"},
      // Someone who is no member has nothing to change.
      {"owner changes a non-member's role", &owner_, "PATCH", "/members/" + outsider_.id, R"({"role":"member"})", 404,
       "not a member of this workspace"},
      {"owner removes a non-member", &owner_, "DELETE", "/members/" + outsider_.id, "", 404,
       "not a member of this workspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply reply = call(c.method, c.path, *c.caller, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Many cases share the status 403, so only the message tells which rule refused the call. An
    // owner's refused step down, for example, must not be reported as a missing right.
    EXPECT_EQ(reply.json["error"]["message"], c.message);
  }
  // Nothing of it changed a role.
  std::vector<std::string> roles;
  // The reply is held in a variable because the loop below walks a list inside it; a temporary
  // could be gone before the first step.
  RawReply members = call("GET", "/members", owner_);
  for (const json::Value& member : members.json["members"]) roles.push_back(member["role"]);
  // The three roles in their old order also show that none of the refused removals took anybody
  // out.
  EXPECT_EQ(roles, (std::vector<std::string>{"owner", "member", "observer"}));
}

TEST_F(Admin, InvitesRolesAndRemoval) {
  RawReply created = call("POST", "/invites", owner_, R"({"role":"observer"})");
  ASSERT_EQ(created.status, 201);
  std::string code = created.json["code"];
  // The shape is TH-, four characters, a dash and four more: 3 + 4 + 1 + 4 = 12, which puts the
  // second dash at index 7.
  EXPECT_EQ(code.size(), 12u);
  EXPECT_TRUE(code.starts_with("TH-"));
  EXPECT_EQ(code[7], '-');
  EXPECT_EQ(created.json["role"], "observer");
  RawReply listed = call("GET", "/invites", owner_);
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.json["invites"][0]["code"], code);
  // An invite is revoked by its id, while joining takes the code, so both are read from the
  // owner's list.
  std::string invite_id = listed.json["invites"][0]["id"];
  EXPECT_EQ(call("DELETE", "/invites/" + invite_id, owner_).status, 200);
  // The outsider never belonged to the team and the code was good until the line above, so the
  // revocation is the only thing that can turn them away.
  EXPECT_EQ(server_.call("POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", code}}), outsider_.token)
                .json["error"]["message"],
            "invalid invite code");

  // The member keeps using the same token. The push below is refused at once, so the role is
  // looked up when the push arrives and not fixed at login.
  EXPECT_EQ(call("PATCH", "/members/" + member_.id, owner_, R"({"role":"observer"})").status, 200);
  EXPECT_EQ(
      push_one(server_, member_,
               operation("1", "time_entry", "create", entry_payload("after-demotion", team_, "2024-03-02T00:00:00Z"))),
      "forbidden");
  // Fetched from the account itself, to be compared with the name the team still shows after the
  // removal.
  const std::string name = server_.call("GET", "/api/v1/auth/profile", "", member_.token).json["login"];
  EXPECT_EQ(call("DELETE", "/members/" + member_.id, owner_).status, 200);
  EXPECT_EQ(call("GET", "/members", member_).status, 403);
  RawReply workspaces = server_.call("GET", "/api/v1/workspaces", "", member_.token);
  EXPECT_EQ(workspaces.json["workspaces"].size(), 1u);  // the personal one
  // The list says why the team left it: a removal, not a deleted team.
  EXPECT_EQ(workspaces.json["removed_from"], json::Value::array({team_}));
  // The team still knows the former member by name, marked removed, after the members.
  RawReply members = call("GET", "/members", owner_);
  ASSERT_EQ(members.status, 200);
  // The former member is expected last, behind the active ones, although the list was ordered by
  // role before.
  const json::Value& former = members.json["members"].back();
  EXPECT_EQ(former["user_id"], member_.id);
  EXPECT_EQ(former["status"], "removed");
  EXPECT_EQ(former["display_name"], name);
  EXPECT_TRUE(former["email"].is_string());
  // The bound i + 1 < size leaves out the last row, the removed member, and unlike size - 1 it
  // does not wrap round on an empty list.
  for (std::size_t i = 0; i + 1 < members.json["members"].size(); ++i) {
    EXPECT_EQ(members.json["members"][i]["status"], "active");
  }
}

TEST_F(Admin, AnInviteListsWhoFirstJoinedWithItAndStillAdmitsMore) {
  RawReply created = call("POST", "/invites", owner_, R"({"role":"member"})");
  ASSERT_EQ(created.status, 201);
  const std::string code = created.json["code"];
  // Looks the invite up by its code, so its place in the list does not matter, and gives null when
  // it is not there.
  auto listed_invite = [&] {
    RawReply listed = call("GET", "/invites", owner_);
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which does not
    // compile in a lambda that returns one.
    EXPECT_EQ(listed.status, 200);
    for (const json::Value& invite : listed.json["invites"]) {
      if (invite["code"] == code) return invite;
    }
    return json::Value();
  };
  json::Value unused = listed_invite();
  EXPECT_TRUE(unused["used_by"].is_null());
  EXPECT_TRUE(unused["used_by_name"].is_null());

  const Account second = register_account(server_, "second");
  // The cast gives both pointers the same type: outsider_ is not const here while second is, and a
  // braced list needs one common type. The order matters too, since the first to join is the one
  // the invite must name.
  for (const Account* joiner : {static_cast<const Account*>(&outsider_), &second}) {
    EXPECT_EQ(
        server_.call("POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", code}}), joiner->token).status,
        200);
  }
  json::Value used = listed_invite();
  // The second join must not overwrite this: the field holds whoever used the code first, not
  // last.
  EXPECT_EQ(used["used_by"], outsider_.id);
  EXPECT_EQ(used["used_by_name"], "outsider");
}

// The code a removed member joined with admits nobody any more, yet it stays in the owner's list, used by
// a former member; a code the owner revokes leaves the list.
TEST_F(Admin, TheCodeOfARemovedMemberStaysListedAsUsedByAFormerMember) {
  RawReply created = call("POST", "/invites", owner_, R"({"role":"member"})");
  ASSERT_EQ(created.status, 201);
  const std::string code = created.json["code"];
  auto listed_invite = [&]() -> json::Value {
    RawReply listed = call("GET", "/invites", owner_);
    EXPECT_EQ(listed.status, 200);
    for (const json::Value& invite : listed.json["invites"]) {
      if (invite["code"] == code) return invite;
    }
    return json::Value();
  };
  ASSERT_EQ(
      server_.call("POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", code}}), outsider_.token).status,
      200);
  // While the joiner is still a member the flag is a plain false, so a client can tell this state
  // from a former member's without comparing lists.
  EXPECT_EQ(listed_invite()["used_by_removed"], false);

  ASSERT_EQ(call("DELETE", "/members/" + outsider_.id, owner_).status, 200);
  json::Value kept = listed_invite();
  // Stops here if the invite is gone, since the checks below read fields that a null would not
  // have.
  ASSERT_TRUE(kept.is_object()) << "the removed member's code left the list";
  EXPECT_EQ(kept["used_by"], outsider_.id);
  EXPECT_EQ(kept["used_by_name"], "outsider");
  EXPECT_EQ(kept["used_by_removed"], true);
  // A new account that was never removed, so the refusal is down to the code and not to the
  // person. It gives 400, whereas a removed member trying an older code that still works for
  // others gets 403.
  const Account late = register_account(server_, "late");
  EXPECT_EQ(
      server_.call("POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", code}}), late.token).status,
      400);

  const std::string id = kept["id"];
  // A code that admits nobody can still be revoked, and that is what takes it off the list.
  EXPECT_EQ(call("DELETE", "/invites/" + id, owner_).status, 200);
  EXPECT_TRUE(listed_invite().is_null()) << "a revoked code stays listed";
}

TEST_F(Admin, VisibilityListOnTheServersKey) {
  // The list holds a duplicate and a number among the ids. Both are dropped without an error,
  // leaving two entries from four; an id of someone outside the team, by contrast, refuses the
  // whole list.
  std::string body =
      json::write(json::Value{{"visible_user_ids", json::Value::array({member_.id, 5, owner_.id, member_.id})}});
  EXPECT_EQ(call("PUT", "/visibility/" + observer_.id, owner_, body).status, 200);
  std::vector<std::string> expected = {member_.id, owner_.id};
  // The ids come from registration, so their order is not known beforehand. The server answers in
  // sorted order, and the expected list has to match it.
  std::sort(expected.begin(), expected.end());
  // Observers may read their own list, though only the owner may replace it.
  RawReply read = call("GET", "/visibility/" + observer_.id, observer_);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.json["visible_user_ids"], json::Value(expected));
  // A body without the list is refused (it would widen the list); an empty list clears it.
  EXPECT_EQ(call("PUT", "/visibility/" + observer_.id, owner_, "{}").status, 400);
  // After the refused body the two ids must still be there.
  EXPECT_EQ(call("GET", "/visibility/" + observer_.id, owner_).json["visible_user_ids"], json::Value(expected));
  EXPECT_EQ(call("PUT", "/visibility/" + observer_.id, owner_, R"({"visible_user_ids":[]})").status, 200);
  // A cleared list comes back as an empty array, not as null.
  EXPECT_EQ(call("GET", "/visibility/" + observer_.id, owner_).json["visible_user_ids"], json::Value::array());
}

TEST_F(Admin, NotificationsAndTheTeamFeed) {
  EXPECT_EQ(server_.call("GET", "/api/v1/notifications", "", member_.token).body, R"({"notifications":[]})");
  {
    // The notifications are written straight into the server's database, two for the member and
    // one for the owner, with fixed times so that their order is known. The block ends the
    // connection's life before the server is asked again.
    DatabaseFile db(server_.database());
    db.column(
        "INSERT INTO notifications (id, user_id, workspace_id, task, created_at) VALUES "
        "('n1', '" +
        member_.id + "', '" + team_ +
        "', 'Fix it', '2024-03-01T10:00:00+00:00'), "
        "('n2', '" +
        member_.id + "', '" + team_ +
        "', 'Later', '2024-03-01T11:00:00+00:00'), "
        "('n3', '" +
        owner_.id + "', '" + team_ + "', 'Not yours', '2024-03-01T12:00:00+00:00')");
  }
  RawReply list = server_.call("GET", "/api/v1/notifications", "", member_.token);
  ASSERT_EQ(list.json["notifications"].size(), 2u);
  // The newest comes first: n2 was made at 11:00 and n1 at 10:00. The owner's n3 is newer than
  // both but must not appear.
  EXPECT_EQ(list.json["notifications"][0]["id"], "n2");
  EXPECT_TRUE(list.json["notifications"][0]["actor_id"].is_null());
  // Only n2 is the member's to acknowledge. The owner's n3 and the number 7 are passed over
  // without an error, and the reply does not reveal that n3 exists.
  EXPECT_EQ(server_.call("POST", "/api/v1/notifications/ack", R"({"ids":["n2","n3",7]})", member_.token).body, "{}");
  list = server_.call("GET", "/api/v1/notifications", "", member_.token);
  ASSERT_EQ(list.json["notifications"].size(), 1u);
  EXPECT_EQ(list.json["notifications"][0]["id"], "n1");
  // The owner still has n3, so acknowledging somebody else's notification had no effect on it.
  EXPECT_EQ(server_.call("GET", "/api/v1/notifications", "", owner_.token).json["notifications"].size(), 1u);

  ASSERT_EQ(push_one(server_, member_,
                     operation("1", "time_entry", "create", entry_payload("feed-1", team_, "2024-03-02T00:00:00Z"))),
            "applied");
  json::Value late = entry_payload("feed-2", team_, "2024-03-02T00:00:01Z");
  // Moves the second entry to a known day, which lets the feed's order and its upper bound be
  // checked.
  late["start_time"] = "2024-03-05T09:00:00+00:00";
  late["end_time"] = "2024-03-05T10:00:00+00:00";
  ASSERT_EQ(push_one(server_, owner_, operation("2", "time_entry", "create", late)), "applied");
  RawReply feed =
      server_.call("GET", "/api/v1/time-entries?workspace_id=" + team_ + "&from=2024-03-01", "", observer_.token);
  ASSERT_EQ(feed.status, 200) << feed.body;
  ASSERT_EQ(feed.json["entries"].size(), 2u);
  // The feed runs from the latest start to the earliest, so the entry of 5 March leads.
  EXPECT_EQ(feed.json["entries"][0]["id"], "feed-2");
  // The day given as `to` is itself left out: feed-2 starts at 09:00 on 2024-03-05, and with that
  // bound one of the two entries is gone.
  EXPECT_EQ(server_.call("GET", "/api/v1/time-entries?workspace_id=" + team_ + "&to=2024-03-05", "", observer_.token)
                .json["entries"]
                .size(),
            1u);
  // An observer may read the feed, but an account outside the team may not.
  EXPECT_EQ(server_.call("GET", "/api/v1/time-entries?workspace_id=" + team_, "", outsider_.token).status, 403);
}

TEST_F(Admin, PasswordChangeNeedsTheCurrentPassword) {
  // The refusals come first because each needs password1 to be still in force; the last case
  // replaces it. A missing and a wrong current password give the same 403, while a new password
  // that is too short gives 400.
  struct Case {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"no current password", R"({"password":"brand-new-1"})", 403},
      {"wrong current password", R"({"current_password":"guess-guess","password":"brand-new-1"})", 403},
      {"new password too short", R"({"current_password":"password1","password":"short"})", 400},
      {"right current password", R"({"current_password":"password1","password":"brand-new-1"})", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply reply = server_.call("POST", "/api/v1/auth/password", c.body, member_.token);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Neither password may be echoed in a reply, be it a refusal or a success.
    EXPECT_EQ(reply.body.find("brand-new-1"), std::string::npos);
    EXPECT_EQ(reply.body.find("password1"), std::string::npos);
  }
  // Logging in afresh shows that the change was stored: the old password is turned away and the
  // new one works.
  EXPECT_EQ(server_.call("POST", "/api/v1/auth/login", R"({"login":"member","password":"password1"})").status, 401);
  EXPECT_EQ(server_.call("POST", "/api/v1/auth/login", R"({"login":"member","password":"brand-new-1"})").status, 200);
  // No token is sent. The answer is 401 and not the 400 for a short password, so the caller is
  // checked before the body.
  EXPECT_EQ(
      server_.call("POST", "/api/v1/auth/password", R"({"current_password":"brand-new-1","password":"x"})").status,
      401);
}

TEST_F(Admin, ProfileArchiveDeleteAndOwnerRoutes) {
  RawReply profile =
      server_.call("PATCH", "/api/v1/auth/profile",
                   R"({"email":"m@example.org","full_name":"  ","timezone":"Europe/Berlin"})", member_.token);
  ASSERT_EQ(profile.status, 200) << profile.body;
  EXPECT_EQ(profile.json["email"], "m@example.org");
  // A full name of blanks is not stored as such; the reply falls back to the login.
  EXPECT_EQ(profile.json["full_name"], "member");
  EXPECT_EQ(profile.json["timezone"], "Europe/Berlin");

  // The owner hands a member's entry to the observer's colleague, the owner.
  ASSERT_EQ(push_one(server_, member_,
                     operation("1", "time_entry", "create", entry_payload("moved", team_, "2024-03-02T00:00:00Z"))),
            "applied");
  // Remembers the revision before the hand-over, so the later pull holds nothing but what changed
  // after it.
  std::int64_t since = pull(server_, owner_, 0, team_)["revision"];
  std::string owner_body = json::write(json::Value{{"created_by", owner_.id}});
  // Having created the entry gives the member no right to hand it over; the owner decides that.
  EXPECT_EQ(server_.call("PATCH", "/api/v1/time-entries/moved/owner", owner_body, member_.token).status, 403);
  // The new owner of an entry must belong to the team, so naming the outsider is a bad request
  // even when the team's owner sends it.
  EXPECT_EQ(server_
                .call("PATCH", "/api/v1/time-entries/moved/owner",
                      json::write(json::Value{{"created_by", outsider_.id}}), owner_.token)
                .status,
            400);
  EXPECT_EQ(
      server_.call("PATCH", "/api/v1/time-entries/moved/owner?workspace_id=" + team_, owner_body, owner_.token).status,
      200);
  // Pulled as the member who lost the entry: the hand-over must count as a change after `since`,
  // or their copy would go on showing the old creator.
  json::Value page = pull(server_, member_, since, team_);
  ASSERT_EQ(page["time_entries"].size(), 1u);
  EXPECT_EQ(page["time_entries"][0]["created_by"], owner_.id);

  EXPECT_EQ(call("POST", "/archive", member_).status, 403);
  // A personal workspace cannot be archived, not even by the account it belongs to.
  EXPECT_EQ(server_.call("POST", "/api/v1/workspaces/" + owner_.personal + "/archive", "", owner_.token).status, 403);
  ASSERT_EQ(call("POST", "/archive", owner_).status, 200);
  // Becomes true only if the team is still listed and carries an archive time, so a team that
  // vanished from the list fails the check as well.
  bool listed_archived = false;
  RawReply workspaces = server_.call("GET", "/api/v1/workspaces", "", member_.token);
  for (const json::Value& workspace : workspaces.json["workspaces"]) {
    if (workspace["id"] == team_) listed_archived = !workspace["archived_at"].is_null();
  }
  EXPECT_TRUE(listed_archived);
  EXPECT_EQ(call("POST", "/restore", owner_).status, 200);

  // With an empty path the request goes to the workspace itself, so this deletes the whole team.
  EXPECT_EQ(call("DELETE", "", member_).status, 403);
  EXPECT_EQ(call("DELETE", "", owner_).status, 200);
  // Former members of a deleted team get the same 403 as outsiders, and below only their personal
  // workspace is still listed.
  EXPECT_EQ(call("GET", "/members", member_).status, 403);
  EXPECT_EQ(server_.call("GET", "/api/v1/workspaces", "", member_.token).json["workspaces"].size(), 1u);
}


// Only a list of the team's members replaces an observer's visibility list:
// a misspelt key or a stray id must not clear it, which would widen it.
TEST_F(Admin, AVisibilityListIsReplacedOnlyByAListOfMembers) {
  auto put = [&](const std::string& body) { return call("PUT", "/visibility/" + observer_.id, owner_, body); };
  // Reads the stored rows directly and opens the database anew on each call, so what is compared
  // does not pass through the route being tested.
  auto stored = [&] {
    return DatabaseFile(server_.database())
        .column("SELECT subject_id FROM workspace_member_visibility WHERE observer_id = '" + observer_.id +
                "' ORDER BY subject_id");
  };
  // The starting list must not be empty, otherwise a refused body that cleared it anyway would go
  // unnoticed.
  ASSERT_EQ(put(json::write(json::Value{{"visible_user_ids", json::Value::array({member_.id})}})).status, 200);
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"a misspelt key", json::write(json::Value{{"visible_user_id", json::Value::array()}})},
      {"no body", ""},
      {"the list as a text", json::write(json::Value{{"visible_user_ids", member_.id}})},
      {"someone who is not a member",
       json::write(json::Value{{"visible_user_ids", json::Value::array({outsider_.id})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply refused = put(c.body);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json["error"]["code"], "invalid_request");
    // One id must remain after every refused body, so the list was neither cleared nor partly
    // replaced.
    EXPECT_EQ(stored(), std::vector<std::string>{member_.id});
  }
  // Clearing is allowed when it is asked for outright: the right key with an empty array, unlike
  // the misspelt key above.
  EXPECT_EQ(put(R"({"visible_user_ids":[]})").status, 200) << "an empty list clears it";
  EXPECT_TRUE(stored().empty());
}

// A removed member does not come back with a code made before the removal,
// whether they saved it or it is still on the invite list; a code made after
// lets them in again.
TEST_F(Admin, ARemovedMemberRejoinsOnlyWithAnInviteMadeAfterTheRemoval) {
  // Made while the member still belongs to the team and never used by them. That separates this
  // case from the code a removed member had joined with, which stops working for everybody.
  RawReply before = call("POST", "/invites", owner_, R"({"role":"member"})");
  ASSERT_EQ(before.status, 201);
  auto join = [&](const json::Value& code) {
    return server_.call("POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", code}}), member_.token);
  };
  ASSERT_EQ(call("DELETE", "/members/" + member_.id, owner_).status, 200);

  RawReply refused = join(before.json["code"]);
  // The code itself is still good, so the answer is a 403 that explains the removal and not the
  // 400 for an invalid code.
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json["error"]["message"],
            "forbidden: you were removed from this workspace after this invite was made; ask the owner for a new one");
  EXPECT_EQ(call("GET", "/members", member_).status, 403) << "still no member";
  // Others still join with that code.
  EXPECT_EQ(server_
                .call("POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", before.json["code"]}}),
                      outsider_.token)
                .status,
            200);

  RawReply after = call("POST", "/invites", owner_, R"({"role":"member"})");
  ASSERT_EQ(after.status, 201);
  EXPECT_EQ(join(after.json["code"]).status, 200);
  EXPECT_EQ(call("GET", "/members", member_).status, 200);
  // Back in: listed once, as a member again, and no removal is said any more.
  int listed = 0;
  // Kept in a variable for the loop below and for the failure message after it.
  const RawReply back = call("GET", "/members", owner_);
  for (const json::Value& member : back.json["members"]) {
    if (member["user_id"] == member_.id) {
      ++listed;
      EXPECT_EQ(member["status"], "active");
    }
  }
  // Rejoining must bring the old membership back and not add to it: two rows here would mean the
  // removed one is still listed beside the active one.
  EXPECT_EQ(listed, 1) << back.body;
  // The key disappears altogether once no removal is left to report; it does not stay as an empty
  // list.
  EXPECT_FALSE(server_.call("GET", "/api/v1/workspaces", "", member_.token).json.contains("removed_from"));
}

// Wrong codes from one account are let be a few times, then each further
// try waits, while another account is not held up.
TEST_F(Admin, WrongInviteCodesFromOneAccountAreSlowed) {
  // All tries come from one fixed address, whichever account makes them. The member getting
  // through later therefore shows that the waiting is counted by account and not by address.
  auto try_code = [&](const Account& account, const std::string& code) {
    return server_.call_from("127.0.0.5", "POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", code}}),
                             account.token);
  };
  // The bound is inclusive, so this makes one try more than the free ones. With 5 free tries, i
  // would run from 0 to 5: the sixth is still answered 400 but starts the wait, and the next one
  // meets it.
  for (std::uint32_t i = 0; i <= limits::kFreeWrongInviteCodes; ++i) {
    SCOPED_TRACE(i);
    // Starting from 1000 keeps the last part at four digits, so each guess has the shape of a real
    // code and differs from the one before.
    EXPECT_EQ(try_code(outsider_, "TH-WRNG-" + std::to_string(1000 + i)).status, 400);
  }
  RawReply slowed = try_code(outsider_, "TH-WRNG-9999");
  EXPECT_EQ(slowed.status, 429);
  EXPECT_TRUE(slowed.head.starts_with("HTTP/1.1 429 Too Many Requests\r\n")) << slowed.head;
  // The wait is told twice, in the header and as retry_after in the body, and the two must agree.
  EXPECT_NE(slowed.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << slowed.head;
  EXPECT_EQ(slowed.json["error"]["message"], "too many wrong invite codes; try again in 1 s");
  EXPECT_EQ(slowed.json["error"]["retry_after"], 1);
  // Even the right code waits its turn: otherwise the guessing would go on.
  RawReply invite = call("POST", "/invites", owner_, R"({"role":"member"})");
  EXPECT_EQ(try_code(outsider_, invite.json["code"]).status, 429);
  // Same address and same wrong code, but an account with no wrong tries so far, so it gets the
  // plain refusal.
  EXPECT_EQ(try_code(member_, "TH-WRNG-9999").status, 400) << "another account is not held up";

  // The extra 100 ms keep the next try from landing just before the wait ends. The right code then
  // works, so the tries turned away meanwhile did not stretch the wait past this.
  std::this_thread::sleep_for(limits::kFirstInviteGuessWait + std::chrono::milliseconds(100));
  EXPECT_EQ(try_code(outsider_, invite.json["code"]).status, 200);
}

// The server's clock stepped back (faketime reading its offset from a file
// the test rewrites): a removal and the invites around it are ordered by the
// server's own sequence, not by the times its clock gave them.
TEST(ClockSteppedBack, AnInviteMadeAfterARemovalLetsTheMemberBackWhateverTheClockSaid) {
  const char* fake_time = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  // Fails and does not skip, so a machine without the library cannot pass the test without having
  // run it.
  ASSERT_TRUE(fs::exists(fake_time)) << "faketime is missing: scripts/install-deps installs it";
  // Declared before the server and so destroyed after it: the offset file stays readable for as
  // long as the server runs.
  const test_support::TempFolder offsets;
  const fs::path offset_file = offsets.path() / "offset";
  // The stream is a temporary that is flushed and closed at the end of the statement, so the new
  // offset is in the file before the next request goes out.
  auto set_offset = [&](const char* offset) { std::ofstream(offset_file) << offset << "\n"; };
  // The file has to exist before the server starts, because the preloaded library takes the time
  // offset from it.
  set_offset("+0");
  // Settings already present for the address sanitizer are kept and extended. Preloading another
  // library puts it ahead of the sanitizer's runtime, which normally refuses to start like that,
  // so the link order check is switched off.
  const char* sanitizer = ::getenv("ASAN_OPTIONS");
  // Options are separated by colons: a value of "a=1" becomes "a=1:verify_asan_link_order=0", and
  // an empty or missing one adds no leading colon.
  const std::string options = sanitizer && *sanitizer ? std::string(sanitizer) + ":" : std::string();
  // FAKETIME_NO_CACHE makes the library read the file again on each time call. With its cache the
  // server could go on using the old offset after the file is rewritten.
  ServerProcess server(ServerProcess::Options{false,
                                              {{"LD_PRELOAD", fake_time},
                                               {"FAKETIME_TIMESTAMP_FILE", offset_file.string()},
                                               {"FAKETIME_NO_CACHE", "1"},
                                               {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}}});
  ASSERT_TRUE(server.start()) << server.banner();
  const Account owner = register_account(server, "owner");
  const Account member = register_account(server, "member");
  const std::string team = create_team(server, owner, "Team");
  join_team(server, owner, member, team, "member");
  auto invite = [&] {
    RawReply made = server.call("POST", "/api/v1/workspaces/" + team + "/invites", R"({"role":"member"})", owner.token);
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json["code"];
  };
  auto join = [&](const json::Value& code) {
    return server.call("POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", code}}), member.token);
  };

  const json::Value before = invite();
  ASSERT_EQ(server.call("DELETE", "/api/v1/workspaces/" + team + "/members/" + member.id, "", owner.token).status, 200);
  // From here the server's clock reads an hour earlier: with a removal at 12:00, the next invite
  // is stamped about 11:00, seemingly older than the removal although it was made after it.
  set_offset("-1h");
  const json::Value after = invite();
  // The other direction must hold too: stepping the clock back may not turn the old code into one
  // made after the removal.
  EXPECT_EQ(join(before).status, 403) << "a code made before the removal still opens nothing";
  RawReply back = join(after);
  // Ordering by clock time would refuse this code with 403, since its time lies before the
  // removal's.
  EXPECT_EQ(back.status, 200) << back.body;
  // The reply to the join is not taken on its word: the member can read the team's list again,
  // which only members may do.
  EXPECT_EQ(server.call("GET", "/api/v1/workspaces/" + team + "/members", "", member.token).status, 200);
}

}  // namespace
}  // namespace th::server::itest
