// Work that waits on a desktop against the real tallyhour_server on
// 127.0.0.1, through dispatch: the pending figure while offline, and a timer
// started by a clock ahead of the one that stops it.
#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "commands/itests/clocks.hpp"
#include "commands/itests/device.hpp"
#include "records/time/time.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "sync/http.hpp"
#include "sync/worker.hpp"
#include "test_support/server_process.hpp"
#include "test_support/team_client.hpp"

namespace th::commands {
namespace {

using namespace std::chrono_literals;
using itest::OffsetClock;
using test_support::ServerProcess;

// A worker clock whose waits end at once, as if woken: each turn runs a cycle.
class ImpatientClock final : public sync::WorkerClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool wait(state::SyncWake&, std::chrono::nanoseconds) override { return true; }
};

struct Desktop : itest::SignedInDevice {
  explicit Desktop(const std::string& server_url)
      : itest::SignedInDevice("th-queued-work", server_url, store::SyncQueuing::on) {}

  records::SyncStatus status() { return *state->sync_status->lock(); }
  // One turn of the program's own worker over this desktop's state; the
  // failed cycles it counts (each one backs off the next turns, pulls too).
  int worker_turn() {
    ImpatientClock clock;
    const state::SyncWorkerHandles handles = state->worker_handles();
    sync::SyncWorker worker(
        handles, state->db_path, clock,
        sync::program_hooks(handles, sync::worker_context(state->worker_handles(), state->db_path)));
    worker.run_turn();
    return worker.failures();
  }
  void start_and_stop(const std::string& task) {
    ok("start_timer", mine(json::Value{{"task", task}, {"tagIds", json::Value::array()}}));
    ok("stop_timer", mine());
  }
  json::Value running() { return ok("get_running_timer", mine()); }
};

class QueuedWork : public ::testing::Test {
 protected:
  QueuedWork() = default;
  explicit QueuedWork(ServerProcess::Options options) : server_(std::move(options)) {}
  void SetUp() override {
    state::set_message_language(state::Language::english);
    (void)sync::command_http_agent();
    ASSERT_TRUE(server_.start()) << server_.banner();
    url_ = "http://127.0.0.1:" + std::to_string(server_.port());
  }
  void TearDown() override { state::set_message_language(state::Language::russian); }

  // Ann's team with Bob and Cid as members, each signed in on their own desktop
  // with the team active, and Ann's finished entry "Plan" seen by all three.
  static void team_with_a_plan(Desktop& ann, Desktop& bob, Desktop& cid) {
    ASSERT_NO_FATAL_FAILURE(ann.sign_in("ann"));
    ASSERT_NO_FATAL_FAILURE(bob.sign_in("bob"));
    ASSERT_NO_FATAL_FAILURE(cid.sign_in("cid"));
    const json::Value created = ann.ok("create_workspace", json::Value{{"name", "Team"}});
    ASSERT_TRUE(created.is_object() && created.contains("workspace")) << created;
    const std::string team = created["workspace"]["id"].get<std::string>();
    for (Desktop* member : {&bob, &cid}) {
      const json::Value invite = ann.ok("create_invite", json::Value{{"workspaceId", team}, {"role", "member"}});
      member->ok("join_workspace", json::Value{{"code", invite["code"]}});
    }
    for (Desktop* desktop : {&ann, &bob, &cid}) desktop->ok("set_active_workspace", json::Value{{"workspaceId", team}});
    ann.start_and_stop("Plan");
    ASSERT_NO_FATAL_FAILURE(ann.cycle());
    ASSERT_NO_FATAL_FAILURE(bob.cycle());
    ASSERT_NO_FATAL_FAILURE(cid.cycle());
  }

