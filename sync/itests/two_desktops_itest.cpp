// Two desktops, the real server and a fault-injecting proxy on 127.0.0.1: every scenario ends with the same rows everywhere.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/references.hpp"
#include "store/sql.hpp"
#include "store/sync_bookkeeping.hpp"
#include "store/sync_queue.hpp"
#include "sync/itests/desktop.hpp"
#include "sync/itests/fault_proxy.hpp"
#include "sync/tests/fake_worker_clock.hpp"
#include "test_support/team_client.hpp"

namespace th::sync::itest {
namespace {

using namespace std::chrono_literals;
using test_support::Account;
using test_support::ServerProcess;

// Ann owns the team workspace, Bob is a member; both work in it.
class TwoDesktops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.banner();
    proxy_ = std::make_unique<FaultProxy>(server_.port());
    ann_ = std::make_unique<Desktop>("ann", proxy_->api_base());
    bob_ = std::make_unique<Desktop>("bob", proxy_->api_base());
    ann_->sign_in();
    bob_->sign_in();
    team_ = test_support::create_team(server_, account(*ann_), "Team");
    ASSERT_FALSE(team_.empty());
    test_support::join_team(server_, account(*ann_), account(*bob_), team_, "member");
    ann_->set_active(team_);
    bob_->set_active(team_);
    proxy_->clear_log();
  }

  static Account account(Desktop& desktop) { return Account{desktop.token(), desktop.user_id(), ""}; }

  std::vector<std::string> server_entries() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(server_.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 10000);
    std::vector<std::string> rows = Desktop::entry_rows(db, team_);
    sqlite3_close(db);
    return rows;
  }
  std::string server_value(const std::string& sql) { return test_support::DatabaseFile(server_.database()).value(sql); }

  static void expect_cycle(Desktop& desktop) {
    Status done = desktop.cycle();
    ASSERT_TRUE(done) << desktop.login() << ": " << done.error().text();
  }
  // Ann, Bob, Ann: after that each side has seen the other's last push.
  void converge() {
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  }
  // The same rows on both desktops and the server, exactly the ids expected.
  void expect_same_rows(std::vector<std::string> ids) {
    std::vector<std::string> on_server = server_entries();
    EXPECT_EQ(ann_->entries(team_), on_server);
    EXPECT_EQ(bob_->entries(team_), on_server);
    std::vector<std::string> server_ids;
    for (const std::string& row : on_server) server_ids.push_back(row.substr(0, row.find('|')));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(server_ids, ids);
    EXPECT_EQ(ann_->queued(), 0);
    EXPECT_EQ(bob_->queued(), 0);
  }

  // The fields every successful cycle leaves.
  static void expect_success_status(const records::SyncStatus& status, std::int64_t applied, std::int64_t rejected) {
    EXPECT_TRUE(status.online);
    EXPECT_FALSE(status.syncing);
    EXPECT_FALSE(status.needs_login);
    EXPECT_FALSE(status.db_corrupt);
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(status.last_applied, applied);
    EXPECT_EQ(status.last_rejected, rejected);
    EXPECT_EQ(status.progress_done, applied + rejected);
    EXPECT_EQ(status.progress_total, applied + rejected);
    EXPECT_TRUE(status.last_push.has_value());
    EXPECT_TRUE(status.last_pull.has_value());
    EXPECT_TRUE(status.workspaces_removed.empty());
  }
  // The fields a failed cycle leaves, with the worker's text.
  static void expect_failed_status(const records::SyncStatus& status, const std::string& error) {
    EXPECT_FALSE(status.online);
    EXPECT_FALSE(status.syncing);
    EXPECT_EQ(status.last_error, error);
  }

  // Failed cycles through the worker record their text as it does.
  static void run_worker_turn(Desktop& desktop, test::FakeWorkerClock& clock) {
    SyncWorker worker = desktop.worker(clock);
    desktop.handles().wake->wake();
    worker.run_turn();
  }

  ServerProcess server_;
  std::unique_ptr<FaultProxy> proxy_;
  std::unique_ptr<Desktop> ann_;
  std::unique_ptr<Desktop> bob_;
  std::string team_;
};

TEST_F(TwoDesktops, EntriesMadeOfflineOnBothSidesMeet) {
  ann_->add_entry("ann-1", team_, "Design");
  ann_->add_entry("ann-2", team_, "Review");
  ann_->add_entry("ann-3", team_, "Write");
  bob_->add_entry("bob-1", team_, "Build");
  bob_->add_entry("bob-2", team_, "Test");

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  records::SyncStatus first = ann_->status();
  expect_success_status(first, 3, 0);
  EXPECT_EQ(first.pending, 0);
  EXPECT_EQ(first.cycles, 1);
  EXPECT_EQ(first.workspaces_rev, 1) << "the cache went from nothing to the server's list";

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_success_status(bob_->status(), 2, 0);
  EXPECT_EQ(bob_->status().pull_merged, 3);

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  records::SyncStatus second = ann_->status();
  expect_success_status(second, 0, 0);
  EXPECT_EQ(second.pull_merged, 2);
  EXPECT_EQ(second.cycles, 2);
  EXPECT_EQ(second.workspaces_rev, 1) << "the same workspaces as before";
  expect_same_rows({"ann-1", "ann-2", "ann-3", "bob-1", "bob-2"});
}

