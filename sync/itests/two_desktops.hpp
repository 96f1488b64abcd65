// The two-desktop suite's fixture: the real server behind a fault-injecting proxy, Ann the team's owner and Bob a member.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sync/itests/desktop.hpp"
#include "sync/itests/fault_proxy.hpp"
#include "sync/tests/fake_worker_clock.hpp"
#include "test_support/team_client.hpp"

namespace th::sync::itest {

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

}  // namespace th::sync::itest
