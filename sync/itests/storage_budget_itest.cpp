// An account at its stored-bytes budget on the real server (set in the
// server's settings file): the desktop sends what fits, says how much waits
// for room, and what the person deletes makes room for the rest. Past any
// budget, the status names which one in the person's language.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "records/time/time.hpp"
#include "state/messages.hpp"
#include "store/time_entries.hpp"
#include "sync/itests/desktop.hpp"
#include "sync/itests/fault_proxy.hpp"
#include "sync/tests/fake_worker_clock.hpp"
#include "test_support/server_process.hpp"
#include "test_support/team_client.hpp"

namespace th::sync::itest {
namespace {

using test_support::DatabaseFile;

class StorageBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    state::set_message_language(state::Language::english);
    std::filesystem::create_directories(server_.data_folder());
    std::ofstream(server_.data_folder() / "settings.json") << R"({"account_max_stored_bytes":150000})";
    ASSERT_TRUE(server_.start()) << server_.banner();
    // Between the desktop and the server only to count what is asked.
    proxy_ = std::make_unique<FaultProxy>(server_.port());
    ann_ = std::make_unique<Desktop>("ann", proxy_->api_base());
    ann_->sign_in();
    const test_support::RawReply list = server_.call("GET", "/api/v1/workspaces", "", ann_->token());
    for (const json::Value& workspace : list.json["workspaces"]) {
      if (workspace["is_personal"] == true) personal_ = workspace["id"];
    }
    ASSERT_FALSE(personal_.empty()) << list.body;
    ann_->set_active(personal_);
  }
  void TearDown() override { state::set_message_language(state::Language::russian); }

  // A finished entry whose description is 4 KB, queued as one create.
  void add_large_entry(const std::string& id) {
    records::TimeEntry entry;
    entry.id = id;
    entry.user_id = ann_->user_id();
    entry.workspace_id = personal_;
    entry.task = "Report";
    entry.description = std::string(4096, 'd');
    entry.start_time = "2024-03-01T09:00:00+00:00";
    entry.end_time = "2024-03-01T10:00:00+00:00";
    entry.updated_at = records::current_timestamp();
    ASSERT_TRUE(store::insert_entry_row(ann_->db(), entry));
  }
  std::string on_server(const std::string& sql) { return DatabaseFile(server_.database()).value(sql); }
  // The push requests the server is asked in one cycle.
  int pushes_in_a_cycle() {
    const int before = proxy_->count("POST", "/api/v1/sync/push");
    Status cycled = ann_->cycle();
    EXPECT_TRUE(cycled) << cycled.error().text();
    return proxy_->count("POST", "/api/v1/sync/push") - before;
  }

  test_support::ServerProcess server_;
  std::unique_ptr<FaultProxy> proxy_;
  std::unique_ptr<Desktop> ann_;
  std::string personal_;
};

