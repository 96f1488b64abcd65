// A team of four desktops and the real server on 127.0.0.1: what the owner did to other people's rows, a
// device that is gone, role changes and removals leave every side with the same rows.
#include <sqlite3.h>

#include <algorithm>

#include "records/json/json_reader.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "sync/itests/desktop.hpp"
#include "sync/itests/fault_proxy.hpp"
#include "test_support/team_client.hpp"

namespace th::sync::itest {
namespace {

using test_support::Account;
using test_support::ServerProcess;

// Ann owns the team; Bob and Carol are members, Olga looks on.
class TeamOfFour : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.banner();
    proxy_ = std::make_unique<FaultProxy>(server_.port());
    ASSERT_NO_FATAL_FAILURE(form_team("Team"));
  }

  // Four fresh desktops and a new team of theirs on the same server.
  void form_team(const std::string& name) {
    const std::pair<std::unique_ptr<Desktop>*, const char*> desktops[] = {
        {&ann_, "ann"}, {&bob_, "bob"}, {&carol_, "carol"}, {&olga_, "olga"}};
    for (const auto& [slot, login] : desktops) {
      slot->reset();
      *slot = std::make_unique<Desktop>(login, proxy_->api_base());
      (*slot)->sign_in();
    }
    team_ = test_support::create_team(server_, account(*ann_), name);
    ASSERT_FALSE(team_.empty());
    test_support::join_team(server_, account(*ann_), account(*bob_), team_, "member");
    test_support::join_team(server_, account(*ann_), account(*carol_), team_, "member");
    test_support::join_team(server_, account(*ann_), account(*olga_), team_, "observer");
    for (Desktop* desktop : everyone()) desktop->set_active(team_);
  }
  Desktop& by_login(std::string_view login) {
    for (Desktop* desktop : everyone()) {
      if (desktop != nullptr && desktop->login() == login) return *desktop;
    }
    ADD_FAILURE() << "no desktop " << login;
    return *ann_;
  }

  static Account account(Desktop& desktop) { return Account{desktop.token(), desktop.user_id(), ""}; }
  std::vector<Desktop*> everyone() { return {ann_.get(), bob_.get(), carol_.get(), olga_.get()}; }

  static void expect_cycle(Desktop& desktop) {
    Status done = desktop.cycle();
    ASSERT_TRUE(done) << desktop.login() << ": " << done.error().text();
  }

  // Every field the team sees of its entries, tags included, one text per entry.
  static std::vector<std::string> team_rows(const fs::path& db, const std::string& workspace) {
    return test_support::DatabaseFile(db).column(
        "SELECT id || '|' || task || '|' || COALESCE(description, '') || '|' || COALESCE(created_by, '') || '|' || "
        "start_time || '|' || COALESCE(end_time, '') || '|' || is_running || '|' || COALESCE(project_id, '') || '|' "
        "|| CASE WHEN deleted_at IS NULL THEN 'live' ELSE 'deleted' END || '|' || updated_at || '|' || "
        "COALESCE(version, 1) || '|' || COALESCE((SELECT group_concat(tag_id) FROM (SELECT tag_id FROM "
        "time_entry_tags WHERE time_entry_id = time_entries.id ORDER BY tag_id)), '') FROM time_entries WHERE "
        "workspace_id = '" +
        workspace + "' ORDER BY id");
  }

  // The server's files, copied with the server stopped, as a backup would be.
  fs::path copy_server_files() {
    server_.stop();
    const fs::path copy = th::test_support::make_private_folder("th_server_copy");
    server_.copy_database_files(copy);
    restart_server();
    return copy;
  }
  void put_back(const fs::path& copy) {
    server_.stop();
    server_.put_back_database_files(copy);
    th::test_support::remove_folder(copy);
    restart_server();
  }
  void restart_server() {
    ASSERT_TRUE(server_.start()) << server_.banner();
    proxy_->set_upstream(server_.port());
  }

