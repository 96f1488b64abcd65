// A device restored from its own backup, signed in to the real tallyhour_server on 127.0.0.1: what the server
// changed after the backup comes back by default, and stays out when the restored state is to be kept.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/commands.hpp"
#include "commands/itests/device.hpp"
#include "state/app_state.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/sync_queue.hpp"
#include "sync/cycle.hpp"
#include "sync/http.hpp"
#include "test_support/server_process.hpp"
#include "test_support/team_client.hpp"

namespace th::commands {
namespace {

using test_support::ServerProcess;

struct Device : itest::SignedInDevice {
  explicit Device(const std::string& server_url)
      : itest::SignedInDevice("th-restore-device", server_url, store::SyncQueuing::on) {}

  std::string add_entry(const std::string& task) {
    ok("start_timer", mine(json::Value{{"task", task}, {"tagIds", json::Value::array()}}));
    ok("stop_timer", mine());
    for (json::Value& entry : ok("list_time_entries", mine())) {
      if (entry["task"] == task) return entry["id"].get<std::string>();
    }
    ADD_FAILURE() << "no entry " << task;
    return {};
  }
  std::vector<std::string> tasks() {
    std::vector<std::string> found;
    for (const json::Value& entry : ok("list_time_entries", mine())) found.push_back(entry["task"].get<std::string>());
    std::sort(found.begin(), found.end());
    return found;
  }
};

class RestoreAndSync : public ::testing::Test {
 protected:
  void SetUp() override {
    state::set_message_language(state::Language::english);
    (void)sync::command_http_agent();
    ASSERT_TRUE(server_.start()) << server_.banner();
  }
  void TearDown() override { state::set_message_language(state::Language::russian); }

