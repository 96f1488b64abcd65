// One sync cycle against a scripted server: the workspace list, renames, gone teams, a server that went back,
// the revisions the page is told of, the clock note and the notifications.
#include <gtest/gtest.h>

#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/sync_bookkeeping.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"
#include "sync/cycle.hpp"
#include "sync/tests/cycle_fixture.hpp"

namespace th::sync {
namespace {

using namespace test;

// The failing list is the only thing that goes wrong here: the cycle still returns true, pushes
// the queued tag and pulls. Renames depend on the list, so this one stays stored for a later
// cycle, and workspaces_rev stays 0 because a failed answer must not be taken for an empty list
// that would remove the cached workspace.
TEST_F(Cycle, FailedWorkspaceListSendsNoRenameButPushesAndPulls) {
  ASSERT_TRUE(store::replace_workspaces_cache(db_, "u1", {workspace("ws-personal", "Mine", true)}));
  ASSERT_TRUE(store::store_workspace_meta(db_, "u1", "ws-personal", "Renamed", ""));
  ASSERT_TRUE(store::enqueue_sync_op(db_, "u1", "tag", "create", R"({"id":"t1"})"));
  server_->handlers["GET /workspaces"] = [](const HttpRequest&) { return answer(500, json::Value::object()); };
  // Answers 200 so that a rename sent by mistake would succeed and leave the store, failing the
  // checks on the PATCH count and on the waiting rename.
  server_->handlers["PATCH /workspaces/ws-personal"] = [](const HttpRequest&) { return answer(200, {}); };

  ASSERT_TRUE(cycle());
  EXPECT_EQ(server_->count("PATCH"), 0);
  EXPECT_EQ(server_->count("POST /sync/push"), 1);
  EXPECT_EQ(server_->count("GET /sync/pull"), 1);
  records::SyncStatus after = status();
  EXPECT_EQ(after.workspaces_rev, 0);
  EXPECT_EQ(after.last_applied, 1);
  EXPECT_EQ(after.last_pull, "2024-05-01T12:00:00+00:00");
  EXPECT_EQ(store::load_workspace_updates(db_, "u1")->size(), 1u) << "the rename waits";
}

// Two renames are stored, but the server lists only one of the two workspaces. The listed one is
// sent and leaves the store after the 200; the other is neither sent nor thrown away, so it can
// still go out if its workspace shows up in a later list.
TEST_F(Cycle, RenameIsSentOnlyForListedWorkspacesAndDroppedOnceAccepted) {
  server_->handlers["GET /workspaces"] = [](const HttpRequest&) {
    return answer(
        200, json::Value{{"workspaces",
                          {workspace_json("ws-personal", "Mine", true), workspace_json("ws-team", "Team", false)}}});
  };
  std::vector<json::Value> bodies;
  server_->handlers["PATCH /workspaces/ws-team"] = [&](const HttpRequest& request) {
    bodies.push_back(*json::parse(*request.json_body));
    return answer(200, {});
  };
  ASSERT_TRUE(store::replace_workspaces_cache(
      db_, "u1", {workspace("ws-personal", "Mine", true), workspace("ws-team", "Team", false)}));
  ASSERT_TRUE(store::store_workspace_meta(db_, "u1", "ws-team", "Crew", ""));
  ASSERT_TRUE(store::store_workspace_meta(db_, "u1", "ws-unknown", "Nobody", "#fff"));
  ASSERT_TRUE(cycle());
  // Fatal on purpose: the next check indexes bodies[0], which must not be touched if no PATCH
  // arrived.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], (json::Value{{"name", "Crew"}})) << "no colour when it is empty";
  auto left = store::load_workspace_updates(db_, "u1");
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].workspace_id, "ws-unknown");
}