// A pusher's own rows are not fetched back; a teammate's write in between
// its requests is, with the pusher's rows around it.
TEST_F(TwoDesktops, APushersOwnRowsAreNotFetchedBack) {
  ASSERT_NO_FATAL_FAILURE(converge());
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back(ann_->add_entry("ann-" + std::to_string(i), team_, "Work"));
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  const std::string counter = server_value("SELECT value FROM server_meta WHERE key = 'revision'");
  EXPECT_EQ(proxy_->count("POST", "/api/v1/sync/push"), 3);
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull"), 1);
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull?since_revision=" + counter), 1) << "asked from past its own rows";

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  EXPECT_EQ(bob_->status().pull_merged, 250);

  ids.push_back(bob_->add_entry("bob-1", team_, "Review"));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  ids.push_back(ann_->add_entry("ann-late", team_, "Write"));
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull?since_revision=" + counter), 1) << "Bob's row came between";
  EXPECT_EQ(ann_->status().pull_merged, 1);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_same_rows(ids);
}

TEST_F(TwoDesktops, EditOnEachSideLastWriteWins) {
  bob_->add_entry("shared", team_, "Plan");
  ASSERT_NO_FATAL_FAILURE(converge());
  // Bob's edit is older: Ann, the owner, changes the same entry later.
  bob_->edit_entry("shared", "from bob");
  ann_->edit_entry("shared", "from ann");

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  expect_success_status(ann_->status(), 1, 0);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  // The server refused Bob's copy as stale and answered with its own, which
  // Bob took at once; the row left his queue, and the loss is told.
  const records::SyncStatus lost = bob_->status();
  EXPECT_TRUE(lost.online);
  EXPECT_EQ(lost.last_error, state::tr_count("sync.changes_refused", 1));
  EXPECT_EQ(lost.last_applied, 0);
  EXPECT_EQ(lost.last_rejected, 1);
  EXPECT_EQ(lost.pending, 0);
  EXPECT_EQ(lost.pull_merged, 0) << "the server's copy came with the refusal";
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));

  expect_same_rows({"shared"});
  for (const std::string& row : server_entries()) {
    EXPECT_NE(row.find("|from ann|"), std::string::npos) << row;
    EXPECT_EQ(row.find("from bob"), std::string::npos) << row;
  }
}

// A project whose client the server does not have is refused with a code the
// desktop acts on: it sends the client again, and the project follows.
TEST_F(TwoDesktops, AProjectWhoseClientTheServerLacksBringsTheClientAlong) {
  store::Connection& db = ann_->db();
  auto client = store::create_client_record(db, ann_->user_id(), "Acme", std::nullopt);
  ASSERT_TRUE(client);
  // As if the client had gone out before: marked sent, no longer queued.
  ASSERT_TRUE(store::execute(db, "UPDATE clients SET is_synced = 1 WHERE id = ?1", client->id));
  ASSERT_TRUE(store::execute(db, "DELETE FROM sync_queue"));
  auto project = store::create_project_record(db, ann_->user_id(), "Launch", std::nullopt, client->id, std::nullopt,
                                              false, std::nullopt, std::nullopt);
  ASSERT_TRUE(project);

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(ann_->status().last_rejected, 1);
  EXPECT_EQ(server_value("SELECT COUNT(*) FROM projects WHERE id = '" + project->id + "'"), "0")
      << "nothing is kept of the refused project";
  EXPECT_EQ(store::query_one_integer(db, "SELECT is_synced FROM clients WHERE id = '" + client->id + "'").value(), 0)
      << "the client is to be sent again";

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(server_value("SELECT name FROM clients WHERE id = '" + client->id + "'"), "Acme");
  EXPECT_EQ(server_value("SELECT client_id FROM projects WHERE id = '" + project->id + "'"), client->id);
  EXPECT_EQ(ann_->queued(), 0);
}

TEST_F(TwoDesktops, AProjectEditNamingAClientTheServerLacksIsKeptAndSentWithTheClient) {
  store::Connection& db = ann_->db();
  auto project = store::create_project_record(db, ann_->user_id(), "Launch", std::nullopt, std::nullopt, std::nullopt,
                                              false, std::nullopt, std::nullopt);
  ASSERT_TRUE(project);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  ASSERT_EQ(server_value("SELECT COUNT(*) FROM projects WHERE id = '" + project->id + "'"), "1");

  auto client = store::create_client_record(db, ann_->user_id(), "Acme", std::nullopt);
  ASSERT_TRUE(client);
  // As if the client had gone out before: marked sent, no longer queued.
  ASSERT_TRUE(store::execute(db, "UPDATE clients SET is_synced = 1 WHERE id = ?1", client->id));
  ASSERT_TRUE(store::execute(db, "DELETE FROM sync_queue"));
  records::Project edited = *project;
  edited.client_ref_id = client->id;
  ASSERT_TRUE(store::update_project_record(db, ann_->user_id(), edited));

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(store::query_one_integer(db, "SELECT COUNT(*) FROM projects WHERE id = '" + project->id +
                                             "' AND client_id = '" + client->id + "'")
                .value(),
            1)
      << "the user's edit is not replaced by the server's older copy";
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(server_value("SELECT client_id FROM projects WHERE id = '" + project->id + "'"), client->id);
  EXPECT_EQ(ann_->queued(), 0);
}