  // The owner hands an entry to another member as the desktop's command does:
  // the server first, then the device.
  void hand_over(const std::string& entry_id, Desktop& to) {
    const auto moved = server_.call("PATCH", "/api/v1/time-entries/" + entry_id + "/owner",
                                    json::write(json::Value{{"created_by", to.user_id()}}), ann_->token());
    ASSERT_EQ(moved.status, 200) << moved.body;
    ASSERT_TRUE(store::store_entry_owner(ann_->db(), ann_->user_id(), entry_id, to.user_id()));
  }

  // A timer running in the workspace since 09:00 that day, stamped `updated_at`, queued as a create.
  static void start_timer(Desktop& desktop, const std::string& id, const std::string& workspace,
                          const std::string& updated_at) {
    records::TimeEntry entry;
    entry.id = id;
    entry.user_id = desktop.user_id();
    entry.workspace_id = workspace;
    entry.task = "Running " + id;
    entry.start_time = "2024-03-01T09:00:00+00:00";
    entry.is_running = true;
    entry.updated_at = updated_at;
    ASSERT_TRUE(store::insert_entry_row(desktop.db(), entry));
  }
  std::string personal_of(Desktop& desktop) {
    return store::load_personal_workspace_id(desktop.db(), desktop.user_id()).value().value_or("");
  }
  // Task, description and whether it runs, of the live entries of a workspace in a store file.
  static std::vector<std::string> work_in(const fs::path& db, const std::string& workspace) {
    return test_support::DatabaseFile(db).column(
        "SELECT task || '|' || COALESCE(description, '') || '|' || is_running FROM time_entries WHERE "
        "workspace_id = '" +
        workspace + "' AND deleted_at IS NULL ORDER BY task");
  }
  void set_role(Desktop& desktop, const std::string& role) {
    const auto changed = server_.call("PATCH", "/api/v1/workspaces/" + team_ + "/members/" + desktop.user_id(),
                                      json::write(json::Value{{"role", role}}), ann_->token());
    ASSERT_EQ(changed.status, 200) << changed.body;
  }

  // The team panel's member list, cached on the desktop as the command that lists it does.
  void cache_members(Desktop& desktop, const std::string& workspace) {
    const auto listed = server_.call("GET", "/api/v1/workspaces/" + workspace + "/members", "", desktop.token());
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto members = json::reader_for<records::RemoteMember>().read_list(listed.json["members"]);
    ASSERT_TRUE(members) << members.error().text();
    ASSERT_TRUE(store::replace_workspace_members(desktop.db(), workspace, *members));
  }
  // Where the live entries of a task are in a store file: one workspace id per entry.
  static std::vector<std::string> places_of(const fs::path& db, const std::string& task) {
    return test_support::DatabaseFile(db).column("SELECT workspace_id FROM time_entries WHERE task = '" + task +
                                                 "' AND deleted_at IS NULL ORDER BY workspace_id");
  }

  ServerProcess server_;
  std::unique_ptr<FaultProxy> proxy_;
  std::unique_ptr<Desktop> ann_;
  std::unique_ptr<Desktop> bob_;
  std::unique_ptr<Desktop> carol_;
  std::unique_ptr<Desktop> olga_;
  std::string team_;
};