  ServerProcess server_;
};

// Back up, delete an entry and let it sync, restore: by default the next
// sync brings the delete back, as the confirmation says; kept, the restored
// entry goes to the server as this device's change and stays, on the device,
// on the server and on the account's other device.
TEST_F(RestoreAndSync, TheRestoredStateIsKeptOnlyWhenChosen) {
  struct Case {
    const char* name;
    bool keep;
  } cases[] = {
      {"by default the server's later changes come back", false},
      {"the restored state kept", true},
  };
  const std::string url = "http://127.0.0.1:" + std::to_string(server_.port());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string login = "ann" + std::to_string(++n);
    Device device(url);
    Device other(url);
    ASSERT_NO_FATAL_FAILURE(device.sign_in(login));
    ASSERT_NO_FATAL_FAILURE(other.sign_in(login));
    const std::string doomed = device.add_entry("Restored work");
    device.add_entry("Untouched");
    ASSERT_NO_FATAL_FAILURE(device.cycle());
    const std::string archive = (device.dir / "backup.zip").string();
    device.ok("backup_database", json::Value{{"path", archive}});

    device.ok("delete_time_entry", device.mine(json::Value{{"entryId", doomed}}));
    ASSERT_NO_FATAL_FAILURE(device.cycle());
    ASSERT_NO_FATAL_FAILURE(other.cycle());
    ASSERT_EQ(other.tasks(), std::vector<std::string>{"Untouched"});

    device.ok("restore_database", json::Value{{"path", archive}, {"keepRestored", c.keep}});
    ASSERT_EQ(device.tasks(), (std::vector<std::string>{"Restored work", "Untouched"}));
    ASSERT_NO_FATAL_FAILURE(device.cycle());
    ASSERT_NO_FATAL_FAILURE(device.cycle());
    ASSERT_NO_FATAL_FAILURE(other.cycle());

    const std::vector<std::string> expected =
        c.keep ? std::vector<std::string>{"Restored work", "Untouched"} : std::vector<std::string>{"Untouched"};
    EXPECT_EQ(device.tasks(), expected);
    EXPECT_EQ(other.tasks(), expected);
    EXPECT_EQ(test_support::DatabaseFile(server_.database())
                  .value("SELECT deleted_at IS NULL FROM time_entries WHERE id = '" + doomed + "'"),
              c.keep ? "1" : "0");
    EXPECT_EQ(device.queued(), 0);
    EXPECT_EQ(device.state->sync_status->lock()->last_error, std::nullopt);
  }
}

// An owner's kept restore: their own restored entries win over what they
// changed since; a member's later edit and delete stand, unless the owner,
// told in which team and how many of others' entries change, asks apart to
// undo them too.
TEST_F(RestoreAndSync, AnOwnersKeptRestoreUndoesMembersLaterWorkOnlyWhenAskedApart) {
  struct Case {
    const char* name;
    bool others;  // the second confirmation: others' entries too
  } cases[] = {
      {"kept: the owner's own entries", false},
      {"kept with others' entries, asked apart", true},
  };
  const std::string url = "http://127.0.0.1:" + std::to_string(server_.port());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string round = std::to_string(++n);
    Device ann(url);
    Device bob(url);
    ASSERT_NO_FATAL_FAILURE(ann.sign_in("owner" + round));
    ASSERT_NO_FATAL_FAILURE(bob.sign_in("member" + round));
    const std::string team_name = "Team " + round;
    const json::Value created = ann.ok("create_workspace", json::Value{{"name", team_name}});
    ASSERT_TRUE(created.is_object() && created.contains("workspace")) << created;
    const std::string team = created["workspace"]["id"].get<std::string>();
    const json::Value invite = ann.ok("create_invite", json::Value{{"workspaceId", team}, {"role", "member"}});
    ASSERT_TRUE(invite.is_object() && invite["code"].is_string()) << invite;
    bob.ok("join_workspace", json::Value{{"code", invite["code"]}});
    for (Device* device : {&ann, &bob}) device->ok("set_active_workspace", json::Value{{"workspaceId", team}});

    const std::string mine = ann.add_entry("Owner's work");
    const std::string edited = bob.add_entry("Edited later");
    const std::string gone = bob.add_entry("Deleted later");
    ASSERT_NO_FATAL_FAILURE(ann.cycle());
    ASSERT_NO_FATAL_FAILURE(bob.cycle());
    ASSERT_NO_FATAL_FAILURE(ann.cycle());
    const std::string archive = (ann.dir / "backup.zip").string();
    ann.ok("backup_database", json::Value{{"path", archive}});

    // After the backup: the owner deletes her own entry, the member edits one of his and deletes another.
    ann.ok("delete_time_entry", ann.mine(json::Value{{"entryId", mine}}));
    for (json::Value& entry : bob.ok("list_time_entries", bob.mine())) {
      if (entry["id"] != edited) continue;
      entry["description"] = "the member's later edit";
      bob.ok("update_time_entry", json::Value{{"entry", entry}});
    }
    bob.ok("delete_time_entry", bob.mine(json::Value{{"entryId", gone}}));
    ASSERT_NO_FATAL_FAILURE(ann.cycle());
    ASSERT_NO_FATAL_FAILURE(bob.cycle());
    ASSERT_NO_FATAL_FAILURE(ann.cycle());

    const json::Value inspected = ann.ok("inspect_backup", json::Value{{"path", archive}});
    EXPECT_EQ(inspected["others"], json::Value::array({json::Value{{"entries", 2}, {"workspace", team_name}}}))
        << inspected;
    ann.ok("restore_database", json::Value{{"path", archive}, {"keepRestored", true}, {"keepOthers", c.others}});
    ASSERT_NO_FATAL_FAILURE(ann.cycle());
    ASSERT_NO_FATAL_FAILURE(ann.cycle());
    ASSERT_NO_FATAL_FAILURE(bob.cycle());

    const test_support::DatabaseFile server(server_.database());
    auto on_server = [&](const std::string& id, const std::string& column) {
      return server.value("SELECT " + column + " FROM time_entries WHERE id = '" + id + "'");
    };
    EXPECT_EQ(on_server(mine, "deleted_at IS NULL"), "1") << "the owner's own restored entry is kept";
    EXPECT_EQ(on_server(edited, "COALESCE(description, 'none')"), c.others ? "none" : "the member's later edit");
    EXPECT_EQ(on_server(gone, "deleted_at IS NULL"), c.others ? "1" : "0");
    const std::vector<std::string> expected =
        c.others ? std::vector<std::string>{"Deleted later", "Edited later", "Owner's work"}
                 : std::vector<std::string>{"Edited later", "Owner's work"};
    EXPECT_EQ(ann.tasks(), expected);
    EXPECT_EQ(bob.tasks(), expected);
    EXPECT_EQ(ann.queued(), 0);
  }
}

}  // namespace
}  // namespace th::commands
