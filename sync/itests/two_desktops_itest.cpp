// Two desktops, the real server and a fault-injecting proxy on 127.0.0.1: every scenario ends with the same rows everywhere.
#include "sync/itests/two_desktops.hpp"

#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/references.hpp"
#include "store/sql.hpp"
#include "store/sync_bookkeeping.hpp"
#include "store/sync_queue.hpp"

namespace th::sync::itest {
namespace {

using namespace std::chrono_literals;

// The status checks depend on who syncs when. Ann's first cycle pushes three rows while the team
// is still empty, Bob's pushes two and finds her three, and Ann's second finds his two. The cycles
// are spelled out instead of calling converge because the status has to be read between them.
TEST_F(TwoDesktops, EntriesMadeOfflineOnBothSidesMeet) {
  ann_->add_entry("ann-1", team_, "Design");
  ann_->add_entry("ann-2", team_, "Review");
  ann_->add_entry("ann-3", team_, "Write");
  bob_->add_entry("bob-1", team_, "Build");
  bob_->add_entry("bob-2", team_, "Test");

  // expect_cycle reports a failure with ASSERT, which returns only from the helper. The
  // ASSERT_NO_FATAL_FAILURE wrapper is what stops the test itself; without it the checks below
  // would run on a cycle that had failed.
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  records::SyncStatus first = ann_->status();
  expect_success_status(first, 3, 0);
  EXPECT_EQ(first.pending, 0);
  EXPECT_EQ(first.cycles, 1);
  EXPECT_EQ(first.workspaces_rev, 1) << "the cache went from nothing to the server's list";

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_success_status(bob_->status(), 2, 0);
  // Bob's own two rows are not in this figure; pull_merged counts what the pull brought in from
  // others.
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
  // Both desktops sync once before any entry exists, so the first pull of a new device is over
  // before requests are counted. The log is then cleared again, after the entries are made.
  ASSERT_NO_FATAL_FAILURE(converge());
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back(ann_->add_entry("ann-" + std::to_string(i), team_, "Work"));
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  // Read straight from the server's database right after Ann's cycle and before Bob writes, so it
  // is the revision her last pushed row left behind. Her 250 rows went out in batches of 100, 100
  // and 50, hence three pushes, and the single pull starts at this number rather than at the one
  // she had before pushing.
  const std::string counter = server_value("SELECT value FROM server_meta WHERE key = 'revision'");
  EXPECT_EQ(proxy_->count("POST", "/api/v1/sync/push"), 3);
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull"), 1);
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull?since_revision=" + counter), 1) << "asked from past its own rows";

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  EXPECT_EQ(bob_->status().pull_merged, 250);

  // Bob's row must reach the server before Ann's late one is pushed. It then takes a revision
  // between the place where Ann's last pull ended and her new row, which is the gap that keeps her
  // from skipping ahead.
  ids.push_back(bob_->add_entry("bob-1", team_, "Review"));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  ids.push_back(ann_->add_entry("ann-late", team_, "Write"));
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  // The counter is still the old value, read before Bob's push. Ann asks from there again, so the
  // answer covers Bob's row and her own late one, yet only Bob's counts as merged.
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull?since_revision=" + counter), 1) << "Bob's row came between";
  EXPECT_EQ(ann_->status().pull_merged, 1);
  // Bob has not seen ann-late yet; without this cycle expect_same_rows would find his desktop one
  // row short.
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_same_rows(ids);
}

// Ann syncs first although her edit is the later one, so Bob's older edit reaches a server that
// already holds the newer text. The outcome therefore comes from the time of the edit and not from
// the order of arrival.
TEST_F(TwoDesktops, EditOnEachSideLastWriteWins) {
  bob_->add_entry("shared", team_, "Plan");
  ASSERT_NO_FATAL_FAILURE(converge());
  // Bob's edit is older: Ann, the owner, changes the same entry later.
  bob_->edit_entry("shared", "from bob");
  // This has to stay after Bob's edit: swapping the two calls would make his the newer one and
  // turn the expected winner round.
  ann_->edit_entry("shared", "from ann");

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  expect_success_status(ann_->status(), 1, 0);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  // The server refused Bob's copy as stale and answered with its own, which
  // Bob took at once; the row left his queue, and the loss is told.
  const records::SyncStatus lost = bob_->status();
  // The fields are checked one by one because expect_success_status demands an empty last_error.
  // Here the cycle itself succeeds and the desktop stays online, but the message about one refused
  // change is set.
  EXPECT_TRUE(lost.online);
  EXPECT_EQ(lost.last_error, state::tr_count("sync.changes_refused", 1));
  EXPECT_EQ(lost.last_applied, 0);
  EXPECT_EQ(lost.last_rejected, 1);
  EXPECT_EQ(lost.pending, 0);
  EXPECT_EQ(lost.pull_merged, 0) << "the server's copy came with the refusal";
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));

  expect_same_rows({"shared"});
  // The bars around Ann's text make it match a whole column of the row, while Bob's text is
  // searched without them so that it would be found anywhere.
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
  // This empties the whole queue, so it must run before the project is created; otherwise the
  // project's own queue entry would go too and the next cycle would have nothing to send.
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

