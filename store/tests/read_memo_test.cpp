// Answers kept between repeated reads: used only while nothing changed, by this connection or another.
#include <gtest/gtest.h>

#include "store/entry_lists.hpp"
#include "store/tests/test_support.hpp"
#include "store/time_entries.hpp"

namespace th::store {
namespace {

using testing::must_run;

std::vector<std::string> running_ids(Connection& db) {
  auto entries = load_running_entries(db, "u1");
  if (!entries) throw std::runtime_error(entries.error().text());
  std::vector<std::string> ids;
  for (const records::TimeEntry& e : *entries) ids.push_back(e.id);
  return ids;
}

std::optional<std::string> timer_id(Connection& db) {
  auto entry = load_running_entry(db, "u1");
  if (!entry) throw std::runtime_error(entry.error().text());
  return *entry ? std::optional<std::string>((*entry)->id) : std::nullopt;
}

std::vector<std::string> recent(Connection& db) {
  auto tasks = load_recent_tasks(db, "u1", 10);
  if (!tasks) throw std::runtime_error(tasks.error().text());
  return *tasks;
}

// Two connections to one file: every change of either must show in the next read of both.
class StoreReadMemo : public ::testing::Test {
 protected:
  void SetUp() override {
    must_run(mine, "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, is_running) VALUES "
                   "('old', 'u1', 'Old', '2025-03-01T09:00:00+00:00', 'u', 1);");
  }
  testing::TempDir folder;
  Connection mine = testing::must(open_database(folder.path() / "tallyhour.db"));
  Connection other = testing::must(open_database(folder.path() / "tallyhour.db"));
};

TEST_F(StoreReadMemo, AKeptAnswerGoesWithEveryChange) {
  struct Case {
    const char* name;
    bool on_other;  // the change comes through the other connection
    const char* change;
    std::vector<std::string> running;
    std::vector<std::string> recent;
  } cases[] = {
      {"a timer started here", false,
       "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, is_running) VALUES "
       "('new', 'u1', 'New', '2025-03-02T09:00:00+00:00', 'u', 1);",
       {"new", "old"}, {"New", "Old"}},
      {"stopped by the other connection", true, "UPDATE time_entries SET is_running = 0 WHERE id = 'new';", {"old"},
       {"New", "Old"}},
      {"deleted by the other connection", true, "UPDATE time_entries SET deleted_at = 'x' WHERE id = 'new';", {"old"},
       {"Old"}},
      {"a change taken back", false,
       "BEGIN; UPDATE time_entries SET is_running = 0, task = 'Gone' WHERE id = 'old'; ROLLBACK;", {"old"}, {"Old"}},
      {"every entry deleted here", false, "DELETE FROM time_entries;", {}, {}},
  };
  // Asked twice before the first change, so the second answer is a kept one.
  ASSERT_EQ(running_ids(mine), (std::vector<std::string>{"old"}));
  ASSERT_EQ(running_ids(mine), (std::vector<std::string>{"old"}));
  ASSERT_EQ(recent(mine), (std::vector<std::string>{"Old"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(c.on_other ? other : mine, c.change);
    EXPECT_EQ(running_ids(mine), c.running);
    EXPECT_EQ(timer_id(mine), c.running.empty() ? std::nullopt : std::optional<std::string>(c.running.front()));
    EXPECT_EQ(recent(mine), c.recent);
    EXPECT_EQ(running_ids(mine), c.running) << "asked again";
  }
}

// Inside a transaction nothing is kept: a read there sees the transaction's
// own rows, which a rollback takes back.
TEST_F(StoreReadMemo, ReadsInsideATransactionAreNotKept) {
  must_run(mine, "BEGIN; UPDATE time_entries SET is_running = 0 WHERE id = 'old';");
  EXPECT_TRUE(running_ids(mine).empty());
  must_run(mine, "ROLLBACK;");
  EXPECT_EQ(running_ids(mine), (std::vector<std::string>{"old"}));
}

}  // namespace
}  // namespace th::store
