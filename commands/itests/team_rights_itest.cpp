// A team's owner, member and observer on three desktops through dispatch, with the real tallyhour_server on
// 127.0.0.1: what each may change, refused changes that come back as the server keeps them, change requests, clocks
// that disagree (an injected device clock, and faketime for the server's).
#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "commands/itests/device.hpp"
#include "records/time/time.hpp"
#include "state/app_state.hpp"
#include "state/credential_store.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "sync/cycle.hpp"
#include "sync/http.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/tz_guard.hpp"

namespace th::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ServerProcess;

// The system clock, set off by a fixed amount: a device or server whose clock is wrong.
class OffsetClock final : public records::Clock {
 public:
  explicit OffsetClock(records::Duration offset) : offset_(offset) {}
  records::Instant now() const override { return records::real_clock().now() + offset_; }

 private:
  records::Duration offset_;
};

// One desktop program: its own data folder, store file and secrets, signed in online.
struct Device : itest::SignedInDevice {
  explicit Device(const std::string& server_url)
      : itest::SignedInDevice("th-rights-device", server_url, store::SyncQueuing::on) {}

  // The commands' connection reads this clock from now on.
  void set_clock(const records::Clock& clock) { state->db.lock()->set_clock(clock); }

  records::SyncStatus status() { return *state->sync_status->lock(); }

  // A finished entry of today in the active workspace; its id.
  std::string add_entry(const std::string& task) {
    ok("start_timer", mine(json::Value{{"task", task}, {"tagIds", json::Value::array()}}));
    ok("stop_timer", mine());
    return entry_with("task", task)["id"].get<std::string>();
  }
  // The listed entry whose field holds the value; null when none.
  json::Value entry_with(const std::string& field, const std::string& value) {
    for (json::Value& entry : ok("list_time_entries", mine())) {
      if (entry[field] == value) return entry;
    }
    return nullptr;
  }
  json::Value entry(const std::string& entry_id) { return entry_with("id", entry_id); }
  std::vector<std::string> tasks() {
    std::vector<std::string> found;
    for (const json::Value& entry : ok("list_time_entries", mine())) found.push_back(entry["task"].get<std::string>());
    std::sort(found.begin(), found.end());
    return found;
  }
  // Edits the listed entry's description through the interface's command.
  Answer describe(const std::string& entry_id, const std::string& description) {
    json::Value edited = entry(entry_id);
    edited["description"] = description;
    return dispatch(*state, "update_time_entry", json::Value{{"entry", edited}});
  }
};

