// The worker's schedule on a fake clock: interval, back-off, early-wake spacing, and the status after failures.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/sync_queue.hpp"
#include "sync/client.hpp"
#include "sync/tests/fake_worker_clock.hpp"
#include "sync/worker.hpp"
#include "test_support/temp_folder.hpp"

namespace th::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

using FakeClock = test::FakeWorkerClock;

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = th::test_support::make_private_folder("th_worker");
    db_path_ = folder_ / "tallyhour.db";
    handles_.sync_settings = std::make_shared<store::Guarded<state::SyncSettings>>();
    handles_.session = std::make_shared<store::Guarded<std::optional<state::OnlineSession>>>();
    handles_.sync_status = std::make_shared<store::Guarded<records::SyncStatus>>();
    handles_.wake = std::make_shared<state::SyncWake>();
    handles_.notifications = std::make_shared<store::Guarded<std::vector<records::TaskNotification>>>();
    handles_.sync_settings->lock()->api_base = "http://127.0.0.1:1/api/v1";
    *handles_.session->lock() = state::OnlineSession{"user-1", "token"};
  }
  void TearDown() override { th::test_support::remove_folder(folder_); }

  // A worker whose cycles take one second and answer the scripted outcomes
  // in turn (success once the script is used up).
  SyncWorker make_worker() {
    WorkerHooks hooks;
    hooks.run_cycle = [this](const std::string& user_id) -> Status {
      cycle_starts_.push_back(clock_.since_start());
      cycle_users_.push_back(user_id);
      if (on_cycle_) on_cycle_();
      clock_.advance(1s);
      if (outcomes_.empty()) return {};
      Status next = outcomes_.front();
      outcomes_.pop_front();
      return next;
    };
    return SyncWorker(handles_, db_path_, clock_, std::move(hooks));
  }

  void set_interval(std::uint64_t seconds) { handles_.sync_settings->lock()->interval_sec = seconds; }
  records::SyncStatus status() { return *handles_.sync_status->lock(); }

  fs::path folder_;
  fs::path db_path_;
  state::SyncWorkerHandles handles_;
  FakeClock clock_;
  std::deque<Status> outcomes_;
  std::function<void()> on_cycle_;
  std::vector<std::chrono::seconds> cycle_starts_;
  std::vector<std::string> cycle_users_;
};

Status unreachable() { return fail_message(state::tr("sync.server_unreachable")); }