TEST_F(TwoDesktops, DeleteArrivesAsADelete) {
  ann_->add_entry("doomed", team_, "Old work");
  ann_->add_entry("kept", team_, "New work");
  ASSERT_NO_FATAL_FAILURE(converge());
  ann_->delete_entry("doomed");
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  expect_success_status(ann_->status(), 1, 0);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_success_status(bob_->status(), 0, 0);
  EXPECT_EQ(bob_->status().pull_merged, 1);
  expect_same_rows({"doomed", "kept"});
  std::vector<std::string> rows = bob_->entries(team_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("|deleted|"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("|live|"), std::string::npos) << rows[1];
  EXPECT_EQ(server_value("SELECT task FROM time_entries WHERE id = 'doomed'"), "Old work") << "kept its fields";
}

TEST_F(TwoDesktops, ServerDownBacksOffThenConverges) {
  ann_->add_entry("patient", team_, "Wait");
  test::FakeWorkerClock clock;
  std::vector<std::chrono::seconds> starts;
  WorkerHooks hooks = program_hooks(ann_->handles(), ann_->context());
  auto cycle = hooks.run_cycle;
  hooks.run_cycle = [&](const std::string& user_id) {
    starts.push_back(clock.since_start());
    return cycle(user_id);
  };
  SyncWorker worker(ann_->handles(), ann_->db_path(), clock, hooks);

  proxy_->set_down(true);
  for (int i = 0; i < 4; ++i) worker.run_turn();
  // Interval 15 s: the period grows to 15, 30 and 60 s after one, two and three failures.
  EXPECT_EQ(starts, (std::vector<std::chrono::seconds>{15s, 30s, 60s, 120s}));
  EXPECT_EQ(worker.failures(), 4);
  records::SyncStatus down = ann_->status();
  expect_failed_status(down, state::tr("sync.server_unreachable"));
  EXPECT_EQ(down.cycles, 4);
  EXPECT_EQ(ann_->queued(), 1);

  proxy_->set_down(false);
  worker.run_turn();
  EXPECT_EQ(starts.back(), 420s) << "300 s after four failures";
  EXPECT_EQ(worker.failures(), 0);
  expect_success_status(ann_->status(), 1, 0);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_same_rows({"patient"});
}

TEST_F(TwoDesktops, ExpiredTokenIsRenewedOnce) {
  ann_->add_entry("renewed", team_, "Work");
  const std::string old_token = ann_->token();
  proxy_->add_rule(FaultRule{"POST", "/api/v1/sync/push", old_token, 0, 1, Fault::answer_status, 401});
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  expect_success_status(ann_->status(), 1, 0);
  EXPECT_EQ(proxy_->count("POST", "/api/v1/auth/refresh"), 1);
  EXPECT_EQ(proxy_->count("POST", "/api/v1/sync/push"), 2);
  EXPECT_EQ(proxy_->count("POST", "/api/v1/auth/login"), 0);
  EXPECT_NE(ann_->token(), old_token);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_same_rows({"renewed"});
}

// A server in trouble while the session is renewed is no sign-in request:
// the desktop keeps its session, shows the server's trouble, and syncs once
// the server is back.
TEST_F(TwoDesktops, ARenewalMetWithAServerErrorKeepsTheSession) {
  struct Case {
    int status;
    const char* text_key;
  } cases[] = {{500, "sync.server_error"}, {503, "sync.server_unavailable"}, {507, "sync.server_disk_full"}};
  int entry = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ann_->add_entry("kept-" + std::to_string(++entry), team_, "Work");
    const std::string token = ann_->token();
    proxy_->add_rule(FaultRule{"POST", "/api/v1/sync/push", token, 0, 1, Fault::answer_status, 401});
    proxy_->add_rule(FaultRule{"POST", "/api/v1/auth/refresh", "", 0, 1, Fault::answer_status, c.status});
    test::FakeWorkerClock clock;
    run_worker_turn(*ann_, clock);
    records::SyncStatus after = ann_->status();
    expect_failed_status(after, state::tr(c.text_key));
    EXPECT_FALSE(after.needs_login);
    EXPECT_TRUE(ann_->has_session());
    EXPECT_EQ(ann_->token(), token);
    EXPECT_EQ(proxy_->count("POST", "/api/v1/auth/login"), 0);
    // The server is back: the same session syncs.
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
    EXPECT_EQ(ann_->queued(), 0);
  }
}