// One value from the server's own database file.
std::string server_value(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value = "(none)";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      value = text ? reinterpret_cast<const char*>(text) : "(null)";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// Ann owns the team, Bob is a member and Cid an observer, each on a desktop of their own.
class TeamRights : public ::testing::Test {
 protected:
  // Declared first: the server started below inherits the zone.
  th::test_support::TzGuard zone_{"Europe/Berlin"};

  explicit TeamRights(ServerProcess::Options options = {}) : server_(std::move(options)) {}

  void SetUp() override {
    state::set_message_language(state::Language::english);
    (void)sync::command_http_agent();
    ASSERT_TRUE(server_.start()) << server_.banner();
    url_ = "http://127.0.0.1:" + std::to_string(server_.port());
    ann_ = std::make_unique<Device>(url_);
    bob_ = std::make_unique<Device>(url_);
    cid_ = std::make_unique<Device>(url_);
    ASSERT_NO_FATAL_FAILURE(ann_->sign_in("ann"));
    ASSERT_NO_FATAL_FAILURE(bob_->sign_in("bob"));
    ASSERT_NO_FATAL_FAILURE(cid_->sign_in("cid"));
    const json::Value created = ann_->ok("create_workspace", json::Value{{"name", "Team"}});
    ASSERT_TRUE(created.is_object() && created.contains("workspace")) << created;
    team_ = created["workspace"]["id"].get<std::string>();
    ASSERT_NO_FATAL_FAILURE(join(*bob_, "member"));
    ASSERT_NO_FATAL_FAILURE(join(*cid_, "observer"));
    for (Device* device : {ann_.get(), bob_.get(), cid_.get()}) {
      device->ok("set_active_workspace", json::Value{{"workspaceId", team_}});
    }
  }
  void TearDown() override { state::set_message_language(state::Language::russian); }

  void join(Device& device, const std::string& role) {
    const json::Value invite = ann_->ok("create_invite", json::Value{{"workspaceId", team_}, {"role", role}});
    ASSERT_TRUE(invite.is_object() && invite["code"].is_string()) << invite;
    device.ok("join_workspace", json::Value{{"code", invite["code"]}});
  }
  std::string on_server(const std::string& entry_id, const std::string& column) {
    return server_value(server_.database(), "SELECT " + column + " FROM time_entries WHERE id = '" + entry_id + "'");
  }
  static json::Value today(json::Value args) {
    args["preset"] = "today";
    return args;
  }
  static json::Value with_progress(json::Value args) {
    args["onProgress"] = json::Value{{"__channel", 1}};
    return args;
  }

  ServerProcess server_;
  std::string url_;
  std::unique_ptr<Device> ann_;
  std::unique_ptr<Device> bob_;
  std::unique_ptr<Device> cid_;
  std::string team_;
};

TEST_F(TeamRights, AnEditOfAPulledEntryFromADeviceWhoseClockIsBehindWins) {
  const OffsetClock hour_behind(-1h);
  bob_->set_clock(hour_behind);
  const std::string plan = bob_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_TRUE(ann_->describe(plan, "from ann"));
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  // Bob takes Ann's copy, then edits it: later than her edit, whatever his clock says.
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_EQ(bob_->entry(plan)["description"], "from ann");
  ASSERT_TRUE(bob_->describe(plan, "from bob"));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_rejected, 0);
  EXPECT_EQ(bob_->status().last_error, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  EXPECT_EQ(on_server(plan, "description"), "from bob");
  EXPECT_EQ(ann_->entry(plan)["description"], "from bob");
  EXPECT_EQ(bob_->entry(plan)["description"], "from bob");
}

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

TEST_F(TeamRights, AMembersEntryCommandsAndBulkDeleteTouchOnlyTheirOwnEntries) {
  std::vector<std::string> anns;
  for (const char* task : {"Ann 1", "Ann 2", "Ann 3"}) anns.push_back(ann_->add_entry(task));
  const std::string bobs_first = bob_->add_entry("Bob 1");
  bob_->add_entry("Bob 2");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_EQ(bob_->tasks().size(), 5u);

  // Every changing command refuses another member's entry and leaves it as it was.
  const std::string forbidden = state::tr("error.entry_forbidden");
  const std::string other = anns[0];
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
  EXPECT_EQ(bob_->queued(), 0);

  EXPECT_EQ(bob_->ok("count_entries_for_period", today(bob_->mine())), 2);
  EXPECT_EQ(bob_->ok("count_entries_for_period", today(bob_->mine(json::Value{{"ofOthers", true}}))), 0);
  EXPECT_EQ(bob_->ok("bulk_delete_period", with_progress(today(bob_->mine()))), 2);
  EXPECT_EQ(bob_->tasks(), (std::vector<std::string>{"Ann 1", "Ann 2", "Ann 3"}));

  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_applied, 2);
  EXPECT_EQ(bob_->status().last_rejected, 0);
  EXPECT_EQ(bob_->queued(), 0);
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  EXPECT_EQ(ann_->tasks(), (std::vector<std::string>{"Ann 1", "Ann 2", "Ann 3"}));
  EXPECT_EQ(on_server(other, "COALESCE(deleted_at, 'live')"), "live");
  EXPECT_NE(on_server(bobs_first, "COALESCE(deleted_at, 'live')"), "live");

  // An observer changes nothing, not even their view's copy.
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());
  EXPECT_EQ(cid_->ok("count_entries_for_period", today(cid_->mine())), 0);
  EXPECT_EQ(cid_->ok("bulk_delete_period", with_progress(today(cid_->mine()))), 0);
  EXPECT_EQ(cid_->tasks().size(), 3u);
}

