// A team whose roles, visibility lists and owners change while its desktops work, through dispatch with the real
// tallyhour_server on 127.0.0.1: changes refused by the new role come back as the server keeps them, the person's own
// work moves to their personal workspace, and what they may see follows the change.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands/itests/team_rights_fixture.hpp"

namespace th::commands::team_rights {
namespace {

// Bob's edit made while still a member outlives his becoming an observer:
// it is kept in his personal workspace, said once, and the team's entry
// shows the server's copy.
TEST_F(TeamRights, AnEditMadeBeforeBecomingAnObserverIsKeptAndTheTeamShowsTheServersCopy) {
  const std::string plan = bob_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  // Bob edits offline; meanwhile Ann makes him an observer.
  ASSERT_TRUE(bob_->describe(plan, "edited while still a member"));
  ann_->ok("update_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}, {"role", "observer"}});

  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  const records::SyncStatus after = bob_->status();
  EXPECT_EQ(after.last_rejected, 0) << "nothing sent that would be refused";
  EXPECT_EQ(after.pending, 0);
  EXPECT_EQ(after.last_error, std::nullopt);
  EXPECT_EQ(after.workspaces_kept, json::Value::array({json::Value{{"entries", 1}, {"workspace", "Team"}}}));
  EXPECT_EQ(bob_->entry(plan)["description"], nullptr) << "the server's copy, as it keeps it";
  EXPECT_EQ(on_server(plan, "COALESCE(description, 'none')"), "none");
  EXPECT_EQ(server_value(server_.database(),
                         "SELECT COUNT(*) FROM time_entries WHERE description = 'edited while still a member' AND "
                         "workspace_id <> '" +
                             team_ + "' AND created_by = '" + bob_->id + "'"),
            "1")
      << "the edit, in Bob's personal workspace";

  // A full re-sync sends nothing of the team the server refuses, and leaves nothing held.
  bob_->ok("resync_all", bob_->mine());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_error, std::nullopt);
  EXPECT_EQ(bob_->queued(), 0);
}

// Reference changes queued while still a member, then made an observer: the team shows what the
// server keeps (the project deleted here is back, the new client is no filter there), the client
// made here is kept in the personal workspace as the entries are, and the undone delete is said once.
TEST_F(TeamRights, ReferenceChangesQueuedBeforeBecomingAnObserverAreTakenBack) {
  const json::Value project =
      bob_->ok("create_project", bob_->mine(json::Value{{"name", "Website redesign"}, {"clientId", nullptr}}));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  // Offline, still a member: a new client and the project deleted.
  bob_->ok("create_client", bob_->mine(json::Value{{"name", "Observer Client"}, {"color", nullptr}}));
  bob_->ok("delete_project", bob_->mine(json::Value{{"id", project["id"]}}));
  ASSERT_TRUE(bob_->ok("list_projects", bob_->mine()).empty());
  ann_->ok("update_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}, {"role", "observer"}});

  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_TRUE(bob_->ok("list_clients", bob_->mine()).empty());
  const json::Value projects = bob_->ok("list_projects", bob_->mine());
  ASSERT_EQ(projects.size(), 1u) << projects;
  EXPECT_EQ(projects[0]["name"], "Website redesign");
  EXPECT_EQ(bob_->queued(), 0) << "nothing refused is held";
  EXPECT_EQ(bob_->status().last_error, state::tr_count("sync.changes_refused", 1));
  EXPECT_EQ(server_value(server_.database(), "SELECT COALESCE(deleted_at, 'live') FROM projects WHERE id = '" +
                                                 project["id"].get<std::string>() + "'"),
            "live");
  EXPECT_EQ(server_value(server_.database(),
                         "SELECT COUNT(*) FROM clients WHERE name = 'Observer Client' AND workspace_id <> '" + team_ +
                             "' AND created_by = '" + bob_->id + "'"),
            "1")
      << "the client, in Bob's personal workspace";

  // Said once: the next cycle has nothing more to say.
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_error, std::nullopt);
}

// What a person may see is what their device holds: a role or a list that
// widens it brings back what was hidden meanwhile, one that narrows it takes
// the hidden entries off the device, at the next cycle each time.
TEST_F(TeamRights, ARoleOrListThatWidensWhatSomeoneSeesBringsWhatWasHiddenMeanwhile) {
  struct Case {
    const char* name;
    bool made_member;  // else the list names the owner again
  } cases[] = {
      {"made a member again", true},
      {"the owner ticked again", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(++round);
    ann_->add_entry("Ann before " + n);
    bob_->add_entry("Bob " + n);
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    const std::vector<std::string> everything = ann_->tasks();

    // An observer who sees only their own entries.
    ann_->ok("update_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}, {"role", "observer"}});
    ann_->ok("set_visibility",
             json::Value{{"workspaceId", team_}, {"observer", bob_->id}, {"subjects", json::Value::array({bob_->id})}});
    ann_->add_entry("Ann meanwhile " + n);
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    for (const std::string& task : bob_->tasks()) EXPECT_EQ(task.rfind("Bob", 0), 0u) << task << " is hidden from Bob";

    if (c.made_member) {
      ann_->ok("update_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}, {"role", "member"}});
    } else {
      ann_->ok("set_visibility", json::Value{{"workspaceId", team_},
                                             {"observer", bob_->id},
                                             {"subjects", json::Value::array({bob_->id, ann_->id})}});
    }
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    EXPECT_EQ(bob_->tasks(), ann_->tasks()) << "the whole team, as the owner holds it";
    EXPECT_GT(bob_->tasks().size(), everything.size());
    EXPECT_EQ(bob_->status().last_error, std::nullopt);
    if (!c.made_member) {
      ann_->ok("update_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}, {"role", "member"}});
    }
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  }
}

// Removal takes the person's visibility list with it: joining again they
// start as the owner says then; and a narrowed list takes what it hides
// off the observer's device at their next cycle.
TEST_F(TeamRights, ARemovedObserversListGoesAndANarrowedListTakesHiddenEntriesAway) {
  ann_->add_entry("Ann 1");
  bob_->add_entry("Bob 1");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());
  ASSERT_EQ(cid_->tasks(), (std::vector<std::string>{"Ann 1", "Bob 1"}));

  ann_->ok("set_visibility",
           json::Value{{"workspaceId", team_}, {"observer", cid_->id}, {"subjects", json::Value::array({cid_->id})}});
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());
  EXPECT_TRUE(cid_->tasks().empty()) << "what the list hides leaves the observer's device";

  ann_->ok("remove_member", json::Value{{"workspaceId", team_}, {"userId", cid_->id}});
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());
  ASSERT_NO_FATAL_FAILURE(join(*cid_, "observer"));
  cid_->ok("set_active_workspace", json::Value{{"workspaceId", team_}});
  const json::Value list = ann_->ok("get_visibility", json::Value{{"workspaceId", team_}, {"observer", cid_->id}});
  EXPECT_EQ(list["visible_user_ids"], json::Value::array()) << "no list: the rejoined observer sees the team";
  ann_->add_entry("Ann 2");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());
  EXPECT_EQ(cid_->tasks(), (std::vector<std::string>{"Ann 1", "Ann 2", "Bob 1"}));
}

// Whatever a cycle takes off a device reaches the page in that cycle, as
// pulled rows do: the count of changed rows in the sync status the page
// reads moves, so the list reloads without a change of period.
TEST_F(TeamRights, WhatACycleTakesOffADeviceIsAChangeThePageHears) {
  Device dee(url_);
  ASSERT_NO_FATAL_FAILURE(dee.sign_in("dee"));
  ASSERT_NO_FATAL_FAILURE(join(dee, "member"));
  dee.ok("set_active_workspace", json::Value{{"workspaceId", team_}});
  ann_->add_entry("Ann 1");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  const auto only = [&](const std::string& id) {
    return json::Value{{"workspaceId", team_}, {"observer", id}, {"subjects", json::Value::array({id})}};
  };
  struct Case {
    const char* name;
    Device& device;
    std::function<void()> narrow;
  } cases[] = {
      {"a narrowed visibility list", *cid_, [&] { ann_->ok("set_visibility", only(cid_->id)); }},
      {"a role narrowed to an observer's", *bob_,
       [&] {
         ann_->ok("update_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}, {"role", "observer"}});
         ann_->ok("set_visibility", only(bob_->id));
       }},
      {"a removal from the team", dee,
       [&] {
         ann_->ok("remove_member", json::Value{{"workspaceId", team_}, {"userId", dee.id}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.device.cycle());
    ASSERT_EQ(c.device.tasks(), std::vector<std::string>{"Ann 1"});
    const std::int64_t seen = c.device.ok("sync_status")["pull_merged_rev"].get<std::int64_t>();
    c.narrow();
    ASSERT_NO_FATAL_FAILURE(c.device.cycle());
    EXPECT_TRUE(c.device.tasks().empty());
    EXPECT_GT(c.device.ok("sync_status")["pull_merged_rev"].get<std::int64_t>(), seen);
  }
}

// Made an observer while a timer runs: the server ends it in the team, the
// time goes on in their personal workspace, and the view goes with it (as
// after a removal), so they see the timer and can stop it.
// Whichever reads the new role first, the cycle or the workspace list the
// switcher, the team panel and Settings ask for: the timer runs on in the
// personal workspace, and the person is told where their work went.
TEST_F(TeamRights, SomeoneMadeObserverWhileATimerRunsSeesAndStopsIt) {
  struct Case {
    const char* name;
    bool sent_before;      // the start reached the server before the role changed
    bool list_read_first;  // the workspace list was read before the next cycle
  } cases[] = {
      {"started and sent", true, false},
      {"started offline", false, false},
      {"started and sent, the list read first", true, true},
      {"started offline, the list read first", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bob_->ok("start_timer",
             bob_->mine(json::Value{{"task", std::string("Running ") + c.name}, {"tagIds", json::Value::array()}}));
    if (c.sent_before) {
      ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    }
    const std::int64_t revision = bob_->status().workspaces_rev;
    ann_->ok("update_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}, {"role", "observer"}});
    if (c.list_read_first) bob_->ok("refresh_workspaces");
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());

    const records::SyncStatus told = bob_->status();
    EXPECT_GT(told.workspaces_rev, revision);
    ASSERT_EQ(told.workspaces_kept.size(), 1u) << told.workspaces_kept;
    EXPECT_EQ(told.workspaces_kept[0]["workspace"], "Team");
    EXPECT_NE(bob_->ok("active_workspace"), team_) << "the view follows the timer";
    const json::Value running = bob_->ok("get_running_timer", bob_->mine());
    ASSERT_TRUE(running.is_object()) << running;
    EXPECT_EQ(running["task"], std::string("Running ") + c.name);
    EXPECT_NE(running["workspace_id"], team_);
    bob_->ok("stop_timer", bob_->mine());
    EXPECT_EQ(bob_->ok("get_running_timer", bob_->mine()), nullptr);
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    EXPECT_EQ(bob_->status().last_rejected, 0);
    EXPECT_EQ(
        server_value(server_.database(),
                     "SELECT COUNT(*) FROM time_entries WHERE is_running = 1 AND created_by = '" + bob_->id + "'"),
        "0");

    ann_->ok("update_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}, {"role", "member"}});
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    bob_->ok("set_active_workspace", json::Value{{"workspaceId", team_}});
  }
}

// Bob's entry handed to Dan while Bob edits it offline: the team shows the
// entry as the server keeps it, Dan's now; Bob's edit lives on as his own
// copy in his personal workspace, and that is said once.
TEST_F(TeamRights, AnEditOfAnEntryHandedToSomeoneElseMeanwhileIsKeptAsAPersonalCopy) {
  Device dan(url_);
  ASSERT_NO_FATAL_FAILURE(dan.sign_in("dan"));
  ASSERT_NO_FATAL_FAILURE(join(dan, "member"));
  const std::string plan = bob_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  ASSERT_TRUE(bob_->describe(plan, "edited offline"));
  ann_->ok("reassign_entry_owner", ann_->mine(json::Value{{"entryId", plan}, {"newOwnerId", dan.id}}));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_error, state::tr_count("sync.changes_kept", 1));
  EXPECT_EQ(bob_->entry(plan)["created_by"], dan.id) << "the team's entry as the server keeps it";
  EXPECT_EQ(bob_->entry(plan)["description"], nullptr);
  EXPECT_EQ(on_server(plan, "created_by || '|' || COALESCE(description, 'none')"), dan.id + "|none");

  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_error, std::nullopt) << "said once";
  EXPECT_EQ(bob_->queued(), 0);
  EXPECT_EQ(server_value(server_.database(),
                         "SELECT COUNT(*) FROM time_entries WHERE description = 'edited offline' AND task = 'Plan' AND "
                         "workspace_id <> '" +
                             team_ + "' AND created_by = '" + bob_->id + "'"),
            "1")
      << "the edit, in Bob's personal workspace";
}

TEST_F(TeamRights, ARemovedMemberRejoiningWithTheOldCodeIsToldToAskForANewInvite) {
  const json::Value invite = ann_->ok("create_invite", json::Value{{"workspaceId", team_}, {"role", "member"}});
  ASSERT_TRUE(invite.is_object() && invite["code"].is_string()) << invite;
  Device dan(url_);
  ASSERT_NO_FATAL_FAILURE(dan.sign_in("dan"));
  dan.ok("join_workspace", json::Value{{"code", invite["code"]}});
  ann_->ok("remove_member", json::Value{{"workspaceId", team_}, {"userId", dan.id}});

  EXPECT_EQ(dan.error_of("join_workspace", json::Value{{"code", invite["code"]}}), state::tr("error.invite_removed"));
}

}  // namespace
}  // namespace th::commands::team_rights
