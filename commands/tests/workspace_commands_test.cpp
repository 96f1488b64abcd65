// Workspace, member, profile and entry-owner commands on the device alone: the cache, the pending rename and the refusals without a server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_fixture.hpp"
#include "commands/detail/device_commands.hpp"
#include "store/resync.hpp"
#include "store/workspaces.hpp"

namespace th::commands::testing {
namespace {

// Runs the workspace, profile and entry-owner commands with no server address, or with one that
// does not answer, and checks what the device does alone. Many of these commands take no user in
// their arguments and use the last signed-in user from the configuration, so the setup fills that
// in and creates the personal workspace. Reads come from the local cache, a rename is kept as
// pending, and what needs the server is refused with the cache unchanged. A profile change is
// stored regardless, but a new entry owner is not.
class WorkspaceCommands : public CommandTest {
 protected:
  // The base setup has to run first, because the state is used right after it. The configuration
  // lock is released at the end of its statement, before the store lock is taken.
  void SetUp() override {
    CommandTest::SetUp();
    state_->config.lock()->last_user_id = kUser;
    auto db = state_->db.lock();
    personal_ = store::ensure_personal_workspace(*db, kUser).value();
  }

  // Commands that wake the worker; none runs here, so the flag stays set until looked at.
  bool woken() { return state_->sync_wake->wait(std::chrono::milliseconds(0)); }

  // Id of the personal workspace, made anew for each test and needed wherever arguments or
  // expected answers name it.
  std::string personal_;
};

TEST_F(WorkspaceCommands, CacheWorksWithoutServer) {
  const json::Value list = ok("list_workspaces", json::Value::object());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], personal_);
  EXPECT_EQ(list[0]["is_personal"], true);
  EXPECT_EQ(list[0]["role"], "owner");
  // No workspace has been chosen yet, so the personal one is active.
  EXPECT_EQ(ok("active_workspace", json::Value::object()), personal_);

  // An id that is not cached is stored as it is and replaced at the next look.
  EXPECT_EQ(ok("set_active_workspace", js(R"({"workspaceId":"elsewhere"})")), nullptr);
  EXPECT_TRUE(woken());
  // Looks in the table before active_workspace is called again, because that call no longer
  // answers the unknown id.
  EXPECT_EQ(texts("SELECT active_workspace_id FROM user_settings WHERE user_id = 'user-a'"),
            std::vector<std::string>{"elsewhere"});
  EXPECT_EQ(ok("active_workspace", json::Value::object()), personal_);

  // With nobody signed in the reads answer an empty list and null instead of an error.
  state_->config.lock()->last_user_id = std::nullopt;
  EXPECT_EQ(ok("list_workspaces", json::Value::object()), js("[]")) << "nobody signed in";
  EXPECT_EQ(ok("active_workspace", json::Value::object()), nullptr);
}

// The new name shows in the list at once and is also kept in workspace_updates. A colour that was
// not sent reads as an empty text.
TEST_F(WorkspaceCommands, RenameIsKeptPendingWithoutServer) {
  EXPECT_EQ(ok("save_workspace_meta", js(R"({"workspaceId":")" + personal_ + R"(","name":"Mine"})")), nullptr);
  EXPECT_TRUE(woken());
  EXPECT_EQ(ok("list_workspaces", json::Value::object())[0]["name"], "Mine");
  EXPECT_EQ(ok("list_workspaces", json::Value::object())[0]["color"], "");
  EXPECT_EQ(texts("SELECT name FROM workspace_updates WHERE user_id = 'user-a'"), std::vector<std::string>{"Mine"});
}