  ServerProcess server_;
  std::string url_;
};

// Offline, every command that queues a change and every failed cycle counts
// the queue again: the status never says less waits than does.
TEST_F(QueuedWork, ThePendingFigureFollowsTheQueueWhileOffline) {
  Desktop ann(url_);
  ASSERT_NO_FATAL_FAILURE(ann.sign_in("ann"));
  ASSERT_NO_FATAL_FAILURE(ann.cycle());
  ASSERT_EQ(ann.status().pending, 0);
  server_.stop();

  for (int i = 1; i <= 3; ++i) {
    ann.ok("start_timer",
           ann.mine(json::Value{{"task", "Task " + std::to_string(i)}, {"tagIds", json::Value::array()}}));
    EXPECT_EQ(ann.status().pending, 2 * i - 1);
    ann.ok("stop_timer", ann.mine());
    EXPECT_EQ(ann.status().pending, 2 * i);
  }
  ann.ok("sync_now");
  EXPECT_EQ(ann.worker_turn(), 1);
  EXPECT_EQ(ann.status().pending, 6);
  EXPECT_EQ(ann.status().last_error, state::tr("sync.server_unreachable"));

  // A change queued by no command (another connection to the store file) is
  // counted by the next failed cycle.
  {
    auto db = store::open_database(ann.state->db_path);
    ASSERT_TRUE(db);
    db->set_sync_queuing(store::SyncQueuing::on);
    records::TimeEntry entry;
    entry.id = "queued-elsewhere";
    entry.user_id = ann.id;
    entry.task = "Elsewhere";
    entry.start_time = "2024-03-01T09:00:00+00:00";
    entry.end_time = "2024-03-01T10:00:00+00:00";
    entry.updated_at = records::current_timestamp();
    ASSERT_TRUE(store::insert_entry_row(*db, entry));
  }
  EXPECT_EQ(ann.worker_turn(), 1);
  EXPECT_EQ(ann.status().pending, 7);
  EXPECT_EQ(ann.queued(), 7);
}

// A timer started on a device whose clock runs two hours fast and stopped on
// one whose clock is right ends at its start, never before it, on both
// devices and on the server, and the one who stopped it is told why.
TEST_F(QueuedWork, AStopNeverEndsATimerBeforeItsStart) {
  Desktop fast(url_);
  Desktop right(url_);
  ASSERT_NO_FATAL_FAILURE(fast.sign_in("ann"));
  ASSERT_NO_FATAL_FAILURE(right.sign_in("ann"));
  const OffsetClock two_hours_fast(2h);
  fast.state->db.lock()->set_clock(two_hours_fast);

  fast.ok("start_timer", fast.mine(json::Value{{"task", "Early bird"}, {"tagIds", json::Value::array()}}));
  ASSERT_NO_FATAL_FAILURE(fast.cycle());
  ASSERT_NO_FATAL_FAILURE(right.cycle());
  const json::Value running = right.running();
  ASSERT_TRUE(running.is_object()) << "the timer reached the other device";
  const std::string start = running["start_time"].get<std::string>();

  const json::Value stopped = right.ok("stop_timer", right.mine());
  EXPECT_EQ(stopped["note"], state::tr("sync.stop_at_start"));
  EXPECT_EQ(stopped["split_into"], json::Value::array());
  ASSERT_NO_FATAL_FAILURE(right.cycle());
  ASSERT_NO_FATAL_FAILURE(fast.cycle());

  const std::string id = stopped["entry_id"].get<std::string>();
  for (Desktop* desktop : {&right, &fast}) {
    SCOPED_TRACE(desktop == &right ? "the device that stopped it" : "the device that started it");
    auto db = desktop->state->db.lock();
    auto entry = store::load_entry(*db, desktop->id, id);
    ASSERT_TRUE(entry && entry->has_value());
    EXPECT_FALSE((*entry)->is_running);
    ASSERT_TRUE((*entry)->end_time.has_value());
    EXPECT_EQ(records::parse_rfc3339(*(*entry)->end_time).value(), records::parse_rfc3339(start).value());
  }
  EXPECT_EQ(test_support::DatabaseFile(server_.database())
                .value("SELECT julianday(end_time) >= julianday(start_time) FROM time_entries WHERE id = '" + id + "'"),
            "1");
}

// Work done while this computer's clock ran two days ahead, never sent:
// once the clock is right it is stamped by it and the server takes it at
// the next sync, instead of refusing it until its own clock catches up.
TEST_F(QueuedWork, ChangesMadeWhileTheClockRanAheadGoOnceItIsRight) {
  Desktop ann(url_);
  ASSERT_NO_FATAL_FAILURE(ann.sign_in("ann"));
  const OffsetClock ahead(50h);
  ann.state->db.lock()->set_clock(ahead);
  ann.start_and_stop("Ahead of time");
  EXPECT_EQ(ann.status().pending, 2) << "waiting work is never shown as none";
  ann.state->db.lock()->set_clock(records::real_clock());

  EXPECT_EQ(ann.worker_turn(), 0);
  const records::SyncStatus status = ann.status();
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.last_applied, 1) << "the entry, stamped now";
  EXPECT_EQ(status.pending, 0);
  EXPECT_EQ(ann.queued(), 0);
  EXPECT_EQ(test_support::DatabaseFile(server_.database())
                .value("SELECT COUNT(*) FROM time_entries WHERE task = 'Ahead of time' AND julianday(updated_at) < "
                       "julianday('now') + 1.0 / 1440"),
            "1");
}