TEST_F(TeamRights, AnObserversReferenceCommandsAreRefusedAtOnceAndChangeNothing) {
  const json::Value project =
      ann_->ok("create_project",
               ann_->mine(json::Value{{"name", "Website redesign"}, {"color", nullptr}, {"clientId", nullptr}}));
  const json::Value tag = ann_->ok("create_tag", ann_->mine(json::Value{{"name", "urgent"}, {"color", nullptr}}));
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
  EXPECT_TRUE(cid_->ok("list_clients", cid_->mine()).empty());
  const json::Value projects = cid_->ok("list_projects", cid_->mine());
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["name"], "Website redesign");
  EXPECT_EQ(cid_->ok("list_tags", cid_->mine()).size(), 1u);

  // In their personal workspace the observer makes what they like.
  for (const json::Value& workspace : cid_->ok("list_workspaces")) {
    if (workspace["is_personal"] == true) {
      cid_->ok("set_active_workspace", json::Value{{"workspaceId", workspace["id"]}});
    }
  }
  EXPECT_EQ(cid_->ok("create_client", cid_->mine(json::Value{{"name", "Own Client"}, {"color", nullptr}}))["name"],
            "Own Client");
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

TEST_F(TeamRights, DiscardingAWorkspacesQueueBringsBackTheServersCopies) {
  const std::string plan = bob_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_TRUE(bob_->describe(plan, "a draft to throw away"));
  ASSERT_EQ(bob_->queued(), 1);

  EXPECT_EQ(bob_->ok("discard_workspace_queue", json::Value{{"workspaceId", team_}}), 1);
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
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  EXPECT_EQ(ann_->ok("count_entries_for_period", today(ann_->mine())), 5);
  EXPECT_EQ(ann_->ok("count_entries_for_period", today(ann_->mine(json::Value{{"ofOthers", true}}))), 3);
  EXPECT_EQ(ann_->ok("bulk_delete_period", with_progress(today(ann_->mine()))), 2) << "her own only, by default";
  EXPECT_EQ(ann_->tasks(), (std::vector<std::string>{"Bob 1", "Bob 2", "Bob 3"}));
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->tasks(), (std::vector<std::string>{"Bob 1", "Bob 2", "Bob 3"}));

  EXPECT_EQ(ann_->ok("bulk_delete_period", with_progress(today(ann_->mine(json::Value{{"includeOthers", true}})))), 3);
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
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
  bob_->ok("request_entry_fix", bob_->mine(json::Value{{"entryId", plan}, {"text", " One hour less "}}));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_applied, 1);
  EXPECT_EQ(bob_->status().last_rejected, 0);
  EXPECT_EQ(bob_->queued(), 0);

  // The request reaches the owner, and the asker's badge stays through the pulls.
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  const json::Value asked = ann_->entry(plan);
  EXPECT_EQ(asked["fix_requested"], true);
  EXPECT_EQ(asked["fix_request_text"], "One hour less");
  EXPECT_EQ(asked["fix_requested_by"], bob_->id);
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
  ASSERT_EQ(ann_->entry(plan)["fix_requested"], true);
  bob_->ok("cancel_entry_fix", bob_->mine(json::Value{{"entryId", plan}}));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_rejected, 0);
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  EXPECT_EQ(ann_->entry(plan)["fix_requested"], false);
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
      std::this_thread::sleep_for(5ms);
      ask();
      ASSERT_NO_FATAL_FAILURE(bob_->cycle());
      ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    } else {
      ask();
      std::this_thread::sleep_for(5ms);
      correct();
      ASSERT_NO_FATAL_FAILURE(ann_->cycle());
      ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    }
    EXPECT_EQ(ann_->status().last_rejected, 0);
    EXPECT_EQ(bob_->status().last_rejected, 0);
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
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

// The server's clock set off by `offset` (faketime's form, "-60h").
class TeamOnAServerClock : public TeamRights {
 protected:
  static constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  explicit TeamOnAServerClock(const char* offset) : TeamRights(ServerProcess::Options{false, environment(offset)}) {}

  static std::vector<std::pair<std::string, std::string>> environment(const char* offset) {
    // A sanitizer build wants its runtime first among the loaded libraries;
    // the preloaded clock comes before it, which is harmless here.
    const char* sanitizer = ::getenv("ASAN_OPTIONS");
    std::string options = sanitizer && *sanitizer ? std::string(sanitizer) + ":" : std::string();
    return {{"LD_PRELOAD", kFakeTime}, {"FAKETIME", offset}, {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
  }
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kFakeTime)) << "faketime is missing: scripts/install-deps installs it";
    TeamRights::SetUp();
  }
};