TEST_F(TwoDesktops, RevokedSessionEndsInNeedsLogin) {
  ann_->add_entry("waiting", team_, "Work");
  // Elsewhere Ann changes her server password and signs out everywhere.
  auto login = server_.call("POST", "/api/v1/auth/login",
                            json::write(json::Value{{"login", "ann"}, {"password", std::string(kPassword)}}));
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = login.json["access_token"];
  ASSERT_EQ(server_
                .call("POST", "/api/v1/auth/password",
                      json::write(
                          json::Value{{"current_password", std::string(kPassword)}, {"password", "another-password"}}),
                      token)
                .status,
            200);
  ASSERT_EQ(server_.call("POST", "/api/v1/auth/logout", "", token).status, 200);

  test::FakeWorkerClock clock;
  run_worker_turn(*ann_, clock);
  records::SyncStatus after = ann_->status();
  expect_failed_status(after, state::tr("sync.need_login"));
  EXPECT_TRUE(after.needs_login);
  EXPECT_FALSE(ann_->has_session());
  // Later turns only count the queue until Ann signs in again.
  run_worker_turn(*ann_, clock);
  EXPECT_EQ(ann_->status().cycles, 1);
  EXPECT_EQ(ann_->status().pending, 1);
  EXPECT_TRUE(ann_->status().needs_login);
  EXPECT_EQ(ann_->queued(), 1);
  EXPECT_EQ(server_entries(), std::vector<std::string>{});
}

TEST_F(TwoDesktops, ServerErrorOnTheSecondPushBatch) {
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(ann_->add_entry("bulk-" + std::to_string(1000 + i), team_, "Bulk"));
  // The second batch starts with the 101st entry.
  proxy_->add_rule_for_body(FaultRule{"POST", "/api/v1/sync/push", "", 0, 1, Fault::answer_status, 500}, "bulk-1100");
  test::FakeWorkerClock clock;
  run_worker_turn(*ann_, clock);
  records::SyncStatus failed = ann_->status();
  expect_failed_status(failed, state::tr("sync.server_error"));
  EXPECT_EQ(failed.progress_done, 100);
  EXPECT_EQ(failed.pending, 50);
  EXPECT_EQ(failed.progress_total, 150);
  EXPECT_EQ(server_entries().size(), 100u);

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  expect_success_status(ann_->status(), 50, 0);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  EXPECT_EQ(bob_->status().pull_merged, 150);
  expect_same_rows(ids);
}

TEST_F(TwoDesktops, TruncatedPullPageIsFetchedAgain) {
  ann_->add_entry("one", team_, "A");
  ann_->add_entry("two", team_, "B");
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  proxy_->add_rule(FaultRule{"GET", "/api/v1/sync/pull", bob_->token(), 0, 1, Fault::truncate_reply, 0});
  test::FakeWorkerClock clock;
  run_worker_turn(*bob_, clock);
  records::SyncStatus failed = bob_->status();
  EXPECT_FALSE(failed.online);
  ASSERT_TRUE(failed.last_error.has_value());
  EXPECT_EQ(*failed.last_error, state::tr("error.unexpected")) << "the reader's words go to the log";
  EXPECT_EQ(store::load_last_revision(bob_->db(), bob_->user_id(), team_).value(), std::nullopt)
      << "the cursor moves only after a whole pull";
  EXPECT_EQ(bob_->entries(team_).size(), 0u);

  ASSERT_NO_FATAL_FAILURE(converge());
  EXPECT_EQ(bob_->status().pull_merged, 2) << "the whole page, once";
  expect_same_rows({"one", "two"});
}

// Three pages of entries; the second goes wrong while the pages are fetched
// ahead of the merge. Nothing after a failed page is merged, and the next
// pull starts again from the cursor stored before.
TEST_F(TwoDesktops, ASecondPullPageThatGoesWrongEndsThePullAfterTheFirst) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1100; ++i) ids.push_back(ann_->add_entry("paged-" + std::to_string(1000 + i), team_, "Paged"));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  struct Case {
    const char* name;
    Fault fault;
    int status;
    std::string error;  // the start of the failed turn's text; empty when the pull succeeds
    // A page whose start came names the next page, which may be asked before
    // the pull stops (and is then dropped): whether it is, the threads decide.
    int least_pulls;
    int most_pulls;
  } cases[] = {
      {"the server's error", Fault::answer_status, 500, state::tr("sync.server_error"), 2, 2},
      {"an answer that breaks off, its words to the log", Fault::truncate_reply, 0, state::tr("error.unexpected"), 2,
       3},
      {"a stale token is renewed from the fetching thread and the page asked again", Fault::answer_status, 401, "", 4,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* sql : {"DELETE FROM time_entry_tags", "DELETE FROM time_entries", "DELETE FROM sync_revisions"}) {
      ASSERT_TRUE(store::execute(bob_->db(), sql));
    }
    proxy_->clear_log();
    proxy_->add_rule(FaultRule{"GET", "/api/v1/sync/pull", bob_->token(), 1, 1, c.fault, c.status});
    test::FakeWorkerClock clock;
    run_worker_turn(*bob_, clock);
    const int pulls = proxy_->count("GET", "/api/v1/sync/pull");
    EXPECT_GE(pulls, c.least_pulls);
    EXPECT_LE(pulls, c.most_pulls);
    if (c.error.empty()) {
      EXPECT_EQ(bob_->status().last_error, std::nullopt);
      EXPECT_EQ(proxy_->count("POST", "/api/v1/auth/refresh"), 1);
      EXPECT_EQ(bob_->status().pull_merged, 1100);
      expect_same_rows(ids);
      continue;
    }
    ASSERT_TRUE(bob_->status().last_error.has_value());
    EXPECT_TRUE(bob_->status().last_error->starts_with(c.error)) << *bob_->status().last_error;
    EXPECT_EQ(bob_->entries(team_).size(), 500u) << "the first page only";
    EXPECT_EQ(store::load_last_revision(bob_->db(), bob_->user_id(), team_).value(), std::nullopt);

    ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
    EXPECT_EQ(bob_->status().pull_merged, 600) << "the first page again, its rows already there";
    expect_same_rows(ids);
  }
}

