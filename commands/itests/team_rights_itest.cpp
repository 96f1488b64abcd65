// What each of a team's owner, member and observer may change, through dispatch with the real tallyhour_server on
// 127.0.0.1: entry and reference commands, bulk deletes, a discarded queue, and change requests asked and resolved.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/itests/team_rights_fixture.hpp"

namespace th::commands::team_rights {
namespace {

// Three devices share one server here: Ann owns the team, Bob is a member and Cid an observer. A
// command acts on the device it is called on, and cycle() exchanges changes with the server, so
// another device sees a change only after its maker's cycle and then its own. That makes the order
// of cycles part of each test's setup. Results are checked on the devices, in the counts of the
// last cycle, and in the server's own rows through on_server. ASSERT_NO_FATAL_FAILURE wraps the
// cycles because a fatal failure inside a helper ends only that helper, not the test.
TEST_F(TeamRights, AMembersEntryCommandsAndBulkDeleteTouchOnlyTheirOwnEntries) {
  std::vector<std::string> anns;
  for (const char* task : {"Ann 1", "Ann 2", "Ann 3"}) anns.push_back(ann_->add_entry(task));
  const std::string bobs_first = bob_->add_entry("Bob 1");
  bob_->add_entry("Bob 2");
  // Ann goes first so that her entries are on the server when Bob's cycle pulls: 3 of hers and 2
  // of his make the 5 asserted below.
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_EQ(bob_->tasks().size(), 5u);

  // Every changing command refuses another member's entry and leaves it as it was.
  const std::string forbidden = state::tr("error.entry_forbidden");
  const std::string other = anns[0];
  // The edit is the whole entry as Bob holds it with only the task changed, so the refusal can be
  // put down to whose entry it is and not to missing fields.
  json::Value edited = bob_->entry(other);
  edited["task"] = "Taken over";
  struct Case {
    const char* name;
    const char* command;
    json::Value args;
  } cases[] = {
      {"edit", "update_time_entry", json::Value{{"entry", edited}}},
      {"delete", "delete_time_entry", bob_->mine(json::Value{{"entryId", other}})},
      {"stop", "stop_timer", bob_->mine(json::Value{{"entryId", other}})},
      {"archive", "set_entry_archived", bob_->mine(json::Value{{"entryId", other}, {"archived", true}})},
      {"accept a change", "resolve_entry_fix", bob_->mine(json::Value{{"entryId", other}, {"accept", true}})},
      {"tags", "set_entry_tags", json::Value{{"entryId", other}, {"tagIds", json::Value::array({"t"})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bob_->error_of(c.command, c.args), forbidden);
  }
  // The refusals come before anything is queued. This also keeps the counts after Bob's next cycle
  // down to his own deletes.
  EXPECT_EQ(bob_->queued(), 0);

  EXPECT_EQ(bob_->ok("count_entries_for_period", today(bob_->mine())), 2);
  // Bob's device holds three of Ann's entries, yet the count is 0: for a member it covers what
  // they may delete, not what they can see.
  EXPECT_EQ(bob_->ok("count_entries_for_period", today(bob_->mine(json::Value{{"ofOthers", true}}))), 0);
  EXPECT_EQ(bob_->ok("bulk_delete_period", with_progress(today(bob_->mine()))), 2);
  EXPECT_EQ(bob_->tasks(), (std::vector<std::string>{"Ann 1", "Ann 2", "Ann 3"}));

  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  // The 2 are Bob's own deletes. A rejected change here would mean the bulk delete had also queued
  // something the server refuses.
  EXPECT_EQ(bob_->status().last_applied, 2);
  EXPECT_EQ(bob_->status().last_rejected, 0);
  EXPECT_EQ(bob_->queued(), 0);
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  EXPECT_EQ(ann_->tasks(), (std::vector<std::string>{"Ann 1", "Ann 2", "Ann 3"}));
  // A deleted row stays on the server with deleted_at filled in. COALESCE turns the NULL of an
  // undeleted row into 'live', so the test need not know the time of the delete.
  EXPECT_EQ(on_server(other, "COALESCE(deleted_at, 'live')"), "live");
  EXPECT_NE(on_server(bobs_first, "COALESCE(deleted_at, 'live')"), "live");

  // An observer changes nothing, not even their view's copy.
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());
  EXPECT_EQ(cid_->ok("count_entries_for_period", today(cid_->mine())), 0);
  EXPECT_EQ(cid_->ok("bulk_delete_period", with_progress(today(cid_->mine()))), 0);
  // Cid cycled after Bob's deletes had reached the server, so the three entries are Ann's.
  EXPECT_EQ(cid_->tasks().size(), 3u);
}

TEST_F(TeamRights, AnObserversReferenceCommandsAreRefusedAtOnceAndChangeNothing) {
  const json::Value project =
      ann_->ok("create_project",
               ann_->mine(json::Value{{"name", "Website redesign"}, {"color", nullptr}, {"clientId", nullptr}}));
  const json::Value tag = ann_->ok("create_tag", ann_->mine(json::Value{{"name", "urgent"}, {"color", nullptr}}));
  // Cid must really hold the project and the tag before the cases run; otherwise the edit and
  // delete cases would aim at rows unknown to his device.
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());
  ASSERT_EQ(cid_->ok("list_projects", cid_->mine()).size(), 1u);

  const std::string forbidden = state::tr("error.reference_forbidden");
  json::Value renamed = project;
  renamed["name"] = "Taken over";
  struct Case {
    const char* name;
    const char* command;
    json::Value args;
  } cases[] = {
      {"create a client", "create_client", cid_->mine(json::Value{{"name", "Observer Client"}, {"color", nullptr}})},
      {"create a project", "create_project", cid_->mine(json::Value{{"name", "Observer Project"}})},
      {"create a tag", "create_tag", cid_->mine(json::Value{{"name", "mine"}, {"color", nullptr}})},
      {"edit the team's project", "update_project", cid_->mine(json::Value{{"project", renamed}})},
      {"delete the team's project", "delete_project", cid_->mine(json::Value{{"id", project["id"]}})},
      {"delete the team's tag", "delete_tag", cid_->mine(json::Value{{"id", tag["id"]}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cid_->error_of(c.command, c.args), forbidden);
  }
  EXPECT_EQ(cid_->queued(), 0);
  // No cycle has run since the refusals, so these lists show the device's own data, where a
  // command that was refused but half applied would be seen. Ann made no client, so the client
  // list has to be empty.
  EXPECT_TRUE(cid_->ok("list_clients", cid_->mine()).empty());
  const json::Value projects = cid_->ok("list_projects", cid_->mine());
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["name"], "Website redesign");
  EXPECT_EQ(cid_->ok("list_tags", cid_->mine()).size(), 1u);

  // In their personal workspace the observer makes what they like.
  for (const json::Value& workspace : cid_->ok("list_workspaces")) {
    if (workspace["is_personal"] == true) {
      // The create_client call below is built like the one refused above, so the change of
      // workspace is what lets it through: the role counts per workspace, not per person.
      cid_->ok("set_active_workspace", json::Value{{"workspaceId", workspace["id"]}});
    }
  }
  EXPECT_EQ(cid_->ok("create_client", cid_->mine(json::Value{{"name", "Own Client"}, {"color", nullptr}}))["name"],
            "Own Client");
}

TEST_F(TeamRights, DiscardingAWorkspacesQueueBringsBackTheServersCopies) {
  const std::string plan = bob_->add_entry("Plan");
  // The entry has to reach the server before it is edited, or there would be no server copy to
  // come back to after the discard.
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_TRUE(bob_->describe(plan, "a draft to throw away"));
  ASSERT_EQ(bob_->queued(), 1);

  // The answer is the number of changes dropped, here the one description edit.
  EXPECT_EQ(bob_->ok("discard_workspace_queue", json::Value{{"workspaceId", team_}}), 1);
  // The pull in this cycle restores the entry. The description is null again because the entry was
  // sent without one.
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->queued(), 0);
  EXPECT_EQ(bob_->entry(plan)["description"], nullptr) << "as the server keeps it";
  EXPECT_EQ(on_server(plan, "COALESCE(description, 'none')"), "none");
}

TEST_F(TeamRights, TheOwnersBulkDeleteTakesMembersEntriesOnlyWhenAskedTo) {
  ann_->add_entry("Ann 1");
  ann_->add_entry("Ann 2");
  std::vector<std::string> bobs;
  for (const char* task : {"Bob 1", "Bob 2", "Bob 3"}) bobs.push_back(bob_->add_entry(task));
  // Bob sends before Ann pulls, so her device holds all five entries when she counts.
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  EXPECT_EQ(ann_->ok("count_entries_for_period", today(ann_->mine())), 5);
  // The owner's plain count takes in everyone, 2 + 3 = 5, and ofOthers narrows it to Bob's 3. The
  // delete below has a different default: without includeOthers it takes only her own 2.
  EXPECT_EQ(ann_->ok("count_entries_for_period", today(ann_->mine(json::Value{{"ofOthers", true}}))), 3);
  EXPECT_EQ(ann_->ok("bulk_delete_period", with_progress(today(ann_->mine()))), 2) << "her own only, by default";
  EXPECT_EQ(ann_->tasks(), (std::vector<std::string>{"Bob 1", "Bob 2", "Bob 3"}));
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->tasks(), (std::vector<std::string>{"Bob 1", "Bob 2", "Bob 3"}));

