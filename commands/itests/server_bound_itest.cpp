// The server-bound commands through dispatch against the real tallyhour_server on 127.0.0.1, with an owner's and a member's device.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "commands/commands.hpp"
#include "commands/itests/device.hpp"
#include "state/app_state.hpp"
#include "state/credential_store.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "sync/http.hpp"
#include "sync/server_requests.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/tz_guard.hpp"

namespace th::commands {
namespace {

namespace fs = std::filesystem;
using test_support::ServerProcess;

// Drives the workspace, invitation and profile commands from one or two simulated desktops that
// talk to the same server process, and checks the replies along with what each desktop then holds.
// A test signs its devices in, then sends commands by name through ok, or through error_of where a
// refusal is expected, with arguments mostly spliced into raw strings and parsed by js. Ids and
// codes taken from one reply feed the next command, so the steps inside a test depend on their
// order. Results are read back through further commands, through SQL on the device's own store, or
// by a direct call to the server.
json::Value js(std::string_view text) { return json::parse(text).value(); }

// One desktop program: its own data folder, store file and secrets.
struct Device : itest::Device {
  // Sync queuing starts off, so rows written to the store are not queued as changes to send; a
  // test that needs an unsent change switches it on around its own insert.
  explicit Device(const std::string& server_url)
      : itest::Device("th-cmd-device", server_url, store::SyncQueuing::off) {}

  // Takes the store's lock for this one query and releases it on return. The statement has to
  // yield a single integer, as SELECT COUNT(*) does.
  std::int64_t count(const std::string& sql) {
    auto db = state->db.lock();
    return store::query_one_integer(*db, sql).value();
  }
  // Returns the user id from the login reply, the id that later commands take as userId, observer
  // or subjects. The refresh token is checked on the way, without ending the test if it is absent.
  std::string sign_in(const std::string& login, const std::string& password) {
    json::Value args = json::Value::object();
    args["login"] = login;
    args["password"] = password;
    const json::Value result = ok("login_online", args);
    EXPECT_EQ(result["has_refresh_token"], true) << result;
    return result["user"]["id"].get<std::string>();
  }
  // Looks through list_workspaces and never calls refresh_workspaces itself, so the answer shows
  // what the preceding command left on the device. Null means no workspace has that name, which is
  // how tests check that a team is gone.
  json::Value workspace_named(const std::string& name) {
    for (const json::Value& workspace : ok("list_workspaces", json::Value::object())) {
      if (workspace["name"] == name) return workspace;
    }
    return nullptr;
  }
};

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// GoogleTest builds a new fixture object for each test, so each has its own ServerProcess and
// names such as "ann" and "Team" can recur. Members are destroyed in reverse order, so the server
// object goes before the zone guard.
class ServerBoundCommands : public ::testing::Test {
 protected:
  // Declared first: the server started below inherits the zone.
  th::test_support::TzGuard zone_{"Europe/Berlin"};

  void SetUp() override {
    // Several tests compare whole English messages, such as "Sign in again required", so the
    // language has to be set before any command runs.
    state::set_message_language(state::Language::english);
    // The HTTP client's global set-up on this thread, whose OpenSSL state is freed at exit.
    (void)sync::command_http_agent();
    // A fatal failure here makes GoogleTest skip the test body, so no device is built with an
    // empty address.
    ASSERT_TRUE(server_.start()) << server_.banner();
    url_ = "http://127.0.0.1:" + std::to_string(server_.port());
  }
  // The language is not part of the fixture and would carry over into later tests. GoogleTest
  // calls TearDown even when SetUp failed fatally, so it is put back in that case too.
  void TearDown() override { state::set_message_language(state::Language::russian); }