// The order of the checks matters in three rows. The personal workspace is refused for being
// personal before the missing server is noticed, an id that is not cached goes on to the server
// check, and subjects of the wrong type fail while the arguments are read.
TEST_F(WorkspaceCommands, ServerBoundCommandsWithoutServer) {
  // Only the key and the value; the braces are added where it is used.
  const std::string ws = R"("workspaceId":")" + personal_ + R"(")";
  struct Case {
    const char* command;
    std::string args;
    const char* error;
  } cases[] = {
      {"refresh_workspaces", "{}", "No server address configured — working locally."},
      {"create_workspace", R"({"name":"Team"})", "No server address configured — working locally."},
      {"update_workspace", R"({"workspaceId":"w","name":"Team","notifications":null})",
       "No server address configured — working locally."},
      {"set_workspace_archived", R"({"workspaceId":"w","archived":true})",
       "No server address configured — working locally."},
      {"delete_workspace", "{" + ws + "}", "The personal workspace cannot be deleted"},
      {"delete_workspace", R"({"workspaceId":"not-cached"})", "No server address configured — working locally."},
      {"join_workspace", R"({"code":"abc"})", "No server address configured — working locally."},
      {"list_workspace_members", R"({"workspaceId":"w"})", "No server address configured — working locally."},
      {"update_member", R"({"workspaceId":"w","userId":"u","role":"observer"})",
       "No server address configured — working locally."},
      {"remove_member", R"({"workspaceId":"w","userId":"u"})", "No server address configured — working locally."},
      {"create_invite", R"({"workspaceId":"w","role":"member"})", "No server address configured — working locally."},
      {"list_invites", R"({"workspaceId":"w"})", "No server address configured — working locally."},
      {"revoke_invite", R"({"workspaceId":"w","inviteId":"i"})", "No server address configured — working locally."},
      {"get_visibility", R"({"workspaceId":"w","observer":"u"})", "No server address configured — working locally."},
      {"set_visibility", R"({"workspaceId":"w","observer":"u","subjects":[]})",
       "No server address configured — working locally."},
      {"reassign_entry_owner", R"({"userId":"user-a","entryId":"e","newOwnerId":"user-b"})",
       "No server address configured — working locally."},
      {"set_visibility", R"({"workspaceId":"w","observer":"u","subjects":"all"})",
       "invalid args `subjects` for command `set_visibility`: invalid type: string \"all\", expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(error_of(c.command, js(c.args)), c.error);
  }
  EXPECT_EQ(ok("list_workspaces", json::Value::object()).size(), 1u) << "the cache is as it was";
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_members"), 0);
  state_->config.lock()->last_user_id = std::nullopt;
  // The server address is still missing here, so this also shows that the signed-in user is
  // checked first.
  EXPECT_EQ(error_of("refresh_workspaces", json::Value::object()), "Sign in again required");
}

// Changing the server must drop what came from the old one and keep what belongs to the person.
// The team workspace, its membership and its revision go; the personal workspace and its entry
// stay. The second case begins with the team active, so the choice has to fall back to the
// personal workspace.
TEST_F(WorkspaceCommands, NewServerAddressKeepsThePersonalWorkspace) {
  struct Case {
    const char* name;
    std::string active;  // before the address changes
  } cases[] = {
      {"personal active", personal_},
      {"team active", "team-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again in each case, because the previous one has already moved to the new address and
    // the call below must be a real change.
    state_->config.lock()->server_url = "http://old.example:8080";
    exec(
        "DELETE FROM time_entries; DELETE FROM workspaces WHERE workspace_id = 'team-1';"
        "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, role) VALUES "
        "('team-1', 'user-a', 'Team', 0, 0, 'member');"
        "INSERT INTO workspace_members (workspace_id, user_id) VALUES ('team-1', 'user-a');"
        "INSERT INTO sync_revisions (user_id, workspace_id, last_revision) VALUES ('user-a', 'team-1', 9) "
        "ON CONFLICT DO NOTHING;"
        "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, end_time, updated_at) VALUES "
        "('mine', 'user-a', '" +
        personal_ +
        "', 'Mine', '2025-03-10T08:00:00+00:00', "
        "'2025-03-10T09:00:00+00:00', 'x');"
        "UPDATE user_settings SET active_workspace_id = '" +
        c.active + "' WHERE user_id = 'user-a'");

    // The command's own store step; the session thread is not wanted here.
    commands::detail::ServerChangeServices services;
    services.clear_sync_data = [](store::Connection& db, std::string_view user) {
      return store::clear_sync_data(db, user);
    };
    ASSERT_TRUE(commands::detail::save_server_url(*state_, "http://new.example:8080", services));

    const json::Value list = ok("list_workspaces", json::Value::object());
    ASSERT_EQ(list.size(), 1u) << "the old server's team workspace is gone";
    EXPECT_EQ(list[0]["id"], personal_);
    EXPECT_EQ(ok("active_workspace", json::Value::object()), personal_);
    EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_members"), 0);
    // Revision 9 was reached against the old address, and no such position may be carried over to
    // the new one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_revisions"), 0);
    const json::Value entries = ok("list_time_entries", js(R"({"userId":"user-a"})"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["id"], "mine");
  }
}

// The commands do not share one text for a poisoned lock: the first three say "db lock", the last
// two give the longer message.
TEST_F(WorkspaceCommands, PoisonedStoreLock) {
  poison_store();
  EXPECT_EQ(error_of("list_workspaces", json::Value::object()), "db lock");
  EXPECT_EQ(error_of("active_workspace", json::Value::object()), "db lock");
  EXPECT_EQ(error_of("set_active_workspace", js(R"({"workspaceId":"w"})")), "db lock");
  EXPECT_EQ(error_of("save_workspace_meta", js(R"({"workspaceId":"w","name":"x"})")),
            "poisoned lock: another task failed inside");
  // No server is configured either, yet the lock error comes first, because the cache is consulted
  // before the server.
  EXPECT_EQ(error_of("delete_workspace", js(R"({"workspaceId":"w"})")), "poisoned lock: another task failed inside");
}

// The login is compared with those of other accounts without regard to letter case, but the user's
// own login is no conflict. The profile is written on the device first, so a server that fails
// does not undo it.
TEST_F(WorkspaceCommands, ProfileIsStoredWhateverTheServer) {
  struct Case {
    const char* name;
    const char* login;
    const char* error;  // null: stored
  } cases[] = {
      {"blank", "   ", "Login cannot be empty"},
      {"another account's login in other letter case", "USER-B", "Login is already taken"},
      {"own login", "user-a", nullptr},
      {"trimmed", "  anna  ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value args = js(R"({"userId":"user-a","fullName":"Anna A","email":"","timezone":"Europe/Berlin"})");
    args["login"] = c.login;
    if (c.error) {
      EXPECT_EQ(error_of("update_profile", args), c.error);
    } else {
      EXPECT_EQ(ok("update_profile", args), nullptr);
    }
  }
  // The last case decides what is stored: "  anna  " without its spaces. In SQLite joining with
  // NULL gives NULL, so the result also proves that the empty e-mail is kept as an empty text.
  EXPECT_EQ(texts("SELECT login || '|' || full_name || '|' || email || '|' || timezone FROM local_users WHERE id = "
                  "'user-a'"),
            std::vector<std::string>{"anna|Anna A||Europe/Berlin"});
  // Against a server that cannot be reached the device's change still stands.
  state_->config.lock()->server_url = "http://127.0.0.1:1";
  // The address is held in two places, the configuration and the sync settings, and the test sets
  // both so that they agree.
  state_->sync_settings->lock()->api_base = "http://127.0.0.1:1/api/v1";
  EXPECT_EQ(ok("update_profile", js(R"({"userId":"user-a","login":"ann","fullName":"","email":"a@x","timezone":""})")),
            nullptr);
  EXPECT_EQ(texts("SELECT login FROM local_users WHERE id = 'user-a'"), std::vector<std::string>{"ann"});
}

// The reverse of the profile rule: the owner on the device may change only once the server has
// agreed, so a failed request leaves created_by at user-a.
TEST_F(WorkspaceCommands, OwnerChangesOnlyAfterTheServerAccepted) {
  exec(
      "INSERT INTO time_entries (id, user_id, created_by, task, start_time, updated_at, is_synced) VALUES ('e1', "
      "'user-a', 'user-a', 'Work', '2025-03-10T08:00:00+00:00', '2025-03-10T08:00:00+00:00', 0)");
  state_->config.lock()->server_url = "http://127.0.0.1:1";
  state_->sync_settings->lock()->api_base = "http://127.0.0.1:1/api/v1";
  const std::string refused =
      error_of("reassign_entry_owner", js(R"({"userId":"user-a","entryId":"e1","newOwnerId":"user-b"})"));
  // Asks only for some error text, as the wording for a failed connection is not fixed here.
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(texts("SELECT created_by FROM time_entries WHERE id = 'e1'"), std::vector<std::string>{"user-a"});
}

}  // namespace
}  // namespace th::commands::testing