TEST_F(TwoDesktops, ReplyLostAfterTheServerAppliedThePush) {
  ann_->add_entry("once-1", team_, "A");
  ann_->add_entry("once-2", team_, "B");
  proxy_->add_rule(FaultRule{"POST", "/api/v1/sync/push", "", 0, 1, Fault::drop_reply, 0});
  test::FakeWorkerClock clock;
  run_worker_turn(*ann_, clock);
  expect_failed_status(ann_->status(), state::tr("sync.server_unreachable"));
  EXPECT_EQ(ann_->queued(), 2) << "no answer: the rows stay queued";
  ASSERT_EQ(server_entries().size(), 2u) << "but the server applied them";
  const std::string revisions = server_value("SELECT group_concat(revision) FROM time_entries");

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  // Sent again with the same ids and stamps: stale on the server, nothing written twice.
  expect_success_status(ann_->status(), 0, 2);
  EXPECT_EQ(server_value("SELECT group_concat(revision) FROM time_entries"), revisions);
  EXPECT_EQ(server_value("SELECT COUNT(*) FROM time_entries"), "2");
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_same_rows({"once-1", "once-2"});
}

TEST_F(TwoDesktops, ObserversEntryIsRefusedKeptAndNotRetriedForever) {
  auto demoted = server_.call("PATCH", "/api/v1/workspaces/" + team_ + "/members/" + bob_->user_id(),
                              json::write(json::Value{{"role", "observer"}}), ann_->token());
  ASSERT_EQ(demoted.status, 200) << demoted.body;
  ann_->add_entry("owners", team_, "Allowed");
  bob_->add_entry("observers", team_, "Refused");

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  records::SyncStatus refused = bob_->status();
  EXPECT_TRUE(refused.online);
  EXPECT_EQ(refused.last_error, std::nullopt);
  EXPECT_EQ(refused.last_applied, 0);
  EXPECT_EQ(refused.last_rejected, 1);
  EXPECT_EQ(refused.pending, 1) << "kept in the queue, listed with its reason";
  auto view = store::load_queue_view(bob_->db(), bob_->user_id(), 10);
  ASSERT_EQ(view->size(), 1u);
  ASSERT_TRUE((*view)[0].last_error.has_value());
  EXPECT_TRUE((*view)[0].last_error->starts_with("forbidden")) << *(*view)[0].last_error;

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(bob_->status().last_rejected, 0) << "not sent again";
  int sends = 0;
  for (const std::string& body : proxy_->bodies("POST /api/v1/sync/push")) {
    if (body.find("\"observers\"") != std::string::npos) ++sends;
  }
  EXPECT_EQ(sends, 1);

  // Still Bob's to see; nowhere else.
  std::vector<std::string> bobs = bob_->entries(team_);
  ASSERT_EQ(bobs.size(), 2u);
  EXPECT_TRUE(bobs[0].starts_with("observers|Refused|")) << bobs[0];
  std::vector<std::string> on_server = server_entries();
  EXPECT_EQ(ann_->entries(team_), on_server);
  ASSERT_EQ(on_server.size(), 1u);
  EXPECT_EQ(bobs[1], on_server[0]);
}