// A workspace that is in the cache but absent from a successful list is treated as gone. Its name
// goes to workspaces_removed, the revision rises by one, and its local rows and queued changes are
// dropped.
TEST_F(Cycle, GoneTeamWorkspaceIsRemovedAndListed) {
  ASSERT_TRUE(store::replace_workspaces_cache(
      db_, "u1", {workspace("ws-personal", "Mine", true), workspace("ws-old", "Old team", false)}));
  records::TimeEntry entry;
  // Another member's entry, with a change of it queued here: it goes with the team.
  entry.id = "in-old";
  entry.user_id = "u1";
  entry.created_by = "u2";
  entry.workspace_id = "ws-old";
  entry.task = "Gone";
  entry.start_time = "2024-03-01T09:00:00+00:00";
  entry.updated_at = "2024-03-01T09:00:00+00:00";
  ASSERT_TRUE(store::insert_entry_row(db_, entry));

  ASSERT_TRUE(cycle());
  records::SyncStatus after = status();
  EXPECT_EQ(after.workspaces_removed, std::vector<std::string>{"Old team"});
  EXPECT_EQ(after.workspaces_rev, 1);
  // The outer value() unwraps the outcome of the query, the inner has_value() tells whether a row
  // was found, so a failed query is not mistaken for a removed entry.
  EXPECT_FALSE(store::load_entry(db_, "u1", "in-old").value().has_value());
  // This also pins the order inside the cycle: removal has to come before the push, or the create
  // for ws-old would still be in the queue and go out.
  EXPECT_EQ(server_->count("POST /sync/push"), 0) << "its queued create went with it";
}