// 40 entries of about 4.4 kB each against a budget of 150 kB: the whole
// batch does not fit, so it goes in parts and what fits is taken; the rest
// waits, and the status says how many. Deleting 30 of the 40 makes room for
// the rest at the next sync.
TEST_F(StorageBudget, WhatFitsGoesAndDeletesMakeRoomForTheRest) {
  for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(add_large_entry("room-" + std::to_string(100 + i)));

  Status first = ann_->cycle();
  ASSERT_TRUE(first) << first.error().text();
  const std::int64_t waiting = ann_->queued();
  const int taken = std::stoi(on_server("SELECT COUNT(*) FROM time_entries WHERE deleted_at IS NULL"));
  EXPECT_GT(taken, 25) << "what fits is taken";
  EXPECT_EQ(taken + waiting, 40);
  ASSERT_GT(waiting, 0);
  EXPECT_EQ(ann_->status().pending, waiting);
  EXPECT_EQ(ann_->status().last_error, state::tr_count("sync.changes_wait_room", static_cast<std::uint64_t>(waiting)));

  // A cycle that takes nothing more says the same and fails nothing.
  ASSERT_TRUE(ann_->cycle());
  EXPECT_EQ(ann_->queued(), waiting);
  EXPECT_EQ(ann_->status().last_error, state::tr_count("sync.changes_wait_room", static_cast<std::uint64_t>(waiting)));

  // The 30 oldest go, sent or not: their deletes are taken at the budget
  // and what they held makes room for the other ten.
  for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(ann_->delete_entry("room-" + std::to_string(100 + i)));
  Status after = ann_->cycle();
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(ann_->queued(), 0);
  EXPECT_EQ(ann_->status().pending, 0);
  EXPECT_EQ(ann_->status().last_error, std::nullopt);
  EXPECT_EQ(on_server("SELECT COUNT(*) FROM time_entries WHERE deleted_at IS NULL"), "10");
  EXPECT_EQ(on_server("SELECT COUNT(*) FROM time_entries WHERE deleted_at IS NULL AND id >= 'room-130'"), "10");
  EXPECT_EQ(on_server("SELECT COUNT(*) FROM time_entries WHERE deleted_at IS NOT NULL"),
            std::to_string(taken > 30 ? 30 : taken))
      << "a sent entry is deleted on the server; one never sent is never made there";
}

// 60 entries against a budget that takes about half of them. Finding what
// fits takes a few requests, not one per row; then, while nothing changes,
// what waits is not offered to the full account again, and the status still
// counts the entries waiting (not their queued changes). Each thing that may
// make room offers it again once.
TEST_F(StorageBudget, WhatWaitsForRoomIsNotOfferedAgainUntilSomethingChanges) {
  for (int i = 0; i < 60; ++i) ASSERT_NO_FATAL_FAILURE(add_large_entry("wait-" + std::to_string(100 + i)));
  const int searching = pushes_in_a_cycle();
  EXPECT_LE(searching, 16) << "what fits is found by halving the refused part";
  const std::int64_t waiting = ann_->queued();
  ASSERT_GT(waiting, 10);
  const int taken = std::stoi(on_server("SELECT COUNT(*) FROM time_entries"));
  ASSERT_EQ(taken + waiting, 60);
  const std::string says = state::tr_count("sync.changes_wait_room", static_cast<std::uint64_t>(waiting));
  EXPECT_EQ(ann_->status().last_error, says);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(pushes_in_a_cycle(), 0) << "nothing changed";
    EXPECT_EQ(ann_->status().last_error, says);
    EXPECT_EQ(ann_->queued(), waiting);
  }

  // Every waiting entry edited once, as large as before: twice as many
  // queued changes, as many entries.
  for (int i = taken; i < 60; ++i) {
    ASSERT_NO_FATAL_FAILURE(ann_->edit_entry("wait-" + std::to_string(100 + i), std::string(4096, 'e')));
  }
  ASSERT_EQ(ann_->queued(), 2 * waiting);

  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"a new local change", [] {}},  // the edits above
      {"a sign-in", [&] { ann_->sign_in(); }},
      {"the hold running out", [&] { ann_->handles().room_wait->lock()->until = std::chrono::steady_clock::now(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const int offered = pushes_in_a_cycle();
    EXPECT_GT(offered, 0);
    EXPECT_LE(offered, 16);
    EXPECT_EQ(ann_->status().last_error, says) << "the entries, not their queued changes";
    EXPECT_EQ(pushes_in_a_cycle(), 0);
  }

  // Deletes always go, and the room they make takes the rest in the same cycle.
  for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(ann_->delete_entry("wait-" + std::to_string(100 + i)));
  ASSERT_TRUE(ann_->cycle());
  EXPECT_EQ(ann_->queued(), 0);
  EXPECT_EQ(ann_->status().last_error, std::nullopt);
  EXPECT_EQ(on_server("SELECT COUNT(*) FROM time_entries WHERE deleted_at IS NULL"), "30");
}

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