// Work a person made and the server never got outlives the team leaving
// their device, whoever made it leave: it moves to their personal workspace
// and goes to the server from there. Other people's rows and rows the server
// already has go with the team.
TEST_F(TwoDesktops, OwnUnsentWorkOutlivesTheTeamLeavingTheDevice) {
  Desktop ann_elsewhere("ann", proxy_->api_base());  // Ann's second device
  ann_elsewhere.sign_in();
  struct Case {
    const char* name;
    Desktop* device;
    std::string method;
    std::string path;  // after "/api/v1/workspaces/" + the team's id
    bool removal;      // said as "you were removed", not as a deleted team
  } cases[] = {
      {"the member is removed", bob_.get(), "DELETE", "/members/" + bob_->user_id(), true},
      {"the team is deleted", bob_.get(), "DELETE", "", false},
      {"the owner deletes it on another device", &ann_elsewhere, "DELETE", "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n);
    const std::string name = "Crew " + tag;
    Desktop& device = *c.device;
    const std::string team = test_support::create_team(server_, account(*ann_), name);
    ASSERT_FALSE(team.empty());
    if (&device == bob_.get()) test_support::join_team(server_, account(*ann_), account(*bob_), team, "member");
    const std::string stamp = records::current_timestamp();
    for (const auto& [type, id, label] :
         {std::tuple{"project", "site-" + tag, "Website"}, std::tuple{"tag", "urgent-" + tag, "Urgent"}}) {
      ASSERT_EQ(
          test_support::push_one(
              server_, account(*ann_),
              test_support::operation("1", type, "create", test_support::reference_payload(id, team, label, stamp))),
          "applied");
    }
    ann_->add_entry("anns-" + tag, team, "Ann's work");
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
    device.set_active(team);
    device.add_entry("sent-" + tag, team, "Sent before " + tag);
    ASSERT_NO_FATAL_FAILURE(expect_cycle(device));
    const std::string personal = store::load_personal_workspace_id(device.db(), device.user_id()).value().value();
    ASSERT_EQ(device.entries(team).size(), 2u) << "Ann's entry and the one sent";

    // Offline: three new entries, one of them on the team's project and tag, and an edit of the sent one.
    device.add_entry("new-a-" + tag, team, "Kept A " + tag);
    device.add_entry("new-b-" + tag, team, "Kept B " + tag);
    device.add_entry("new-c-" + tag, team, "On the project " + tag);
    ASSERT_TRUE(store::execute(device.db(), "UPDATE time_entries SET project_id = ?1 WHERE id = ?2", "site-" + tag,
                               "new-c-" + tag));
    ASSERT_TRUE(store::execute(device.db(), "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)",
                               "new-c-" + tag, "urgent-" + tag));
    device.edit_entry("sent-" + tag, "edited offline");

    const auto event = server_.call(c.method, "/api/v1/workspaces/" + team + c.path, "", ann_->token());
    ASSERT_EQ(event.status / 100, 2) << event.body;
    ASSERT_NO_FATAL_FAILURE(expect_cycle(device));

    records::SyncStatus status = device.status();
    EXPECT_EQ(status.workspaces_removed, std::vector<std::string>{name});
    EXPECT_EQ(status.workspaces_removed_from, c.removal ? std::vector<std::string>{name} : std::vector<std::string>{});
    EXPECT_EQ(status.workspaces_kept, json::Value::array({json::Value{{"entries", 4}, {"workspace", name}}}));
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(device.queued(), 0) << "the kept entries went to the server in the same cycle";
    EXPECT_TRUE(device.entries(team).empty()) << "nothing of the team is left";

    // The same four on the device and the server, in the personal workspace.
    const std::string kept_sql =
        "SELECT e.task || '|' || COALESCE(e.description, '') || '|' || COALESCE(p.name, '') || '|' || "
        "COALESCE((SELECT group_concat(t.name) FROM time_entry_tags l JOIN tags t ON t.id = l.tag_id AND "
        "t.workspace_id = e.workspace_id WHERE l.time_entry_id = e.id), '') FROM time_entries e LEFT JOIN projects p "
        "ON p.id = e.project_id AND p.workspace_id = e.workspace_id WHERE e.workspace_id = '" +
        personal + "' AND e.deleted_at IS NULL AND e.task LIKE '% " + tag + "' ORDER BY e.task";
    const std::vector<std::string> expected = {"Kept A " + tag + "|||", "Kept B " + tag + "|||",
                                               "On the project " + tag + "||Website|Urgent",
                                               "Sent before " + tag + "|edited offline||"};
    EXPECT_EQ(test_support::DatabaseFile(device.db_path()).column(kept_sql), expected);
    EXPECT_EQ(test_support::DatabaseFile(server_.database()).column(kept_sql), expected);
    // The team's own rows on the server are as they were: the edit did not reach them.
    EXPECT_EQ(server_value("SELECT COALESCE(description, '') FROM time_entries WHERE id = 'sent-" + tag + "'"), "");
    EXPECT_EQ(server_value("SELECT workspace_id FROM projects WHERE id = 'site-" + tag + "'"), team);
    ASSERT_NO_FATAL_FAILURE(expect_cycle(device));
    EXPECT_EQ(device.status().workspaces_kept, status.workspaces_kept) << "kept with the revision that told it";
    EXPECT_EQ(device.status().workspaces_rev, status.workspaces_rev);
  }
}


// A server put back from a copy of its files has forgotten what was pushed
// after the copy, and hands the same change numbers out again. Both
// desktops notice, send what is theirs again and pull from the start; a
// plain restart is not taken for that.
TEST_F(TwoDesktops, AServerPutBackFromACopyIsRefilledByTheDesktops) {
  ann_->add_entry("before", team_, "Before the copy");
  ASSERT_NO_FATAL_FAILURE(converge());
  const auto restart = [&] {
    server_.stop();
    ASSERT_TRUE(server_.start()) << server_.banner();
    proxy_->set_upstream(server_.port());
  };
  ASSERT_NO_FATAL_FAILURE(restart());
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(converge());
  EXPECT_EQ(proxy_->count("POST", "/api/v1/sync/push"), 0) << "a restart changes nothing";
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull?since_revision=0"), 0);

  // The copy, taken with the server stopped as a backup would be.
  server_.stop();
  const fs::path copy = th::test_support::make_private_folder("th_server_copy");
  for (const auto& file : fs::directory_iterator(server_.data_folder())) {
    if (file.path().filename().string().find(".db") != std::string::npos) {
      fs::copy_file(file.path(), copy / file.path().filename());
    }
  }
  ASSERT_TRUE(server_.start()) << server_.banner();
  proxy_->set_upstream(server_.port());

  std::vector<std::string> ids = {"before"};
  for (int i = 1; i <= 5; ++i) ids.push_back(ann_->add_entry("ann-" + std::to_string(i), team_, "After the copy"));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(server_entries().size(), 6u);

  // The copy goes back in place of the files.
  server_.stop();
  for (const auto& file : fs::directory_iterator(server_.data_folder())) {
    if (file.path().filename().string().find(".db") != std::string::npos) fs::remove(file.path());
  }
  for (const auto& file : fs::directory_iterator(copy)) {
    fs::copy_file(file.path(), server_.data_folder() / file.path().filename());
  }
  th::test_support::remove_folder(copy);
  ASSERT_TRUE(server_.start()) << server_.banner();
  proxy_->set_upstream(server_.port());
  ASSERT_EQ(server_entries().size(), 1u) << "Ann's five are gone from the server";

  for (int i = 1; i <= 5; ++i) ids.push_back(bob_->add_entry("bob-" + std::to_string(i), team_, "After the restore"));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull?since_revision=0"), 1) << "Ann pulled from the start";
  EXPECT_EQ(ann_->status().last_error, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_same_rows(ids);
  EXPECT_EQ(server_value("SELECT COUNT(*) FROM time_entries"), "11") << "no entry twice";
  EXPECT_EQ(server_value("SELECT COUNT(DISTINCT created_by) FROM time_entries WHERE id LIKE 'ann-%'"), "1");
  EXPECT_EQ(server_value("SELECT created_by FROM time_entries WHERE id = 'ann-1'"), ann_->user_id());

  // Settled: the next cycles send nothing again.
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(converge());
  EXPECT_EQ(proxy_->count("POST", "/api/v1/sync/push"), 0);
}


// A server replaced by one with an empty database is another database: each
// desktop signs up again with its stored password and sends what is its own.
// The team went with the old server, so each one's entries of it are kept in
// their personal workspace.
TEST_F(TwoDesktops, AReplacedServerGetsEachUsersOwnWork) {
  ann_->add_entry("ann-old", team_, "Ann's");
  bob_->add_entry("bob-old", team_, "Bob's");
  ASSERT_NO_FATAL_FAILURE(converge());
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  // As a pull leaves them, or another device of the same account had made them.
  for (Desktop* desktop : {ann_.get(), bob_.get()}) {
    ASSERT_TRUE(store::execute(desktop->db(), "UPDATE time_entries SET is_synced = 1"));
  }
  server_.stop();
  for (const auto& file : fs::directory_iterator(server_.data_folder())) {
    if (file.path().filename().string().find(".db") != std::string::npos) fs::remove(file.path());
  }
  ASSERT_TRUE(server_.start()) << server_.banner();
  proxy_->set_upstream(server_.port());

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  for (Desktop* desktop : {ann_.get(), bob_.get()}) {
    SCOPED_TRACE(desktop->login());
    EXPECT_EQ(desktop->status().workspaces_removed, std::vector<std::string>{"Team"});
    EXPECT_EQ(desktop->queued(), 0);
    const std::string personal = store::load_personal_workspace_id(desktop->db(), desktop->user_id()).value().value();
    const std::string mine = "SELECT task || '|' || created_by FROM time_entries WHERE workspace_id = '" + personal +
                             "' AND deleted_at IS NULL ORDER BY task";
    const std::vector<std::string> expected = {(desktop == ann_.get() ? "Ann's|" : "Bob's|") + desktop->user_id()};
    EXPECT_EQ(test_support::DatabaseFile(desktop->db_path()).column(mine), expected);
    EXPECT_EQ(test_support::DatabaseFile(server_.database()).column(mine), expected);
  }
  EXPECT_EQ(server_value("SELECT COUNT(*) FROM time_entries"), "2");
}

}  // namespace
}  // namespace th::sync::itest