// The same for a push of several batches, built ahead on a thread of their
// own: every entry, and a later change of the first one, which goes in a
// batch of its own, go out stamped by the clock that is right now, and the
// device keeps the stamp it sent.
TEST_F(QueuedWork, ManyEntriesMadeWhileTheClockRanAheadGoStampedNowInEveryBatch) {
  Desktop ann(url_);
  ASSERT_NO_FATAL_FAILURE(ann.sign_in("ann"));
  ASSERT_NO_FATAL_FAILURE(ann.cycle());
  constexpr int kEntries = 250;
  const OffsetClock ahead(50h);
  {
    auto db = ann.state->db.lock();
    db->set_clock(ahead);
    const std::string then = db->now();
    for (int i = 0; i < kEntries; ++i) {
      records::TimeEntry entry;
      entry.id = "ahead-" + std::to_string(i);
      entry.user_id = ann.id;
      entry.task = "Ahead " + std::to_string(i);
      entry.start_time = "2026-03-01T09:00:00+00:00";
      entry.end_time = "2026-03-01T10:00:00+00:00";
      entry.updated_at = then;
      ASSERT_TRUE(store::insert_entry_row(*db, entry));
    }
    auto first = store::load_entry(*db, ann.id, "ahead-0");
    ASSERT_TRUE(first && first->has_value());
    records::TimeEntry changed = **first;
    changed.description = "changed later";
    ASSERT_TRUE(store::update_entry_row(*db, changed));
    db->set_clock(records::real_clock());
  }
  ASSERT_EQ(ann.queued(), kEntries + 1);

  ASSERT_NO_FATAL_FAILURE(ann.cycle());
  EXPECT_EQ(ann.queued(), 0);
  EXPECT_EQ(ann.status().last_error, std::nullopt);
  const std::string stamped_now =
      "SELECT COUNT(*) FROM time_entries WHERE id LIKE 'ahead-%' AND julianday(updated_at) < julianday('now') + 1.0 / "
      "1440";
  EXPECT_EQ(test_support::DatabaseFile(server_.database()).value(stamped_now), std::to_string(kEntries));
  EXPECT_EQ(test_support::DatabaseFile(ann.state->db_path).value(stamped_now), std::to_string(kEntries));
  EXPECT_EQ(
      test_support::DatabaseFile(server_.database()).value("SELECT description FROM time_entries WHERE id = 'ahead-0'"),
      "changed later");
}

// Two members ask for a change of the owner's entry while offline; the first
// to sync has it. The second's request is not held: their device takes the
// server's request back, tells them once that another was open, and keeps
// their text for when they ask again.
TEST_F(QueuedWork, ARefusedChangeRequestIsTakenBackAndItsTextKept) {
  Desktop ann(url_);
  Desktop bob(url_);
  Desktop cid(url_);
  ASSERT_NO_FATAL_FAILURE(team_with_a_plan(ann, bob, cid));
  const json::Value listed = cid.ok("list_time_entries", cid.mine());
  ASSERT_EQ(listed.size(), 1u) << listed;
  const std::string plan = listed[0]["id"].get<std::string>();

  bob.ok("request_entry_fix", bob.mine(json::Value{{"entryId", plan}, {"text", "bill it twice"}}));
  cid.ok("request_entry_fix", cid.mine(json::Value{{"entryId", plan}, {"text", "wrong day"}}));
  ASSERT_NO_FATAL_FAILURE(bob.cycle());
  ASSERT_NO_FATAL_FAILURE(cid.cycle());

  EXPECT_EQ(cid.queued(), 0) << "not held";
  EXPECT_EQ(cid.status().pending, 0);
  const json::Value shown = cid.ok("list_time_entries", cid.mine())[0];
  EXPECT_EQ(shown["fix_requested_by"], bob.id) << "the server's request, as it keeps it";
  EXPECT_EQ(shown["fix_request_text"], "bill it twice");
  const json::Value told = cid.ok("take_notifications");
  ASSERT_EQ(told.size(), 1u) << told;
  EXPECT_EQ(told[0]["kind"], "fix_request_refused");
  EXPECT_EQ(told[0]["entry_id"], plan);
  EXPECT_EQ(told[0]["text"], "Plan");
  EXPECT_EQ(told[0]["data"], (json::Value{{"another_open", true}, {"text", "wrong day"}}));

  // Once: the next cycle has nothing more to tell, and nothing waits.
  ASSERT_NO_FATAL_FAILURE(cid.cycle());
  EXPECT_EQ(cid.ok("take_notifications"), json::Value::array());
  EXPECT_EQ(cid.queued(), 0);
  ASSERT_NO_FATAL_FAILURE(ann.cycle());
  EXPECT_EQ(ann.ok("list_time_entries", ann.mine())[0]["fix_request_text"], "bill it twice");
}