  ServerProcess server_;
  std::string url_;
};

TEST_F(ServerBoundCommands, TeamWorkspaceFromCreationToDeletion) {
  Device owner(url_);
  const std::string ann = owner.sign_in("ann", "password1");
  const json::Value refreshed = owner.ok("refresh_workspaces", json::Value::object());
  // The new account has just its personal workspace. Stopping on any other size protects the index
  // below, and the id is kept for the end of the test.
  ASSERT_EQ(refreshed.size(), 1u) << refreshed;
  EXPECT_EQ(refreshed[0]["is_personal"], true);
  const std::string personal = refreshed[0]["id"].get<std::string>();

  const json::Value created = owner.ok("create_workspace", js(R"({"name":"  Team  "})"));
  ASSERT_TRUE(created.contains("workspace")) << created;
  // The spaces around the name are trimmed: "  Team  " comes back as "Team", and the lookups below
  // use the trimmed form.
  EXPECT_EQ(created["workspace"]["name"], "Team");
  const std::string team = created["workspace"]["id"].get<std::string>();
  EXPECT_EQ(owner.workspace_named("Team")["role"], "owner") << "the cache followed the server";
  // A key and value without braces, so each command can wrap it and add its own fields: "{" + ws +
  // ,"role":"member"} becomes {"workspaceId":"<id>","role":"member"}. Ids are spliced in
  // unescaped, so this relies on them holding no quotes or backslashes.
  const std::string ws = R"("workspaceId":")" + team + R"(")";

  // An invite joined from the member's device, typed in small letters.
  const json::Value invite = owner.ok("create_invite", js("{" + ws + R"(,"role":"member"})"));
  ASSERT_TRUE(invite["code"].is_string()) << invite;
  Device member(url_);
  const std::string bob = member.sign_in("bob", "password2");
  json::Value join = json::Value::object();
  join["code"] = lower(invite["code"].get<std::string>());
  EXPECT_EQ(member.ok("join_workspace", join)["workspace_id"], team);
  EXPECT_EQ(member.workspace_named("Team")["role"], "member");

  const json::Value members = owner.ok("list_workspace_members", js("{" + ws + "}"));
  ASSERT_EQ(members.size(), 2u) << members;
  // Listing the members also writes them to the device's own table, which is what this count
  // reads: the owner and Bob make 2.
  EXPECT_EQ(owner.count("SELECT COUNT(*) FROM workspace_members WHERE workspace_id = '" + team + "'"), 2);

  // One command sent from the owner's or the member's device. A null error expects an empty object
  // as the reply; otherwise the message must match in full.
  struct Step {
    const char* name;
    Device& device;
    const char* command;
    std::string args;
    const char* error;  // null: succeeds
  } steps[] = {
      {"observer role", owner, "update_member", "{" + ws + R"(,"userId":")" + bob + R"(","role":"observer"})", nullptr},
      {"ownership cannot move", owner, "update_member", "{" + ws + R"(,"userId":")" + bob + R"(","role":"owner"})",
       "No access to the workspace — refresh sync"},
      {"visibility", owner, "set_visibility",
       "{" + ws + R"(,"observer":")" + bob + R"(","subjects":[")" + ann + R"("]})", nullptr},
      {"a member may not change roles", member, "update_member",
       "{" + ws + R"(,"userId":")" + ann + R"(","role":"member"})", "No access to the workspace — refresh sync"},
      {"a member may not invite", member, "create_invite", "{" + ws + R"(,"role":"member"})",
       "No access to the workspace — refresh sync"},
  };
  // The steps run in order on the same team. Bob becomes an observer first, and the refused
  // attempt to make him owner must leave that role alone, as the member list read after the loop
  // confirms.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.error) {
      EXPECT_EQ(step.device.error_of(step.command, js(step.args)), step.error);
    } else {
      EXPECT_EQ(step.device.ok(step.command, js(step.args)), json::Value::object());
    }
  }
  // The list sent under the server's own key is the list it keeps.
  const json::Value visible = owner.ok("get_visibility", js("{" + ws + R"(,"observer":")" + bob + R"("})"));
  EXPECT_EQ(visible["visible_user_ids"], js(R"([")" + ann + R"("])"));
  EXPECT_EQ(visible["subjects"], js(R"([")" + ann + R"("])")) << "the list under the interface's name too";
  for (const json::Value& row : owner.ok("list_workspace_members", js("{" + ws + "}"))) {
    if (row["user_id"] == bob) {
      EXPECT_EQ(row["role"], "observer");
    }
  }

  const json::Value invites = owner.ok("list_invites", js("{" + ws + "}"));
  // Bob has already joined with this invite and it is still listed, so joining does not use it up;
  // the revocation below is what empties the list.
  ASSERT_EQ(invites["invites"].size(), 1u) << invites;
  const std::string invite_id = invites["invites"][0]["id"].get<std::string>();
  EXPECT_EQ(owner.ok("revoke_invite", js("{" + ws + R"(,"inviteId":")" + invite_id + R"("})")), json::Value::object());
  EXPECT_EQ(owner.ok("list_invites", js("{" + ws + "}"))["invites"].size(), 0u);