// A server put back from a copy has lost what the owner did to Bob's entries
// and the two entries of Carol's device, which never comes back. The owner's
// desktop holds all of it and may change every row of the team: it sends it
// again, each entry under its maker. Bob, who did not sync in between, and
// Olga, who did and may change nothing, take the server's rows, whoever
// syncs first; a member who saw the lost run sends his own rows again, and
// the owner's newer copies replace them. Then every side holds the same
// rows, field for field.
TEST_F(TeamOfFour, AServerPutBackFromACopyGetsBackWhatTheOwnerDidToOthersRows) {
  struct Case {
    const char* name;
    bool member_saw_the_lost_run;         // Bob synced once after the copy was taken
    std::vector<std::string_view> order;  // who syncs after the server went back, twice round
  } cases[] = {
      {"the member and the observer first", false, {"bob", "olga", "ann"}},
      {"the owner first", false, {"ann", "bob", "olga"}},
      {"the owner first, the member sends his old rows again", true, {"ann", "bob", "olga"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n) + "-";
    if (n > 1) {
      ASSERT_NO_FATAL_FAILURE(form_team("Team " + tag));
    }
    const auto id = [&](const char* name) { return tag + name; };
    for (const char* name : {"bob-1", "bob-2", "bob-3", "bob-4"}) {
      bob_->add_entry(id(name), team_, std::string("Bob ") + name);
    }
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
    for (Desktop* desktop : everyone()) ASSERT_NO_FATAL_FAILURE(expect_cycle(*desktop));
    const fs::path copy = copy_server_files();
    if (c.member_saw_the_lost_run) {
      ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
    }

    ann_->edit_entry(id("bob-1"), "corrected by the owner");
    ann_->delete_entry(id("bob-2"));
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
    ASSERT_NO_FATAL_FAILURE(hand_over(id("bob-3"), *carol_));
    carol_->add_entry(id("carol-1"), team_, "Carol's first");
    carol_->add_entry(id("carol-2"), team_, "Carol's second");
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*carol_));
    carol_.reset();  // her device is never seen again
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*olga_));
    const std::vector<std::string> before_restore = team_rows(server_.database(), team_);
    ASSERT_EQ(team_rows(ann_->db_path(), team_), before_restore);
    ASSERT_EQ(before_restore.size(), 6u);

    ASSERT_NO_FATAL_FAILURE(put_back(copy));
    ASSERT_EQ(team_rows(server_.database(), team_).size(), 4u) << "the copy knows Bob's four only";

    for (int round = 0; round < 2; ++round) {
      for (std::string_view login : c.order) ASSERT_NO_FATAL_FAILURE(expect_cycle(by_login(login)));
    }
    const std::vector<std::string> on_server = team_rows(server_.database(), team_);
    EXPECT_EQ(on_server, before_restore) << "the server holds again what it held before it went back";
    for (Desktop* desktop : {ann_.get(), bob_.get(), olga_.get()}) {
      SCOPED_TRACE(desktop->login());
      EXPECT_EQ(team_rows(desktop->db_path(), team_), on_server);
      EXPECT_EQ(desktop->queued(), 0);
      EXPECT_EQ(desktop->status().last_error, std::nullopt);
    }
    const test_support::DatabaseFile server_file(server_.database());
    const auto of_entry = [&](const std::string& column, const char* name) {
      return server_file.value("SELECT " + column + " FROM time_entries WHERE id = '" + id(name) + "'");
    };
    EXPECT_EQ(of_entry("created_by", "carol-1"), "user-carol");
    EXPECT_EQ(of_entry("created_by", "bob-3"), "user-carol");
    EXPECT_EQ(of_entry("deleted_at IS NOT NULL", "bob-2"), "1");
  }
}