TEST_F(Worker, BackoffStretchesThePeriodAfterFailuresInARow) {
  struct Case {
    const char* name;
    std::uint64_t interval;
    int failures;              // failed cycles before the one whose gap is measured
    std::chrono::seconds gap;  // from the end of the last failed cycle (or the start) to the next cycle
  } cases[] = {
      {"no failure waits the interval", 15, 0, 15s},
      {"one failure: 15 s back-off is no longer than the interval", 15, 1, 15s},
      {"two failures: 15 s wait plus 15 s back-off", 15, 2, 30s},
      {"three failures: 60 s", 15, 3, 60s},
      {"four failures: 300 s", 15, 4, 300s},
      {"five failures stay at 300 s", 15, 5, 300s},
      {"a long interval needs no extra back-off", 600, 5, 600s},
      {"interval 0 counts as one second", 0, 0, 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_ = FakeClock{};
    cycle_starts_.clear();
    set_interval(c.interval);
    for (int i = 0; i < c.failures; ++i) outcomes_.push_back(unreachable());
    SyncWorker worker = make_worker();
    for (int i = 0; i < c.failures; ++i) worker.run_turn();
    ASSERT_EQ(worker.failures(), c.failures);
    const std::chrono::seconds end_of_last = clock_.since_start();
    worker.run_turn();
    ASSERT_EQ(cycle_starts_.size(), static_cast<std::size_t>(c.failures) + 1);
    EXPECT_EQ(cycle_starts_.back() - end_of_last, c.gap);
  }
}

TEST_F(Worker, WakeDuringACycleStartsTheNextTwoSecondsAfterItsEnd) {
  set_interval(60);
  SyncWorker worker = make_worker();
  // The first early wake after start runs at once: the last cycle end lies 2 s back.
  handles_.wake->wake();
  worker.run_turn();
  // A wake right after a cycle waits out the spacing; this cycle is woken again while it runs.
  handles_.wake->wake();
  on_cycle_ = [this] { handles_.wake->wake(); };
  worker.run_turn();
  on_cycle_ = nullptr;
  worker.run_turn();
  // Cycles take one second: ends at 1 s, 4 s.
  EXPECT_EQ(cycle_starts_, (std::vector<std::chrono::seconds>{0s, 3s, 6s}));
  // A further wake cuts the spacing short.
  handles_.wake->wake();
  clock_.wakes.push_back(TimePoint{} + 7s + 500ms);
  worker.run_turn();
  EXPECT_EQ(clock_.now() - TimePoint{}, 8s + 500ms);
}

TEST_F(Worker, EarlyWakeResetsTheFailuresButAWakeDuringBackoffKeepsThem) {
  set_interval(15);
  outcomes_ = {unreachable(), unreachable(), unreachable(), unreachable()};
  SyncWorker worker = make_worker();
  worker.run_turn();
  worker.run_turn();
  ASSERT_EQ(worker.failures(), 2);
  // Woken 20 s into the next turn: inside the 15 s back-off wait that follows the interval.
  clock_.wakes.push_back(TimePoint{} + clock_.since_start() + 20s);
  worker.run_turn();
  EXPECT_EQ(worker.failures(), 3) << "the wake cut the back-off short but kept the count";
  // An early wake in the interval wait itself forgets the failures before the
  // cycle, so this failure is the first in a row again.
  handles_.wake->wake();
  worker.run_turn();
  EXPECT_EQ(worker.failures(), 1);
}

TEST_F(Worker, FailedCycleSetsTheStatusFields) {
  struct Case {
    const char* name;
    Error error;
    std::string api_base;
    bool session_after;
    bool needs_login;
    bool db_corrupt;
    std::string last_error;
  } cases[] = {
      {"server unreachable", Error::message(state::tr("sync.server_unreachable")), "http://127.0.0.1:1", true, false,
       false, state::tr("sync.server_unreachable")},
      {"need-login with a server", Error::of_kind(ErrorKind::need_login, state::tr("sync.need_login")),
       "http://127.0.0.1:1", false, true, false, state::tr("sync.need_login")},
      {"need-login without a server", Error::of_kind(ErrorKind::need_login, state::tr("sync.need_login")), "  ", false,
       false, false, state::tr("sync.need_login")},
      {"damaged store", Error::corrupt("/x/tallyhour.db", "integrity check failed"), "http://127.0.0.1:1", true, false,
       true, state::tr("sync.db_corrupt")},
      {"damage code", Error::from_sqlite(SQLITE_NOTADB, "file is not a database"), "http://127.0.0.1:1", true, false,
       true, state::tr("sync.db_corrupt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *handles_.sync_status->lock() = records::SyncStatus{};
    *handles_.session->lock() = state::OnlineSession{"user-1", "token"};
    handles_.sync_settings->lock()->api_base = c.api_base;
    handles_.sync_status->lock()->syncing = true;
    outcomes_ = {fail(c.error)};
    SyncWorker worker = make_worker();
    worker.run_turn();
    records::SyncStatus after = status();
    EXPECT_FALSE(after.online);
    EXPECT_FALSE(after.syncing);
    EXPECT_EQ(after.needs_login, c.needs_login);
    EXPECT_EQ(after.db_corrupt, c.db_corrupt);
    EXPECT_EQ(after.last_error, c.last_error);
    EXPECT_EQ(handles_.session->lock()->has_value(), c.session_after);
    EXPECT_EQ(worker.failures(), 1);
  }
}

// The server's word of how long to wait is not what the person is told:
// the worker's own back-off decides when sync goes on, and the status says
// that, counting down as the page reads it again.
TEST_F(Worker, AWriteRateRefusalSaysWhenTheWorkerGoesOnCountingDown) {
  set_interval(15);
  const Status refused = fail(http_failure_error(
      status_failure(429, R"({"error":{"code":"account_write_rate","message":"too many","retry_after":13}})")));
  outcomes_ = {refused, refused};
  SyncWorker worker = make_worker();
  const auto says = [](std::int64_t seconds) {
    return state::tr_args("sync.account_write_rate", {{"seconds", std::to_string(seconds)}});
  };
  worker.run_turn();
  EXPECT_EQ(status().last_error, says(15)) << "the interval, not the server's 13 s";
  worker.run_turn();
  EXPECT_EQ(status().last_error, says(30)) << "the second failure backs off 30 s";

  // Read again as the seconds pass, it counts down to the worker's next cycle.
  const records::SyncStatus failed = status();
  ASSERT_TRUE(failed.resumes_at);
  struct Case {
    std::chrono::milliseconds before;
    std::int64_t seconds;
  } cases[] = {{30s, 30}, {18s, 18}, {17'500ms, 18}, {1s, 1}, {-5s, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.count());
    EXPECT_EQ(status_as_read(failed, *failed.resumes_at - c.before).last_error, says(c.seconds));
  }
  // Another failure is said as it was made.
  outcomes_ = {unreachable()};
  worker.run_turn();
  EXPECT_EQ(status_as_read(status(), *failed.resumes_at + 1h).last_error, state::tr("sync.server_unreachable"));
}

TEST_F(Worker, ThrowingCycleIsAFailureAndTheNextCycleRuns) {
  set_interval(15);
  bool thrown = false;
  // The first cycle throws halfway, with the status marked as syncing and its lock held.
  on_cycle_ = [&] {
    if (thrown) return;
    thrown = true;
    auto status = handles_.sync_status->lock();
    status->syncing = true;
    status->online = true;
    throw std::runtime_error("disk went away");
  };
  SyncWorker worker = make_worker();
  EXPECT_NO_THROW(worker.run_turn());
  records::SyncStatus after = status();
  EXPECT_FALSE(after.online);
  EXPECT_FALSE(after.syncing);
  EXPECT_EQ(after.last_error, state::tr_args("sync.cycle_failed", {{"err", state::tr("error.unexpected")}}))
      << "what the throw said is for the log";
  EXPECT_EQ(worker.failures(), 1);

  const std::chrono::seconds end_of_failed = clock_.since_start();
  worker.run_turn();
  ASSERT_EQ(cycle_starts_.size(), 2u);
  EXPECT_EQ(cycle_starts_.back() - end_of_failed, 15s);
  EXPECT_EQ(worker.failures(), 0);
}

TEST_F(Worker, DamagedStoreStopsCyclesForTheRestOfTheRun) {
  set_interval(5);
  outcomes_ = {fail(Error::corrupt("/x/tallyhour.db", "integrity check failed"))};
  SyncWorker worker = make_worker();
  worker.run_turn();
  worker.run_turn();
  worker.run_turn();
  EXPECT_EQ(cycle_starts_.size(), 1u);
  EXPECT_TRUE(status().db_corrupt);
}

TEST_F(Worker, TurnWithoutSessionCountsTheLatestUsersQueue) {
  {
    auto db = store::open_database(db_path_);
    ASSERT_TRUE(db) << db.error().text();
    db->set_sync_queuing(store::SyncQueuing::on);
    records::LocalUser user;
    user.id = "user-1";
    user.login = "ann";
    ASSERT_TRUE(store::upsert_local_user(*db, user));
    ASSERT_TRUE(store::touch_last_login(*db, "user-1"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store::enqueue_sync_op(*db, "user-1", "tag", "create", "{}"));
  }
  handles_.session->lock()->reset();
  handles_.sync_status->lock()->online = true;
  set_interval(5);
  SyncWorker worker = make_worker();
  worker.run_turn();
  records::SyncStatus after = status();
  EXPECT_TRUE(cycle_starts_.empty());
  EXPECT_FALSE(after.online);
  EXPECT_EQ(after.pending, 3);
  EXPECT_TRUE(after.needs_login);

  handles_.sync_settings->lock()->api_base.clear();
  worker.run_turn();
  EXPECT_FALSE(status().needs_login);
}

TEST_F(Worker, TurnWithoutSessionOrUsersLeavesPendingAlone) {
  handles_.session->lock()->reset();
  handles_.sync_status->lock()->pending = 7;
  SyncWorker worker = make_worker();
  worker.run_turn();
  EXPECT_EQ(status().pending, 7);
  EXPECT_TRUE(status().needs_login);
  EXPECT_TRUE(cycle_starts_.empty());
}

// A turn reads the session once. One set after that read (a sign-in, a
// restore) is the next turn's: its setter wakes the worker, so that turn's
// cycle starts without waiting out the interval.
TEST_F(Worker, ASessionSetAfterATurnWithoutOneIsCycledAtTheWake) {
  handles_.session->lock()->reset();
  set_interval(30);
  SyncWorker worker = make_worker();
  worker.run_turn();
  EXPECT_TRUE(cycle_starts_.empty());
  EXPECT_TRUE(status().needs_login);
  *handles_.session->lock() = state::OnlineSession{"user-1", "token"};
  handles_.wake->wake();
  worker.run_turn();
  EXPECT_EQ(cycle_starts_, std::vector<std::chrono::seconds>{30s});
  EXPECT_EQ(cycle_users_, std::vector<std::string>{"user-1"});
}

TEST_F(Worker, CycleRunsForTheSessionsUser) {
  *handles_.session->lock() = state::OnlineSession{"server-user-9", "token"};
  SyncWorker worker = make_worker();
  worker.run_turn();
  EXPECT_EQ(cycle_users_, std::vector<std::string>{"server-user-9"});
}

// A restore holds the pause across its copy: a turn that comes due meanwhile
// waits and runs its cycle only once the pause is over.
TEST_F(Worker, TurnWaitsWhileARestoreHoldsThePause) {
  SyncWorker worker = make_worker();
  std::atomic<bool> turned = false;
  std::atomic<bool> restoring = true;
  std::atomic<bool> cycled_while_restoring = false;
  on_cycle_ = [&] { cycled_while_restoring = cycled_while_restoring || restoring; };
  // The turn's interval wait is the last step before the pause.
  std::latch past_the_wait{1};
  std::atomic_flag counted;
  clock_.after_wait = [&] {
    if (!counted.test_and_set()) past_the_wait.count_down();
  };
  std::unique_lock<std::mutex> paused = handles_.pause->hold();
  std::thread turn([&] {
    worker.run_turn();
    turned = true;
  });
  past_the_wait.wait();
  EXPECT_FALSE(turned);
  restoring = false;
  paused.unlock();
  turn.join();
  EXPECT_TRUE(turned);
  EXPECT_FALSE(cycled_while_restoring);
  EXPECT_EQ(cycle_starts_.size(), 1u);
}

}  // namespace
}  // namespace th::sync