  // A rename the server takes leaves nothing pending.
  EXPECT_EQ(owner.ok("save_workspace_meta", js("{" + ws + R"(,"name":"Crew","color":"#112233"})")), nullptr);
  EXPECT_EQ(owner.count("SELECT COUNT(*) FROM workspace_updates"), 0);
  EXPECT_EQ(owner.workspace_named("Crew")["color"], "#112233");
  // This command answers with an empty object where save_workspace_meta answers null, and it
  // accepts a null notifications value.
  EXPECT_EQ(owner.ok("update_workspace", js("{" + ws + R"(,"name":"Crew 2","notifications":null})")),
            json::Value::object());
  EXPECT_TRUE(owner.workspace_named("Crew 2").is_object());

  EXPECT_EQ(owner.ok("remove_member", js("{" + ws + R"(,"userId":")" + bob + R"("})")), json::Value::object());
  EXPECT_EQ(owner.count("SELECT COUNT(*) FROM workspace_members WHERE workspace_id = '" + team + "'"), 2)
      << "the cache keeps the member until the next list";
  // The former member stays listed, marked, so his entries keep his name.
  const json::Value after_removal = owner.ok("list_workspace_members", js("{" + ws + "}"));
  // Still two rows, the active owner before the removed Bob, and the indexed checks below rely on
  // that order. The listing also brings the removed mark into the local table, which the count
  // after them reads.
  ASSERT_EQ(after_removal.size(), 2u) << after_removal;
  EXPECT_EQ(after_removal[0]["status"], "active");
  EXPECT_EQ(after_removal[1]["user_id"], bob);
  EXPECT_EQ(after_removal[1]["status"], "removed");
  EXPECT_EQ(after_removal[1]["full_name"], "bob");
  EXPECT_EQ(
      owner.count("SELECT COUNT(*) FROM workspace_members WHERE workspace_id = '" + team + "' AND status = 'removed'"),
      1);

  owner.ok("set_workspace_archived", js("{" + ws + R"(,"archived":true})"));
  EXPECT_TRUE(owner.workspace_named("Crew 2")["archived_at"].is_string());
  owner.ok("set_workspace_archived", js("{" + ws + R"(,"archived":false})"));
  EXPECT_TRUE(owner.workspace_named("Crew 2")["archived_at"].is_null());

  EXPECT_EQ(owner.error_of("delete_workspace", js(R"({"workspaceId":")" + personal + R"("})")),
            "The personal workspace cannot be deleted");
  // The team is made active before it is deleted, so that the check after the deletion can show
  // the device falling back to the personal workspace.
  EXPECT_EQ(owner.ok("set_active_workspace", js("{" + ws + "}")), nullptr);
  EXPECT_EQ(owner.ok("delete_workspace", js("{" + ws + "}")), nullptr);
  EXPECT_EQ(owner.ok("active_workspace", json::Value::object()), personal);
  EXPECT_TRUE(owner.workspace_named("Crew 2").is_null());
}

TEST_F(ServerBoundCommands, ProfileOwnerCheckAndSignedOut) {
  Device device(url_);
  const std::string ann = device.sign_in("ann", "password1");
  EXPECT_EQ(
      device.ok("update_profile",
                js(R"({"userId":")" + ann +
                   R"(","login":" ann ","fullName":"Ann A","email":"ann@example.org","timezone":"Europe/Berlin"})")),
      nullptr);
  // Reads the profile straight from the server with the device's access token, so the new name is
  // shown to have reached the server and not just the device.
  const auto profile =
      server_.call("GET", "/api/v1/auth/profile", "", device.state->session->lock()->value().access_token);
  EXPECT_EQ(profile.json["full_name"], "Ann A") << profile.body;

  // An entry the server does not know: refused, and the device keeps its owner.
  const std::string refused =
      device.error_of("reassign_entry_owner", js(R"({"userId":")" + ann + R"(","entryId":"e1","newOwnerId":"x"})"));
  EXPECT_EQ(refused, state::tr("sync.refused_not_found"));

  json::Value probe = json::Value::object();
  probe["url"] = url_ + "/api/v1";
  const json::Value check = device.ok("check_server_connection", probe);
  EXPECT_EQ(check["status"], "ok");
  EXPECT_EQ(check["http_status"], 200);
  EXPECT_EQ(check["url"], url_ + "/api/v1");

  // Signing out comes last because the profile call above needs the session's token. Afterwards
  // both a refresh and a creation are refused with the same message.
  EXPECT_EQ(device.ok("sign_out", js(R"({"userId":")" + ann + R"("})")), nullptr);
  EXPECT_EQ(device.error_of("refresh_workspaces", json::Value::object()), "Sign in again required");
  EXPECT_EQ(device.error_of("create_workspace", js(R"({"name":"Team"})")), "Sign in again required");
}

// A removal that the interface's own refresh sees first is handled as the sync
// cycle handles it: the team's data leaves the device and its name is reported.
TEST_F(ServerBoundCommands, ARemovalSeenByTheRefreshDeletesTheTeamAndReportsIt) {
  Device owner(url_);
  owner.sign_in("ann", "password1");
  const std::string team = owner.ok("create_workspace", js(R"({"name":"Crew"})"))["workspace"]["id"].get<std::string>();
  const std::string ws = R"("workspaceId":")" + team + R"(")";
  const std::string code = owner.ok("create_invite", js("{" + ws + R"(,"role":"member"})"))["code"].get<std::string>();
  Device member(url_);
  const std::string bob = member.sign_in("bob", "password2");
  json::Value join = json::Value::object();
  join["code"] = code;
  ASSERT_EQ(member.ok("join_workspace", join)["workspace_id"], team);
  ASSERT_EQ(member.workspace_named("Crew")["role"], "member");
  // Taken after the join and before the removal, so that the later comparison with revision + 1
  // counts the removal alone.
  const std::int64_t revision = member.ok("sync_status", json::Value::object())["workspaces_rev"].get<std::int64_t>();
  // Bob's entry in the team, not sent yet.
  {
    auto db = member.state->db.lock();
    // Queuing is on just for this insert, so the entry counts as a change still waiting to be
    // sent. The enclosing braces release the store before the next command runs.
    db->set_sync_queuing(store::SyncQueuing::on);
    records::TimeEntry entry;
    entry.id = "bobs-unsent";
    entry.user_id = bob;
    entry.workspace_id = team;
    entry.task = "Unsent work";
    entry.start_time = "2024-03-01T09:00:00+00:00";
    entry.updated_at = "2024-03-01T10:00:00+00:00";
    ASSERT_TRUE(store::insert_entry_row(*db, entry));
    db->set_sync_queuing(store::SyncQueuing::off);
  }

  EXPECT_EQ(owner.ok("remove_member", js("{" + ws + R"(,"userId":")" + bob + R"("})")), json::Value::object());
  // The removal was made from the owner's device; this refresh is the first command after it on
  // Bob's, so the changes checked below come from it.
  member.ok("refresh_workspaces", json::Value::object());
  EXPECT_EQ(member.workspace_named("Crew"), nullptr);
  const json::Value status = member.ok("sync_status", json::Value::object());
  EXPECT_EQ(status["workspaces_rev"].get<std::int64_t>(), revision + 1);
  EXPECT_EQ(status["workspaces_removed"], js(R"(["Crew"])"));
  EXPECT_EQ(status["workspaces_removed_from"], js(R"(["Crew"])")) << "a removal, not a deleted team";
  // One unsent entry was in the team, so the report names Crew with a count of 1.
  EXPECT_EQ(status["workspaces_kept"], js(R"([{"entries":1,"workspace":"Crew"}])"));
  auto db = member.state->db.lock();
  // The join matches the entry to a workspace its own user has on this device. A deleted entry, or
  // one left pointing at the removed team, would give no row, and one in another team would give
  // 0, so 1 means it was moved to a personal workspace.
  EXPECT_EQ(store::query_first(*db,
                               "SELECT w.is_personal FROM time_entries e JOIN workspaces w ON w.workspace_id = "
                               "e.workspace_id AND w.user_id = e.user_id WHERE e.task = 'Unsent work'",
                               store::read_integer0)
                .value(),
            std::optional<std::int64_t>(1))
      << "kept in Bob's personal workspace";
}

// A join with a code as it came from an invitation link: a refused code
// changes nothing; an accepted one, however it was typed, makes a member.
TEST_F(ServerBoundCommands, JoinByInvitationCode) {
  Device owner(url_);
  owner.sign_in("ann", "password1");
  const std::string team = owner.ok("create_workspace", js(R"({"name":"Team"})"))["workspace"]["id"].get<std::string>();
  const std::string code =
      owner.ok("create_invite", js(R"({"workspaceId":")" + team + R"(","role":"observer"})"))["code"]
          .get<std::string>();

  Device member(url_);
  member.sign_in("bob", "password2");
  // Remembered so that the refused join can be shown to leave the active workspace as it was.
  const json::Value active_before = member.ok("active_workspace", json::Value::object());
  json::Value refused = json::Value::object();
  refused["code"] = "NO-SUCH-CODE";
  EXPECT_FALSE(member.error_of("join_workspace", refused).empty());
  EXPECT_EQ(member.ok("active_workspace", json::Value::object()), active_before);
  EXPECT_TRUE(member.workspace_named("Team").is_null());

  json::Value accepted = json::Value::object();
  // Both changes to the code are tried at once, small letters and a space on each side: a code
  // "AB12" would be sent as " ab12 ".
  accepted["code"] = " " + lower(code) + " ";
  (void)member.ok("join_workspace", accepted);
  // The role comes from the invite, which was created for an observer.
  EXPECT_EQ(member.workspace_named("Team")["role"], "observer");
}

}  // namespace
}  // namespace th::commands