  // Ann's own entries are already gone, so the 3 deleted now are all Bob's.
  EXPECT_EQ(ann_->ok("bulk_delete_period", with_progress(today(ann_->mine(json::Value{{"includeOthers", true}})))), 3);
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  // The count covers the last cycle only: the two deletes of her own went out in an earlier one.
  EXPECT_EQ(ann_->status().last_applied, 3);
  EXPECT_EQ(ann_->status().last_rejected, 0);
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_TRUE(bob_->tasks().empty());
  for (const std::string& id : bobs) EXPECT_NE(on_server(id, "COALESCE(deleted_at, 'live')"), "live") << id;
}

TEST_F(TeamRights, AMembersChangeRequestReachesTheOwnerWhoResolvesIt) {
  const std::string plan = ann_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());

  EXPECT_EQ(cid_->error_of("request_entry_fix", cid_->mine(json::Value{{"entryId", plan}, {"text", "Mine?"}})),
            state::tr("error.entry_forbidden"))
      << "an observer asks for nothing";
  // The spaces around the text are deliberate: the owner must receive it trimmed, as checked
  // below.
  bob_->ok("request_entry_fix", bob_->mine(json::Value{{"entryId", plan}, {"text", " One hour less "}}));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  // A request travels through the queue like any other change, and the server accepts it although
  // Bob may not edit Ann's entry.
  EXPECT_EQ(bob_->status().last_applied, 1);
  EXPECT_EQ(bob_->status().last_rejected, 0);
  EXPECT_EQ(bob_->queued(), 0);