// The server's clock runs two and a half days behind, as does the member's device.
class TeamOnALateServer : public TeamOnAServerClock {
 protected:
  TeamOnALateServer() : TeamOnAServerClock("-60h") {}
};

// A device two and a half days ahead of the server: its changes are refused
// and wait, and the status says so and why, at every cycle.
TEST_F(TeamOnALateServer, AClockFarAheadOfTheServersIsSaidAndItsHeldChangesShow) {
  const std::string plan = ann_->add_entry("Plan");
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle == 0 ? "the cycle that meets the refusal" : "a later cycle");
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    const records::SyncStatus status = ann_->status();
    EXPECT_EQ(on_server(plan, "task"), "(none)");
    // The new entry and its stop.
    EXPECT_EQ(status.pending, 2);
    EXPECT_EQ(status.last_error, state::tr_count("sync.changes_held_clock", 2));
    // Two and a half days, to the nearest day.
    EXPECT_EQ(status.clock_note,
              "This computer's clock is 3 days ahead of the server's: set the right time, or changes may be refused.");
  }
}

// Stamps made while the clocks ran two days ahead, then set right: a
// correction goes past the stored stamp, and the server takes it.
TEST_F(TeamRights, ACorrectionOfAnEntryStampedInTheServersFutureIsTaken) {
  const std::string plan = ann_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  const std::string ahead = records::timestamp_text(records::real_clock().now() + 47h);
  server_value(server_.database(), "UPDATE server_meta SET value = value + 1 WHERE key = 'revision' RETURNING 1");
  server_value(server_.database(),
               "UPDATE time_entries SET description = 'ahead', updated_at = '" + ahead +
                   "', version = version + 1, revision = (SELECT value FROM server_meta WHERE key = 'revision') "
                   "WHERE id = '" +
                   plan + "' RETURNING 1");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_EQ(ann_->entry(plan)["description"], "ahead");

  ASSERT_TRUE(ann_->describe(plan, "corrected"));
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  EXPECT_EQ(ann_->status().last_rejected, 0);
  EXPECT_EQ(ann_->status().last_error, std::nullopt);
  EXPECT_EQ(ann_->status().clock_note, std::nullopt) << "the clocks agree";
  EXPECT_EQ(ann_->queued(), 0);
  EXPECT_EQ(on_server(plan, "description"), "corrected");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->entry(plan)["description"], "corrected");
}

// Edits made while this device's clock ran two days ahead, of entries the
// server already holds, with the clock then set right: they go at the next
// cycle, stamped by the right clock past the server's copy, and nothing is
// said of a clock.
TEST_F(TeamRights, EditsRefusedWhileTheClockRanAheadGoOnceItIsRight) {
  struct Case {
    const char* name;
    bool deletes;  // the edit deletes the entry
  } cases[] = {
      {"an edit", false},
      {"a delete", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plan = ann_->add_entry(std::string("Plan ") + c.name);
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    const std::string taken = on_server(plan, "updated_at");

    const OffsetClock ahead(48h);
    ann_->set_clock(ahead);
    if (c.deletes) {
      ann_->ok("delete_time_entry", ann_->mine(json::Value{{"entryId", plan}}));
    } else {
      ASSERT_TRUE(ann_->describe(plan, "made ahead"));
    }
    // Set right: the commands' connection and the cycle's read the system clock.
    ann_->set_clock(records::real_clock());
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());

    EXPECT_EQ(ann_->queued(), 0);
    EXPECT_EQ(ann_->status().last_error, std::nullopt);
    if (c.deletes) {
      EXPECT_NE(on_server(plan, "deleted_at"), "(null)");
    } else {
      EXPECT_EQ(on_server(plan, "description"), "made ahead");
    }
    EXPECT_EQ(on_server(plan, "julianday(updated_at) > julianday('" + taken + "')"), "1")
        << "past the copy the server held";
    EXPECT_EQ(on_server(plan, "julianday(updated_at) < julianday('now', '+1 hour')"), "1")
        << "stamped by the right clock";
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    if (!c.deletes) {
      EXPECT_EQ(bob_->entry(plan)["description"], "made ahead");
    }
  }
}