// A server put back from a copy made before Bob joined a second team has
// lost his membership and his three entries there. The owner's desktop sends
// them again under Bob's name, and the server waits for Bob to be a member:
// the owner is told so, by name. Bob's device keeps them in his personal
// workspace, as after a removal. However the owner's re-send, Bob's copies
// and a new invite meet, each entry ends up once on the server and on both
// desktops, in the team, with nothing left waiting; while Bob stays out, his
// copies are his alone and the owner's status names the cause.
TEST_F(TeamOfFour, AServerPutBackFromBeforeAJoinNeverDoublesTheMembersEntries) {
  struct Case {
    const char* name;
    std::vector<std::string_view> before_invite;  // who syncs after the server went back, before the invite
    bool invited_back;
    std::vector<std::string_view> after_invite;  // who syncs after the invite, twice round
  } cases[] = {
      {"the member's copies go out, then the owner re-sends", {"bob", "ann"}, true, {"ann", "bob"}},
      {"the owner re-sends first, then the member's copies go out", {"ann", "bob"}, true, {"bob", "ann"}},
      {"the owner re-sends only after the invite", {"bob"}, true, {"ann", "bob"}},
      {"the member's device is away until after the invite", {"ann"}, true, {"ann", "bob"}},
      {"the member is never invited back", {"bob", "ann", "bob", "ann"}, false, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n);
    const std::string second = test_support::create_team(server_, account(*ann_), "Second " + tag);
    ASSERT_FALSE(second.empty());
    ann_->set_active(second);
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
    const fs::path copy = copy_server_files();

    test_support::join_team(server_, account(*ann_), account(*bob_), second, "member");
    bob_->set_active(second);
    std::vector<std::string> tasks;
    for (int i = 1; i <= 3; ++i) {
      tasks.push_back("Work of Bob " + tag + "." + std::to_string(i));
      bob_->add_entry("bob-" + tag + "-" + std::to_string(i), second, tasks.back());
    }
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
    ASSERT_NO_FATAL_FAILURE(cache_members(*ann_, second));
    for (const std::string& task : tasks) ASSERT_EQ(places_of(ann_->db_path(), task).size(), 1u) << task;

    ASSERT_NO_FATAL_FAILURE(put_back(copy));
    for (std::string_view login : c.before_invite) ASSERT_NO_FATAL_FAILURE(expect_cycle(by_login(login)));
    if (c.invited_back) {
      // Bob's view stays on his personal workspace, where the team's removal left it.
      test_support::join_team(server_, account(*ann_), account(*bob_), second, "member");
      for (int round = 0; round < 2; ++round) {
        for (std::string_view login : c.after_invite) ASSERT_NO_FATAL_FAILURE(expect_cycle(by_login(login)));
      }
    }

    const std::string personal = personal_of(*bob_);
    const std::vector<std::string> in_team(1, second);
    const std::vector<std::string> in_personal(1, personal);
    for (const std::string& task : tasks) {
      SCOPED_TRACE(task);
      const std::vector<std::string>& bobs = c.invited_back ? in_team : in_personal;
      EXPECT_EQ(places_of(server_.database(), task), bobs) << "on the server";
      EXPECT_EQ(places_of(bob_->db_path(), task), bobs) << "on Bob's desktop";
      EXPECT_EQ(places_of(ann_->db_path(), task), in_team) << "on Ann's desktop";
    }
    EXPECT_EQ(bob_->queued(), 0);
    EXPECT_EQ(bob_->status().last_error, std::nullopt);
    if (c.invited_back) {
      EXPECT_EQ(ann_->queued(), 0);
      EXPECT_EQ(ann_->status().last_error, std::nullopt);
    } else {
      EXPECT_EQ(ann_->queued(), 3) << "the re-sends wait for Bob";
      // Said in the person's language, at every cycle, with the names.
      const std::pair<state::Language, const char*> languages[] = {{state::Language::english, "no longer a member"},
                                                                   {state::Language::russian, "больше не участник"}};
      for (const auto& [language, cause] : languages) {
        state::set_message_language(language);
        ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
        const std::string said = ann_->status().last_error.value_or("");
        EXPECT_NE(said.find("bob"), std::string::npos) << said;
        EXPECT_NE(said.find("Second " + tag), std::string::npos) << said;
        EXPECT_NE(said.find(cause), std::string::npos) << said;
      }
    }
  }
}