namespace th::sync::itest {
namespace {

// The ids of a workspace's live entries on the desktop.
std::vector<std::string> entry_ids(Desktop& desktop, const std::string& workspace) {
  std::vector<std::string> ids;
  for (const std::string& row : desktop.entries(workspace)) ids.push_back(row.substr(0, row.find('|')));
  return ids;
}

// An observer whose list names one member sees that member's entries and
// their own, in the store and in the team feed; when the list changes, the
// next cycle drops what they may no longer see and brings what they now may.
TEST_F(TwoDesktops, AnObserversVisibilityListNarrowsWhatReachesTheirDesktop) {
  Desktop carol("carol", proxy_->api_base());
  carol.sign_in();
  test_support::join_team(server_, account(*ann_), account(carol), team_, "observer");
  carol.set_active(team_);
  auto show = [&](const std::vector<std::string>& visible) {
    auto put = server_.call("PUT", "/api/v1/workspaces/" + team_ + "/visibility/" + carol.user_id(),
                            json::write(json::Value{{"visible_user_ids", visible}}), ann_->token());
    ASSERT_EQ(put.status, 200) << put.body;
  };
  auto feed = [&] {
    std::vector<std::string> ids;
    auto reply = server_.call("GET", "/api/v1/time-entries?workspace_id=" + team_, "", carol.token());
    EXPECT_EQ(reply.status, 200) << reply.body;
    for (const json::Value& entry : reply.json["entries"]) ids.push_back(entry["id"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  ASSERT_NO_FATAL_FAILURE(show({bob_->user_id()}));
  ann_->add_entry("anns", team_, "Ann's work");
  bob_->add_entry("bobs", team_, "Bob's work");
  ASSERT_NO_FATAL_FAILURE(converge());

  ASSERT_NO_FATAL_FAILURE(expect_cycle(carol));
  EXPECT_EQ(entry_ids(carol, team_), std::vector<std::string>{"bobs"});
  EXPECT_EQ(feed(), std::vector<std::string>{"bobs"});
  // A later entry of Ann's does not reach Carol either.
  ann_->add_entry("anns-later", team_, "More of Ann's work");
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(carol));
  EXPECT_EQ(entry_ids(carol, team_), std::vector<std::string>{"bobs"});

  ASSERT_NO_FATAL_FAILURE(show({ann_->user_id()}));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(carol));
  EXPECT_EQ(entry_ids(carol, team_), (std::vector<std::string>{"anns", "anns-later"}));
  EXPECT_EQ(feed(), (std::vector<std::string>{"anns", "anns-later"}));

  // An empty list narrows nothing: every member's entries, as for any member.
  ASSERT_NO_FATAL_FAILURE(show({}));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(carol));
  EXPECT_EQ(entry_ids(carol, team_), (std::vector<std::string>{"anns", "anns-later", "bobs"}));
  EXPECT_EQ(feed(), (std::vector<std::string>{"anns", "anns-later", "bobs"}));
}

}  // namespace
}  // namespace th::sync::itest