// Asked again while another's request is still open, refused again: the
// device shows the open request in the same cycle, whether or not the entry
// changed on the server since its last pull, and the text asked with is
// kept and told, not counted as a change the server threw away.
TEST_F(QueuedWork, AChangeRequestRefusedAgainShowsTheOpenRequestAndKeepsItsText) {
  Desktop ann(url_);
  Desktop bob(url_);
  Desktop cid(url_);
  ASSERT_NO_FATAL_FAILURE(team_with_a_plan(ann, bob, cid));
  const std::string plan = cid.ok("list_time_entries", cid.mine())[0]["id"].get<std::string>();
  const json::Value about_plan = cid.mine(json::Value{{"entryId", plan}});

  bob.ok("request_entry_fix", bob.mine(json::Value{{"entryId", plan}, {"text", "bill it twice"}}));
  ASSERT_NO_FATAL_FAILURE(bob.cycle());
  cid.ok("request_entry_fix", cid.mine(json::Value{{"entryId", plan}, {"text", "wrong day"}}));
  ASSERT_NO_FATAL_FAILURE(cid.cycle());
  ASSERT_EQ(cid.ok("list_time_entries", cid.mine())[0]["fix_requested_by"], bob.id) << "the first refusal";
  ASSERT_EQ(cid.ok("take_notifications").size(), 1u) << "the first refusal";

  struct Case {
    const char* name;
    const char* correction;  // the owner's description of the entry meanwhile, none: nothing changes
    const char* asked_again;
  } cases[] = {
      {"nothing changed on the server since the last pull", nullptr, "wrong day, really"},
      {"the owner corrected the entry meanwhile", "moved to Monday", "still the wrong day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.correction) {
      json::Value edited = ann.ok("list_time_entries", ann.mine())[0];
      edited["description"] = c.correction;
      ann.ok("update_time_entry", json::Value{{"entry", edited}});
      ASSERT_NO_FATAL_FAILURE(ann.cycle());
    }
    cid.ok("request_entry_fix", cid.mine(json::Value{{"entryId", plan}, {"text", c.asked_again}}));
    ASSERT_NO_FATAL_FAILURE(cid.cycle());

    const json::Value shown = cid.ok("list_time_entries", cid.mine())[0];
    EXPECT_EQ(shown["fix_requested"], true) << "the request the server keeps, in the same cycle";
    EXPECT_EQ(shown["fix_requested_by"], bob.id);
    EXPECT_EQ(shown["fix_request_text"], "bill it twice");
    if (c.correction) {
      EXPECT_EQ(shown["description"], c.correction);
    }
    EXPECT_EQ(cid.ok("refused_request_text", about_plan), c.asked_again);
    const json::Value told = cid.ok("take_notifications");
    ASSERT_EQ(told.size(), 1u) << told;
    EXPECT_EQ(told[0]["kind"], "fix_request_refused");
    EXPECT_EQ(told[0]["data"], (json::Value{{"another_open", true}, {"text", c.asked_again}}));
    EXPECT_EQ(cid.queued(), 0) << "not held";
    EXPECT_EQ(cid.status().last_error, std::nullopt) << "no change of the entry's was lost";

    // The next cycle brings nothing that takes it away.
    ASSERT_NO_FATAL_FAILURE(cid.cycle());
    EXPECT_EQ(cid.ok("list_time_entries", cid.mine())[0]["fix_requested_by"], bob.id);
    EXPECT_EQ(cid.ok("take_notifications"), json::Value::array());
  }
}