// A member made an observer keeps what they had not sent yet, as after a
// removal: their new entries, their edit of a sent one and their running
// timer go on in their personal workspace under new ids, said once; the
// team shows what the server keeps, and the server stopped the timer there.
// Nothing waits in the queue for a right they lost, and made a member again
// they have nothing left over to send.
TEST_F(TeamOfFour, AMemberMadeAnObserverKeepsTheirUnsentWorkInTheirPersonalWorkspace) {
  bob_->add_entry("sent", team_, "Sent before");
  ASSERT_NO_FATAL_FAILURE(start_timer(*bob_, "timer", team_, records::current_timestamp()));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  for (const char* id : {"new-a", "new-b", "new-c"}) bob_->add_entry(id, team_, std::string("Unsent ") + id);
  bob_->edit_entry("sent", "edited offline");

  ASSERT_NO_FATAL_FAILURE(set_role(*bob_, "observer"));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  const records::SyncStatus status = bob_->status();
  EXPECT_EQ(status.workspaces_kept, json::Value::array({json::Value{{"entries", 5}, {"workspace", "Team"}}}));
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.pending, 0);
  EXPECT_EQ(bob_->queued(), 0) << "nothing held";

  const std::vector<std::string> kept = {"Running timer||1", "Sent before|edited offline|0", "Unsent new-a||0",
                                         "Unsent new-b||0", "Unsent new-c||0"};
  const std::string personal = personal_of(*bob_);
  EXPECT_EQ(work_in(bob_->db_path(), personal), kept);
  EXPECT_EQ(work_in(server_.database(), personal), kept);
  const std::vector<std::string> team = {"Running timer||0", "Sent before||0"};
  EXPECT_EQ(work_in(server_.database(), team_), team) << "the server stopped the timer at the change";
  EXPECT_EQ(work_in(bob_->db_path(), team_), team);

  ASSERT_NO_FATAL_FAILURE(set_role(*bob_, "member"));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(bob_->status().last_applied + bob_->status().last_rejected, 0) << "nothing left over to send";
  EXPECT_EQ(bob_->queued(), 0);
  EXPECT_EQ(team_rows(ann_->db_path(), team_), team_rows(server_.database(), team_));
  EXPECT_EQ(team_rows(bob_->db_path(), team_), team_rows(server_.database(), team_));
}

// A removed member's timer goes on for them in their personal workspace;
// the server ends it in the team at the removal, stamped past the stamp it
// held (here an hour past the server's clock), so the owner's desktop takes
// the stop and the team's reports never show a timer that runs for ever.
TEST_F(TeamOfFour, ARemovedMembersTimerGoesOnForThemAndEndsInTheTeam) {
  using namespace std::chrono_literals;
  const std::string ahead = records::timestamp_text(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() + 1h));
  ASSERT_NO_FATAL_FAILURE(start_timer(*bob_, "timer", team_, ahead));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  ASSERT_EQ(work_in(ann_->db_path(), team_), std::vector<std::string>{"Running timer||1"});

  const auto removed =
      server_.call("DELETE", "/api/v1/workspaces/" + team_ + "/members/" + bob_->user_id(), "", ann_->token());
  ASSERT_EQ(removed.status, 200) << removed.body;
  const test_support::DatabaseFile server_file(server_.database());
  EXPECT_EQ(server_file.value("SELECT is_running || '|' || (end_time IS NOT NULL) FROM time_entries WHERE id = "
                              "'timer'"),
            "0|1");
  const auto stored = records::parse_rfc3339(ahead);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(server_file.value("SELECT updated_at FROM time_entries WHERE id = 'timer'"),
            records::timestamp_text(*stored + 1ms))
      << "the stored stamp plus a millisecond, past the server's clock";

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  EXPECT_EQ(bob_->status().workspaces_kept, json::Value::array({json::Value{{"entries", 1}, {"workspace", "Team"}}}));
  const std::string personal = personal_of(*bob_);
  EXPECT_EQ(work_in(bob_->db_path(), personal), std::vector<std::string>{"Running timer||1"});
  EXPECT_EQ(work_in(server_.database(), personal), std::vector<std::string>{"Running timer||1"});
  EXPECT_EQ(bob_->queued(), 0);

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(work_in(ann_->db_path(), team_), std::vector<std::string>{"Running timer||0"});
  EXPECT_EQ(team_rows(ann_->db_path(), team_), team_rows(server_.database(), team_));
}

}  // namespace
}  // namespace th::sync::itest