// What the server says of its database and run decides whether the rows the
// user may change go again and the pull starts over. The stored cursor is 15.
TEST_F(Cycle, AServerThatWentBackGetsTheUsersOwnRowsAgain) {
  const json::Value no_run = nullptr;
  // How the table decides, with both the cursor and the stored origin at 15: without a stored
  // origin only the counter can tell, so 20 is fine and 9 means the server went back. With one, a
  // different database_id or a null kept_revision means it went back, and so does a kept_revision
  // of 12, even though the counter already stands at 40. A new run alone does not, as long as
  // kept_revision is still 15. An answer without a database_id changes nothing.
  struct Case {
    const char* name;
    // Empty means that no origin was recorded by an earlier cycle, in which case the request
    // carries no since_run.
    std::optional<store::SyncOrigin> stored;
    int status;  // of the origin answer
    json::Value answer;
    bool went_back;
  } cases[] = {
      {"a server without the route", std::nullopt, 404, json::Value::object(), false},
      {"an answer without an id", std::nullopt, 200, json::Value{{"revision", 3}}, false},
      {"first sight of an id, the counter past the cursor", std::nullopt, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", no_run}, {"revision", 20}, {"run", "r1"}}, false},
      {"first sight of an id, the counter below the cursor", std::nullopt, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", no_run}, {"revision", 9}, {"run", "r1"}}, true},
      {"the same run", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", 15}, {"revision", 15}, {"run", "r1"}}, false},
      {"a restart after all that was seen", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", 15}, {"revision", 40}, {"run", "r2"}}, false},
      {"a copy from before the last change seen", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", 12}, {"revision", 40}, {"run", "r3"}}, true},
      {"a copy that never knew the run", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", no_run}, {"revision", 40}, {"run", "r3"}}, true},
      {"another database", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d2"}, {"kept_revision", no_run}, {"revision", 40}, {"run", "r9"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so what a cycle leaves behind must go first. An origin kept
    // from the previous case would turn a first sight into a comparison, and a leftover queue
    // would push rows in a case that expects none.
    for (const char* sql : {"DELETE FROM sync_origins", "DELETE FROM sync_queue", "DELETE FROM time_entries",
                            "DELETE FROM sync_revisions"}) {
      ASSERT_TRUE(store::execute(db_, sql));
    }
    records::RemoteWorkspace member_of = workspace("ws-member", "Member of", false);
    member_of.role = "member";
    ASSERT_TRUE(store::replace_workspaces_cache(
        db_, "u1", {workspace("ws-personal", "Mine", true), workspace("ws-owned", "Owned", false), member_of}));
    // The rows are written by plain SQL and marked as synced, so nothing is queued for them. If
    // one of them is pushed, it is because the cycle decided to send it again. The three differ in
    // who created them and in the user's role in the workspace, which is what decides whether they
    // may go.
    ASSERT_TRUE(store::execute(
        db_,
        "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, start_time, updated_at, is_synced) "
        "VALUES ('mine', 'u1', 'ws-personal', 'u1', 'Mine', 's', 'u', 1), ('theirs', 'u1', 'ws-member', 'u2', "
        "'Theirs', 's', 'u', 1), ('members', 'u1', 'ws-owned', 'u2', 'A member''s', 's', 'u', 1)"));
    // The cursor that the answers are measured against; a pull that starts over asks from 0
    // instead of from here.
    ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 15));
    if (c.stored) {
      ASSERT_TRUE(store::store_sync_origin(db_, "u1", *c.stored));
    }
    // The list repeats the cached workspaces, roles included. If one were missing, the cycle would
    // remove it with its entries, and the checks on what is pushed would no longer test the
    // origin.
    server_->handlers["GET /workspaces"] = [](const HttpRequest&) {
      json::Value member_of = workspace_json("ws-member", "Member of", false);
      member_of["role"] = "member";
      return answer(200, json::Value{{"workspaces",
                                      {workspace_json("ws-personal", "Mine", true),
                                       workspace_json("ws-owned", "Owned", false), member_of}}});
    };
    std::string asked;
    // The handlers refer to locals of this pass, so each pass installs its own before it runs
    // cycle().
    server_->handlers["GET /sync/origin"] = [&](const HttpRequest& request) {
      asked = request.url;
      return answer(c.status, c.answer);
    };
    std::string pushed;
    // Acknowledges each entry by its id, as a server that accepts them all would. The bodies are
    // appended, not overwritten, so the checks below hold however many requests the push is split
    // into.
    server_->handlers["POST /sync/push"] = [&](const HttpRequest& request) {
      json::Value body = *json::parse(*request.json_body);
      json::Value applied = json::Value::array();
      for (const json::Value& entry : body["entries"]) applied.push_back(entry["id"]);
      pushed += json::write(body);
      return answer(200, json::Value{{"applied", applied}});
    };
    // Drops the requests of earlier cases; otherwise the search for the pull below would find the
    // first case's line again.
    server_->lines.clear();

    ASSERT_TRUE(cycle());
    // The run is asked about only when one was stored, and it is the stored run r1, not the one
    // the server is about to name.
    EXPECT_EQ(asked.ends_with("?since_run=r1"), c.stored.has_value()) << asked;
    // What the user may change goes again, a member's entry of a team the
    // user owns too, and the settings; another's entry of a team where the
    // user is a member does not.
    EXPECT_EQ(pushed.find("\"mine\"") != std::string::npos, c.went_back) << pushed;
    EXPECT_EQ(pushed.find("\"members\"") != std::string::npos, c.went_back) << pushed;
    EXPECT_EQ(pushed.find("\"theirs\""), std::string::npos) << pushed;
    EXPECT_EQ(pushed.find("\"settings\"") != std::string::npos, c.went_back) << pushed;
    // Takes the first pull of this cycle, the one that shows where pulling starts.
    const auto pull = std::find_if(server_->lines.begin(), server_->lines.end(),
                                   [](const std::string& line) { return line.starts_with("GET /sync/pull"); });
    ASSERT_NE(pull, server_->lines.end());
    EXPECT_EQ(pull->find("since_revision=0") != std::string::npos, c.went_back) << *pull;
    const auto origin = store::load_sync_origin(db_, "u1").value();
    // When the answer names a run, that run is stored, also after the server went back, so the
    // next cycle compares with the new one. Without a run, what was stored stays as it was.
    if (c.answer.contains("run")) {
      ASSERT_TRUE(origin.has_value());
      EXPECT_EQ(origin->run_id, c.answer["run"].get<std::string>());
    } else {
      EXPECT_EQ(origin, c.stored);
    }
  }
}

// The first cycle takes the old team out of the cache, so the second finds nothing gone. It must
// neither clear the names nor raise the revision, or the interface would miss the removal if it
// polls only after both.
TEST_F(Cycle, RemovedNamesOutliveALaterCycleThatChangesNothing) {
  ASSERT_TRUE(store::replace_workspaces_cache(
      db_, "u1", {workspace("ws-personal", "Mine", true), workspace("ws-old", "Old team", false)}));
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle()) << "a wake or sync now before the interface polls";
  EXPECT_EQ(status().workspaces_removed, std::vector<std::string>{"Old team"});
  EXPECT_EQ(status().workspaces_rev, 1);
}

// The cases build on each other: each list is compared with what the cycle before it cached, and
// rev is the running total. It goes 0, 1, 1, 1, 2, 3, since a role, a name and an archive date
// count as changes while a moved updated_at does not.
TEST_F(Cycle, ChangedWorkspaceRaisesTheRevisionOnce) {
  records::RemoteWorkspace team = workspace("ws-team", "Team", false);
  team.role = "member";
  ASSERT_TRUE(store::replace_workspaces_cache(db_, "u1", {workspace("ws-personal", "Mine", true), team}));
  struct Case {
    const char* name;
    json::Value team;
    std::int64_t rev;
  } cases[] = {
      {"the same list changes nothing", workspace_json("ws-team", "Team", false), 0},
      {"a new role", workspace_json("ws-team", "Team", false), 1},
      {"the same again", workspace_json("ws-team", "Team", false), 1},
      {"only the stamp moved", workspace_json("ws-team", "Team", false), 1},
      {"a new name", workspace_json("ws-team", "Crew", false), 2},
      {"archived", workspace_json("ws-team", "Crew", false), 3},
  };
  // The first case must match the cached role "member" to count as unchanged; the rest are
  // observers, so the role changes once, at the second case. These lines address cases by index,
  // so a case inserted in the table shifts them.
  cases[0].team["role"] = "member";
  for (std::size_t i = 1; i < std::size(cases); ++i) cases[i].team["role"] = "observer";
  cases[3].team["updated_at"] = "2024-05-01T12:00:00+00:00";
  cases[5].team["archived_at"] = "2024-05-02T12:00:00+00:00";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->handlers["GET /workspaces"] =
        [list = json::Value{{"workspaces", {workspace_json("ws-personal", "Mine", true), c.team}}}](
            const HttpRequest&) { return answer(200, list); };
    ASSERT_TRUE(cycle());
    EXPECT_EQ(status().workspaces_rev, c.rev);
    // Also holds for the archived team: it is still in the list, so it is changed and not removed.
    EXPECT_TRUE(status().workspaces_removed.empty());
  }
}

// pull_merged tells of the last cycle alone and falls back to 0 after a quiet one, so a reader
// that polls seldom would miss a merge. pull_merged_rev goes up with a merging pull and stays,
// which lets such a reader compare it with the value it saw last.
TEST_F(Cycle, MergingPullsAreCountedPastAQuietCycle) {
  const json::Value tag_page{
      {"revision", 4},
      {"has_more", false},
      {"server_time", "2024-05-01T12:00:00+00:00"},
      {"tags", {{{"id", "t-far"}, {"name", "From afar"}, {"updated_at", "2024-05-01T11:00:00+00:00"}}}}};
  const json::Value quiet_page{{"revision", 4}, {"has_more", false}, {"server_time", "2024-05-01T12:01:00+00:00"}};
  // Same tag id with a later updated_at than the row already merged, 12:02 against 11:00, so it
  // counts as a merge, unlike the repeated first page.
  const json::Value renamed_page{
      {"revision", 5},
      {"has_more", false},
      {"server_time", "2024-05-01T12:02:00+00:00"},
      {"tags", {{{"id", "t-far"}, {"name", "Renamed"}, {"updated_at", "2024-05-01T12:02:00+00:00"}}}}};
  struct Step {
    const char* name;
    const json::Value* page;
    std::int64_t merged;
    std::int64_t rev;
  } steps[] = {
      {"a pull that merged a row", &tag_page, 1, 1},
      {"a quiet cycle before the interface polls", &quiet_page, 0, 1},
      {"the same page again merges nothing", &tag_page, 0, 1},
      {"the next merge", &renamed_page, 1, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest&) { return answer(200, *step.page); };
    ASSERT_TRUE(cycle());
    EXPECT_EQ(status().pull_merged, step.merged);
    EXPECT_EQ(status().pull_merged_rev, step.rev);
  }
}

// Within a minute nothing is said; beyond it, how far and which way, in the
// largest unit, rounded to the nearest one, and in both languages.
TEST(ClockNote, SaysHowFarTheDevicesClockIsFromTheServersBeyondAMinute) {
  using namespace std::chrono;
  // The offset is positive when the device is ahead. Exactly one minute is still silent. Rounding
  // goes to the nearest unit with halves away from zero: 90 seconds give 2 minutes, 60 hours are
  // 2.5 days and give 3, 59 hours are about 2.46 and give 2. A value that rounds up to a full
  // larger unit is told in that unit, so 23 h 40 min is 1 day and not 24 hours, and 59 min 40 s is
  // 1 hour.
  struct Case {
    const char* name;
    std::optional<records::Duration> offset;
    state::Language language;
    std::optional<std::string> note;
  } cases[] = {
      {"no server time seen", std::nullopt, state::Language::english, std::nullopt},
      {"a minute ahead", minutes(1), state::Language::english, std::nullopt},
      {"a minute behind", -minutes(1), state::Language::english, std::nullopt},
      {"seventy seconds ahead", seconds(70), state::Language::english,
       "This computer's clock is 1 minute ahead of the server's: set the right time, or changes may be refused."},
      {"three hours behind", -hours(3) - minutes(20), state::Language::english,
       "This computer's clock is 3 hours behind the server's: set the right time, or changes may be refused."},
      {"two days and a half ahead", hours(60), state::Language::english,
       "This computer's clock is 3 days ahead of the server's: set the right time, or changes may be refused."},
      {"three days behind but for a few seconds", -(days(3) - seconds(5)), state::Language::english,
       "This computer's clock is 3 days behind the server's: set the right time, or changes may be refused."},
      {"two days and eleven hours ahead", hours(59), state::Language::english,
       "This computer's clock is 2 days ahead of the server's: set the right time, or changes may be refused."},
      {"nearly a day ahead", hours(23) + minutes(40), state::Language::english,
       "This computer's clock is 1 day ahead of the server's: set the right time, or changes may be refused."},
      {"nearly an hour behind", -minutes(59) - seconds(40), state::Language::english,
       "This computer's clock is 1 hour behind the server's: set the right time, or changes may be refused."},
      {"ninety seconds ahead", seconds(90), state::Language::english,
       "This computer's clock is 2 minutes ahead of the server's: set the right time, or changes may be refused."},
      {"five minutes ahead, in Russian", minutes(5), state::Language::russian,
       "Часы этого компьютера спешат на 5 минут относительно часов сервера: установите точное время, иначе "
       "изменения могут быть отклонены."},
      {"a day behind, in Russian", -hours(25), state::Language::russian,
       "Часы этого компьютера отстают на 1 день от часов сервера: установите точное время, иначе изменения могут "
       "быть отклонены."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // clock_note takes no language argument, so the language has to be set before each call.
    state::set_message_language(c.language);
    EXPECT_EQ(clock_note(c.offset), c.note);
  }
  // Leaves the language at Russian whatever the last case in the table was, so that tests run
  // afterwards do not depend on its order.
  state::set_message_language(state::Language::russian);
}

// Notifications must reach the buffer whether or not the server learns of it: a failed
// acknowledgement neither fails the cycle nor loses them. Both are acknowledged in one request,
// which is not repeated within the cycle.
TEST_F(Cycle, NotificationsAreBufferedEvenWhenTheirAcknowledgementFails) {
  server_->handlers["GET /notifications"] = [](const HttpRequest&) {
    return answer(200, json::Value{{"notifications",
                                    {{{"id", "n1"}, {"workspace_id", "ws"}}, {{"id", "n2"}, {"workspace_id", "ws"}}}}});
  };
  server_->handlers["POST /notifications/ack"] = [](const HttpRequest&) { return answer(500, {}); };
  ASSERT_TRUE(cycle());
  // Locked only after cycle() has returned, since the cycle fills this same buffer; the lock is
  // held to the end of the test.
  auto buffered = notifications_.lock();
  ASSERT_EQ(buffered->size(), 2u);
  EXPECT_EQ((*buffered)[0].id, "n1");
  EXPECT_EQ((*buffered)[1].id, "n2");
  EXPECT_EQ(server_->count("POST /notifications/ack"), 1);
}

// With nothing queued no push request is made, yet last_push is set, so it means that the push
// step went through and not that something was sent. last_applied is 0 for the same reason.
TEST_F(Cycle, EmptyQueueStillStampsTheStatus) {
  ASSERT_TRUE(cycle());
  records::SyncStatus after = status();
  EXPECT_TRUE(after.online);
  EXPECT_FALSE(after.syncing);
  EXPECT_EQ(after.cycles, 1);
  EXPECT_TRUE(after.last_push.has_value());
  EXPECT_EQ(after.last_applied, 0);
  EXPECT_EQ(after.pending, 0);
  EXPECT_EQ(server_->count("POST /sync/push"), 0);
}

}  // namespace
}  // namespace th::sync