namespace th::sync::itest {
namespace {

// An account past its budget on the server (set in the server's settings
// file) hears which budget, in its language; its changes stay queued.
TEST(AccountBudgetsOnTheDesktop, TheSyncStatusNamesTheBudgetInTheUsersLanguage) {
  struct Case {
    const char* name;
    std::string settings;
    std::string english;
    std::string russian;
  } cases[] = {
      {"rows a minute", R"({"account_max_rows_per_minute":3})", "more changes in a minute", "больше изменений"},
      {"stored bytes", R"({"account_max_stored_bytes":500})", "space on the server is used up", "на сервере исчерпано"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ServerProcess server;
    std::filesystem::create_directories(server.data_folder());
    std::ofstream(server.data_folder() / "settings.json") << c.settings;
    ASSERT_TRUE(server.start()) << server.banner();
    Desktop ann("ann", "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1");
    ann.sign_in();
    std::string personal;
    const test_support::RawReply list = server.call("GET", "/api/v1/workspaces", "", ann.token());
    for (const json::Value& workspace : list.json["workspaces"]) {
      if (workspace["is_personal"] == true) personal = workspace["id"];
    }
    ASSERT_FALSE(personal.empty()) << list.body;
    ann.set_active(personal);
    // A first push in a minute goes whole; the budget stops the next ones.
    for (int i = 0; i < 5; ++i) ann.add_entry("budget-" + std::to_string(i), personal, "Work");
    (void)ann.cycle();
    for (int i = 5; i < 10; ++i) ann.add_entry("budget-" + std::to_string(i), personal, "Work");
    for (const state::Language language : {state::Language::english, state::Language::russian}) {
      state::set_message_language(language);
      test::FakeWorkerClock clock;
      SyncWorker worker = ann.worker(clock);
      ann.handles().wake->wake();
      worker.run_turn();
      const records::SyncStatus status = ann.status();
      ASSERT_TRUE(status.last_error.has_value());
      const std::string& expected = language == state::Language::english ? c.english : c.russian;
      EXPECT_NE(status.last_error->find(expected), std::string::npos) << *status.last_error;
      EXPECT_GE(ann.queued(), 5) << "nothing is lost";
    }
    state::set_message_language(state::Language::russian);
  }
}

}  // namespace
}  // namespace th::sync::itest