// The server's clock runs an hour behind the devices'.
class TeamOnAnHourLateServer : public TeamOnAServerClock {
 protected:
  TeamOnAnHourLateServer() : TeamOnAServerClock("-1h") {}
};

// A change the server makes itself is stamped past the row's stamp, not by
// its own clock: the devices take it, and the new owner's edits go through.
TEST_F(TeamOnAnHourLateServer, AnEntryHandedToAnotherMemberReachesThemAndTheirEditsLand) {
  const std::string plan = ann_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_EQ(bob_->entry(plan)["task"], "Plan");

  ann_->ok("reassign_entry_owner", ann_->mine(json::Value{{"entryId", plan}, {"newOwnerId", bob_->id}}));
  ASSERT_EQ(on_server(plan, "created_by"), bob_->id);
  ASSERT_EQ(on_server(plan, "julianday('now') - julianday(server_updated_at) BETWEEN 0.04 AND 0.05"), "1")
      << "the server's clock is the one set back";
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());
  EXPECT_EQ(bob_->entry(plan)["created_by"], bob_->id);
  EXPECT_EQ(cid_->entry(plan)["created_by"], bob_->id);

  ASSERT_TRUE(bob_->describe(plan, "mine now"));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_rejected, 0);
  EXPECT_EQ(on_server(plan, "description"), "mine now");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  EXPECT_EQ(ann_->entry(plan)["description"], "mine now");
}

TEST_F(TeamOnALateServer, AStoredCopyNewerThanTheServersClockStillWins) {
  const OffsetClock late(-60h);
  bob_->set_clock(late);
  const std::string plan = bob_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_EQ(on_server(plan, "task"), "Plan");
  ASSERT_EQ(on_server(plan, "julianday('now') - julianday(server_updated_at) BETWEEN 2.4 AND 2.6"), "1")
      << "the server's clock is the one set back";
  // A copy stored when the server's clock was still right: stamped now, two and a half days past its clock.
  const std::string now = records::current_timestamp();
  server_value(server_.database(), "UPDATE time_entries SET description = 'kept', updated_at = '" + now +
                                       "', version = version + 1 WHERE id = '" + plan + "' RETURNING 1");

  // Bob has not pulled it; his edit is older than the stored copy.
  ASSERT_TRUE(bob_->describe(plan, "stale"));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(on_server(plan, "description"), "kept");
  EXPECT_EQ(bob_->status().last_rejected, 1);
  EXPECT_EQ(bob_->entry(plan)["description"], "kept");
  EXPECT_EQ(bob_->status().last_error, state::tr_count("sync.changes_refused", 1));
}