  // The first cycle only learns that the client is missing and clears its sent mark. This second
  // one carries the client and the project, which is why two cycles are needed before the server
  // has both.
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(server_value("SELECT name FROM clients WHERE id = '" + client->id + "'"), "Acme");
  EXPECT_EQ(server_value("SELECT client_id FROM projects WHERE id = '" + project->id + "'"), client->id);
  EXPECT_EQ(ann_->queued(), 0);
}

// Here the server already holds the project without a client, so a refusal could bring back that
// older copy and overwrite the local edit. The first cycle puts the project there, the second has
// the edit refused, and the third delivers client and edit.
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
  // The update takes a full record, so the edit starts from a copy of the created project and
  // changes just the client.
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

// A delete keeps the row and marks it, so it travels as an ordinary change: one applied push for
// Ann, one merged row for Bob. That is why the deleted id is still among those passed to
// expect_same_rows.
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
  // Rows come in order of id, which expect_same_rows relies on too, so the deleted entry is at
  // index 0 and the kept one at 1. The size is asserted first because the indexing below would
  // otherwise run past the end.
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
  // A copy of the program's own hook, taken before it is replaced. The new hook notes the fake
  // time and then calls this copy; calling hooks.run_cycle from inside it would not reach the real
  // cycle.
  auto cycle = hooks.run_cycle;
  hooks.run_cycle = [&](const std::string& user_id) {
    starts.push_back(clock.since_start());
    return cycle(user_id);
  };
  // One worker is used for all the turns because it holds the count of failures that sets the
  // waiting time. run_worker_turn builds a new worker on each call and would lose it. The hooks
  // must be wrapped before they are handed over here.
  SyncWorker worker(ann_->handles(), ann_->db_path(), clock, hooks);

  proxy_->set_down(true);
  // No wake is given, unlike in run_worker_turn, so each turn starts only when its period has run
  // out on the fake clock. The first starts at 15 s, then 15 + 15 = 30, 30 + 30 = 60 and 60 + 60 =
  // 120.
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
  // The rule is bound to the old token and fires once, so the push repeated with the renewed token
  // passes. That gives two pushes for one refresh.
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
    // The two rules work as a pair: the 401 on the push makes the desktop try to renew, and the
    // renewal then meets the error of this case. Each fires once, so the closing cycle meets
    // neither. The push needs a queued row, hence a new entry in every case.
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
  // These calls go directly to the server with a token of their own, so Ann's desktop hears
  // nothing and still holds its old session when the worker's turn begins.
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

// The numbers start at 1000 so that all ids have the same length and none is the beginning of
// another. The text bulk-1100 (i = 100) is therefore found only in the second batch, and the first
// 100 rows go through.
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

  // The first batch stayed applied and left the queue, so only the remaining 50 are sent now.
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
  // Bound to Bob's token, so that it is his pull that is cut off and not one of Ann's.
  proxy_->add_rule(FaultRule{"GET", "/api/v1/sync/pull", bob_->token(), 0, 1, Fault::truncate_reply, 0});
  test::FakeWorkerClock clock;
  run_worker_turn(*bob_, clock);
  records::SyncStatus failed = bob_->status();
  EXPECT_FALSE(failed.online);
  ASSERT_TRUE(failed.last_error.has_value());
  EXPECT_EQ(*failed.last_error, state::tr("error.unexpected")) << "the reader's words go to the log";
  // Two layers: value() says that the lookup itself worked, and the empty optional inside says
  // that no revision has been stored for this team.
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
  // The 1100 entries make pages of 500, 500 and 100, which leaves a whole page after the one that
  // fails.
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
    // Every case starts from a desktop without the team's entries. The stored revision has to go
    // as well, or the next pull would begin after the rows just deleted and never reach a second
    // page.
    for (const char* sql : {"DELETE FROM time_entry_tags", "DELETE FROM time_entries", "DELETE FROM sync_revisions"}) {
      ASSERT_TRUE(store::execute(bob_->db(), sql));
    }
    proxy_->clear_log();
    // The first 1 lets one pull through and the second limits the fault to one request, so page
    // two is hit. Bob's token is read anew for each case.
    proxy_->add_rule(FaultRule{"GET", "/api/v1/sync/pull", bob_->token(), 1, 1, c.fault, c.status});
    test::FakeWorkerClock clock;
    run_worker_turn(*bob_, clock);
    // In the 401 case the four pulls are page one, page two refused, page two again with the new
    // token, and page three. The server's error names no further page, so it ends at exactly two.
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

    // The 500 rows kept from the failed pull are fetched again but not counted as merged: 1100 -
    // 500 = 600.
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
  // The revisions are noted before the retry. Had the server written the repeated rows again, they
  // would have taken new revisions and the comparison below would fail, even with the row count
  // still at two.
  const std::string revisions = server_value("SELECT group_concat(revision) FROM time_entries");

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  // Sent again with the same ids and stamps: stale on the server, nothing written twice.
  expect_success_status(ann_->status(), 0, 2);
  EXPECT_EQ(server_value("SELECT group_concat(revision) FROM time_entries"), revisions);
  EXPECT_EQ(server_value("SELECT COUNT(*) FROM time_entries"), "2");
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  // This also shows that the two rows refused as stale have left Ann's queue, since the helper
  // requires both queues to be empty.
  expect_same_rows({"once-1", "once-2"});
}

}  // namespace
}  // namespace th::sync::itest