// The refusal of a change request and its text outlive the program: ended
// before the page looked, the next start still tells it once, and the text
// waits, through further restarts, until the person asks again or discards it.
TEST_F(QueuedWork, ARefusedChangeRequestsTextAndNoticeOutliveARestart) {
  Desktop ann(url_);
  Desktop bob(url_);
  Desktop cid(url_);
  ASSERT_NO_FATAL_FAILURE(team_with_a_plan(ann, bob, cid));
  const std::string plan = cid.ok("list_time_entries", cid.mine())[0]["id"].get<std::string>();
  const json::Value about_plan = cid.mine(json::Value{{"entryId", plan}});

  bob.ok("request_entry_fix", bob.mine(json::Value{{"entryId", plan}, {"text", "bill it twice"}}));
  ASSERT_NO_FATAL_FAILURE(bob.cycle());
  cid.ok("request_entry_fix", cid.mine(json::Value{{"entryId", plan}, {"text", "wrong day"}}));
  ASSERT_NO_FATAL_FAILURE(cid.cycle());

  struct Step {
    const char* name;
    const char* asked_again;  // the text the person asks with now, none: they only restart
    const char* told;         // the text of the one notice after the restart, none: nothing is told
  } steps[] = {
      {"refused, then the program ended before the page looked", nullptr, "wrong day"},
      {"a further restart", nullptr, nullptr},
      {"asked again, refused again", "wrong day, really", "wrong day, really"},
  };
  std::string kept = "wrong day";
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.asked_again) {
      cid.ok("request_entry_fix", cid.mine(json::Value{{"entryId", plan}, {"text", step.asked_again}}));
      EXPECT_EQ(cid.ok("refused_request_text", about_plan), nullptr) << "asking again uses the kept text";
      ASSERT_NO_FATAL_FAILURE(cid.cycle());
      kept = step.asked_again;
    }
    cid.restart();
    ASSERT_NO_FATAL_FAILURE(cid.sign_in("cid"));
    const json::Value told = cid.ok("take_notifications");
    if (step.told) {
      ASSERT_EQ(told.size(), 1u) << told;
      EXPECT_EQ(told[0]["kind"], "fix_request_refused");
      EXPECT_EQ(told[0]["entry_id"], plan);
      EXPECT_EQ(told[0]["data"]["text"], step.told);
    } else {
      EXPECT_EQ(told, json::Value::array());
    }
    EXPECT_EQ(cid.ok("take_notifications"), json::Value::array()) << "told once";
    EXPECT_EQ(cid.ok("refused_request_text", about_plan), kept);
    EXPECT_EQ(cid.queued(), 0);
  }

  cid.ok("discard_refused_request", about_plan);
  cid.restart();
  ASSERT_NO_FATAL_FAILURE(cid.sign_in("cid"));
  EXPECT_EQ(cid.ok("refused_request_text", about_plan), nullptr);
  EXPECT_EQ(cid.ok("take_notifications"), json::Value::array());
}

// A server whose clock runs two and a half days behind this computer's.
class QueuedWorkOnALateServer : public QueuedWork {
 protected:
  QueuedWorkOnALateServer() : QueuedWork(ServerProcess::Options{false, itest::faketime_environment("-60h")}) {}
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(itest::kFakeTime)) << "faketime is missing: scripts/install-deps installs it";
    QueuedWork::SetUp();
  }
};

// Changes the server refuses for a stamp past its clock are said with that
// cause, and their refusal fails no cycle: the pull goes on at every turn.
TEST_F(QueuedWorkOnALateServer, ARefusalForAStampAheadNamesTheClockAndHoldsNoPullBack) {
  Desktop ann(url_);
  ASSERT_NO_FATAL_FAILURE(ann.sign_in("ann"));
  ann.start_and_stop("Too early");
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    EXPECT_EQ(ann.worker_turn(), 0) << "no back-off";
    const records::SyncStatus status = ann.status();
    EXPECT_EQ(status.pending, 2);
    EXPECT_EQ(status.last_error, state::tr_count("sync.changes_held_clock", 2));
    EXPECT_TRUE(status.last_pull.has_value());
    EXPECT_TRUE(status.clock_note.has_value());
  }
}

}  // namespace
}  // namespace th::commands