// Standard output of a shell command (the readers of the written files).
std::string tool_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// Bob leaves the team, his entries stay: on the owner's desktop they keep his
// name and e-mail in the member list, the CSV, both PDFs and the workbook.
TEST_F(TeamRights, ARemovedMembersEntriesKeepHisNameInTheOwnersListAndExports) {
  ASSERT_EQ(bob_->ok("update_profile", bob_->mine(json::Value{{"login", "bob"},
                                                              {"fullName", "Boris Ivanov"},
                                                              {"email", "boris@example.org"},
                                                              {"timezone", "Europe/Berlin"}})),
            nullptr);
  const std::string work = bob_->add_entry("Boris's work");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ann_->ok("list_workspace_members", json::Value{{"workspaceId", team_}});
  ann_->ok("remove_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}});
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  // The list the interface names every entry's maker from.
  const json::Value members = ann_->ok("list_workspace_members", json::Value{{"workspaceId", team_}});
  json::Value former = nullptr;
  for (const json::Value& member : members) {
    if (member["user_id"] == bob_->id) former = member;
  }
  ASSERT_TRUE(former.is_object()) << members;
  EXPECT_EQ(former["status"], "removed");
  EXPECT_EQ(former["full_name"], "Boris Ivanov");
  EXPECT_EQ(former["email"], "boris@example.org");
  ASSERT_TRUE(ann_->entry(work).is_object()) << "the entry stays in the team";

  const fs::path out = ann_->dir / "out";
  fs::create_directory(out);
  const auto exported = [&](const char* command, json::Value args, const fs::path& file) {
    args["path"] = file.string();
    ann_->ok(command, with_progress(today(ann_->mine(std::move(args)))));
    return fs::exists(file);
  };
  ASSERT_TRUE(exported("export_toggl_csv", json::Value::object(), out / "toggl.csv"));
  ASSERT_TRUE(exported("export_report", json::Value{{"format", "pdf"}}, out / "entries.pdf"));
  json::Value dashboard{{"grouping", "day"}, {"metric", "time"}};
  dashboard["format"] = "pdf";
  ASSERT_TRUE(exported("export_dashboard", dashboard, out / "dashboard.pdf"));
  dashboard["format"] = "xlsx";
  ASSERT_TRUE(exported("export_dashboard", dashboard, out / "dashboard.xlsx"));

  struct Case {
    const char* name;
    std::string text;
    std::string wanted;
  } cases[] = {
      {"Toggl CSV: User and Email", tool_output("cat '" + (out / "toggl.csv").string() + "'"),
       "\"Boris Ivanov\",\"boris@example.org\""},
      {"entries PDF", tool_output("pdftotext '" + (out / "entries.pdf").string() + "' -"), "Boris Ivanov"},
      {"dashboard PDF", tool_output("pdftotext '" + (out / "dashboard.pdf").string() + "' -"), "Boris Ivanov"},
      {"dashboard workbook", tool_output("unzip -p '" + (out / "dashboard.xlsx").string() + "' 'xl/*'"),
       "Boris Ivanov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.text.find(c.wanted), std::string::npos) << c.text;
    EXPECT_EQ(c.text.find(bob_->id.substr(0, 8)), std::string::npos) << "no raw id in place of the name";
  }
}


// Bob's billable entry has no rate of its own and no project's: each viewer
// prices it at their own default rate, so Ann's total and Bob's differ, and
// Ann's report says so beside it.
TEST_F(TeamRights, AReportSaysWhenOthersEntriesArePricedAtTheViewersOwnRate) {
  json::Value settings = ann_->ok("get_settings", ann_->mine());
  settings["default_hourly_rate"] = 1500;
  ann_->ok("save_settings", ann_->mine(json::Value{{"settings", settings}}));
  bob_->ok("start_timer",
           bob_->mine(json::Value{{"task", "Billed"}, {"tagIds", json::Value::array()}, {"billable", true}}));
  bob_->ok("stop_timer", bob_->mine());
  json::Value billed = bob_->entry_with("task", "Billed");
  billed["start_time"] = "2025-03-03T09:00:00Z";
  billed["end_time"] = "2025-03-03T10:00:00Z";
  ASSERT_TRUE(dispatch(*bob_->state, "update_time_entry", json::Value{{"entry", billed}}));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  const auto totals = [](Device& device) {
    return device.ok("report_data", device.mine(json::Value{{"preset", "all"}, {"grouping", "day"}}))["totals"];
  };
  const json::Value anns = totals(*ann_);
  EXPECT_EQ(anns["payment"], 1500.0);
  EXPECT_EQ(anns["viewer_rate_entries"], 1) << anns;
  const json::Value bobs = totals(*bob_);
  EXPECT_EQ(bobs["payment"], 0.0) << "Bob has no default rate";
  EXPECT_FALSE(bobs.contains("viewer_rate_entries")) << "his own entry, priced by his own rule";

  // The dashboard says it beside the payment too.
  const fs::path pdf = ann_->dir / "dashboard.pdf";
  ann_->ok(
      "export_dashboard",
      with_progress(ann_->mine(json::Value{
          {"preset", "all"}, {"grouping", "day"}, {"metric", "payment"}, {"format", "pdf"}, {"path", pdf.string()}})));
  const std::string text = tool_output("pdftotext '" + pdf.string() + "' -");
  EXPECT_NE(text.find("1 entry of another member is priced at your default rate"), std::string::npos) << text;
}

}  // namespace
}  // namespace th::commands