  // The request reaches the owner, and the asker's badge stays through the pulls.
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  const json::Value asked = ann_->entry(plan);
  EXPECT_EQ(asked["fix_requested"], true);
  EXPECT_EQ(asked["fix_request_text"], "One hour less");
  EXPECT_EQ(asked["fix_requested_by"], bob_->id);
  // A request may set only the request fields; the entry's own content has to stay as Ann wrote
  // it.
  EXPECT_EQ(asked["task"], "Plan");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->entry(plan)["fix_requested"], true);

  ann_->ok("resolve_entry_fix", ann_->mine(json::Value{{"entryId", plan}, {"accept", true}}));
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->entry(plan)["fix_requested"], false);
  EXPECT_EQ(on_server(plan, "fix_requested"), "0");

  // Asked again, then taken back by the member who asked.
  bob_->ok("request_entry_fix", bob_->mine(json::Value{{"entryId", plan}, {"text", "After all"}}));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  // Ann must be seen to hold the request first, or the false after the cancel would prove nothing.
  ASSERT_EQ(ann_->entry(plan)["fix_requested"], true);
  bob_->ok("cancel_entry_fix", bob_->mine(json::Value{{"entryId", plan}}));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_rejected, 0);
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  EXPECT_EQ(ann_->entry(plan)["fix_requested"], false);
  // Taking a request back also clears who asked, not just the flag.
  EXPECT_EQ(on_server(plan, "COALESCE(fix_requested_by, 'nobody')"), "nobody");
}

// The owner's correction and the member's request, made offline in either
// order and pushed in the other: both reach the server and both devices.
TEST_F(TeamRights, AnOwnersCorrectionAndAMembersRequestBothSurviveInEitherOrder) {
  const std::string plan = ann_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  struct Case {
    const char* name;
    bool owner_first;  // the owner's change is made (and pushed) first
    // Each round has its own texts, so a value left over from the first cannot satisfy the second.
    std::string correction;
    std::string request;
  } cases[] = {
      {"corrected, asked a moment later, the request pushed first", true, "corrected", "One hour less"},
      {"asked, corrected a moment later and pushed first", false, "corrected again", "Wrong project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto correct = [&] { ASSERT_TRUE(ann_->describe(plan, c.correction)); };
    auto ask = [&] { bob_->ok("request_entry_fix", bob_->mine(json::Value{{"entryId", plan}, {"text", c.request}})); };
    if (c.owner_first) {
      correct();
      // The pause keeps the two changes apart in time, so that one is clearly the later.
      std::this_thread::sleep_for(5ms);
      ask();
      // Bob asked last but sends first, so Ann's older correction reaches the server after his
      // newer request. If the newer change replaced the whole entry, her correction would be lost
      // here.
      ASSERT_NO_FATAL_FAILURE(bob_->cycle());
      ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    } else {
      ask();
      std::this_thread::sleep_for(5ms);
      correct();
      // The mirror case: the newer correction arrives first and must not make the server drop the
      // older request.
      ASSERT_NO_FATAL_FAILURE(ann_->cycle());
      ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    }
    // Read before the next cycles, whose results would replace these.
    EXPECT_EQ(ann_->status().last_rejected, 0);
    EXPECT_EQ(bob_->status().last_rejected, 0);
    // Whoever cycled first has not yet pulled the other's change, so both go round once more
    // before the devices are compared.
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    // In SQL, joining with a NULL gives NULL, so losing any one of the fields fails the
    // comparison. The first round expects "corrected|1|One hour less".
    EXPECT_EQ(on_server(plan, "description || '|' || fix_requested || '|' || fix_request_text"),
              c.correction + "|1|" + c.request);
    for (Device* device : {ann_.get(), bob_.get()}) {
      const json::Value seen = device->entry(plan);
      EXPECT_EQ(seen["description"], c.correction) << (device == ann_.get() ? "owner" : "member");
      EXPECT_EQ(seen["fix_requested"], true) << (device == ann_.get() ? "owner" : "member");
      EXPECT_EQ(seen["fix_request_text"], c.request) << (device == ann_.get() ? "owner" : "member");
    }
    // Resolved before the next round.
    ann_->ok("resolve_entry_fix", ann_->mine(json::Value{{"entryId", plan}, {"accept", true}}));
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    ASSERT_EQ(bob_->entry(plan)["fix_requested"], false);
  }
}
}  // namespace
}  // namespace th::commands::team_rights
