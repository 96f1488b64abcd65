// Lists, counts and look-ups over many entries: bounds, scope and instant forms.
#include "store/entry_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/tests/test_support.hpp"
#include "store/time_entries.hpp"
#include "test_support/tz_guard.hpp"

namespace th::store {
namespace {

using records::TimeEntry;
using testing::must_run;

// Tests the reading side of time entries: ranges as a list and as a row-by-row walk, start and
// task pairs, recent tasks and the last use of a task. The fixture opens the database, caches two
// workspaces and stores six entries that differ in workspace, user, deletion and archiving, so
// that each filter has a row to leave out. Tests then select the active workspace with set_active
// where scope matters, or delete the rows and insert their own where order matters. The list and
// the walk are also compared with each other, since both must give the same rows in the same
// order.
class StoreEntryLists : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    testing::cache_two_workspaces(db);
    // One row for each rule: 'a' has no workspace, 'b' is in the personal one, 'c' in the team,
    // 'd' is deleted, 'e' archived, and 'f' belongs to another user. 'b' gets its tags as z, m, so
    // a reader that gives them sorted can be told from one that gives them as stored.
    must_run(db,
             "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at, deleted_at, archived, "
             "created_at, project_id, client_ref_id) VALUES "
             "('a', 'u1', NULL, 'Build', '2025-03-01T09:00:00+00:00', 'u', NULL, 0, 'c1', 'p-a', 'c-a'),"
             "('b', 'u1', 'w-me', 'Build', '2025-03-02T09:00:00+00:00', 'u', NULL, 0, 'c1', 'p-b', NULL),"
             "('c', 'u1', 'w-team', 'Plan', '2025-03-03T09:00:00+00:00', 'u', NULL, 0, 'c1', NULL, NULL),"
             "('d', 'u1', 'w-team', 'Plan', '2025-03-04T09:00:00+00:00', 'u', 'x', 0, 'c1', NULL, NULL),"
             "('e', 'u1', 'w-me', 'Old', '2025-03-05T09:00:00+00:00', 'u', NULL, 1, 'c1', NULL, NULL),"
             "('f', 'u2', NULL, 'Build', '2025-03-06T09:00:00+00:00', 'u', NULL, 0, 'c1', NULL, NULL);"
             "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('b', 'z'), ('b', 'm');");
  }
  std::vector<std::string> ids(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    auto entries = load_entries_in_range(db, "u1", from, to);
    // Throws because gtest's ASSERT macros work just in functions returning void. The exception
    // still fails the test and carries the store's message.
    if (!entries) throw std::runtime_error(entries.error().text());
    std::vector<std::string> out;
    for (const TimeEntry& e : *entries) out.push_back(e.id);
    return out;
  }
};

TEST_F(StoreEntryLists, EveryQueryKeepsToTheScope) {
  struct Case {
    const char* name;
    std::optional<std::string> active;
    std::vector<std::string> listed;
    // Unlike `listed`, this leaves out the archived entry, so "Old" appears in no row. Entry 'a',
    // without a workspace, counts as personal: it is listed under w-me but not under w-team.
    std::vector<std::string> recent;
  } cases[] = {
      {"no active workspace", std::nullopt, {"e", "c", "b", "a"}, {"Plan", "Build"}},
      {"personal", "w-me", {"e", "b", "a"}, {"Build"}},
      {"shared", "w-team", {"c"}, {"Plan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The choice is stored in the database and outlasts the loop pass, so each case sets it,
    // including the one with none.
    testing::set_active(db, c.active);
    EXPECT_EQ(ids(std::nullopt, std::nullopt), c.listed);
    auto recent = load_recent_tasks(db, "u1", 100);
    ASSERT_TRUE(recent);
    EXPECT_EQ(*recent, c.recent);
  }
}

TEST_F(StoreEntryLists, FromIsInclusiveToIsExclusive) {
  struct Case {
    const char* name;
    // nullopt means no bound, while an empty text is a bound like any other: the row with two
    // empty texts lists nothing, where two nullopt would list e, c, b and a. In the offset row,
    // 03:00+03:00 on 2 March is midnight UTC, and 20:00-04:00 on 3 March is midnight UTC of the
    // 4th, so it must give the same c and b as the "Z" row.
    std::optional<std::string> from, to;
    std::vector<std::string> listed;
  } cases[] = {
      {"from on a start", "2025-03-02T09:00:00+00:00", std::nullopt, {"e", "c", "b"}},
      {"to on a start", std::nullopt, "2025-03-02T09:00:00+00:00", {"a"}},
      {"both bounds", "2025-03-02T00:00:00+00:00", "2025-03-04T00:00:00+00:00", {"c", "b"}},
      {"empty bounds", "", "", {}},
      // the same bounds written with "Z" and with another offset
      {"Z bounds", "2025-03-02T00:00:00Z", "2025-03-04T00:00:00Z", {"c", "b"}},
      {"offset bounds", "2025-03-02T03:00:00+03:00", "2025-03-03T20:00:00-04:00", {"c", "b"}},
      {"Z on a start", "2025-03-02T09:00:00.000Z", std::nullopt, {"e", "c", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(c.from, c.to), c.listed);
  }
}

TEST_F(StoreEntryLists, ZAndNumericTextsOfOneInstantSelectTheSameRows) {
  // A local zone away from UTC, on the day its clocks go forward at 07:00 UTC, the very instant
  // used as the lower bound. A conversion through local time would shift the result.
  th::test_support::TzGuard new_york("America/New_York");
  // Entries that came in from the interface with "Z" stamps.
  for (const char* start : {"2025-03-09T06:59:59Z", "2025-03-09T07:00:00Z", "2025-03-09T07:00:00.5Z"}) {
    TimeEntry e = testing::make_entry(std::string("z-") + start, "Shift", start);
    ASSERT_TRUE(insert_entry_row(db, e));
  }
  auto z = load_entries_in_range(db, "u1", "2025-03-09T07:00:00Z", "2025-03-10T00:00:00Z");
  auto numeric = load_entries_in_range(db, "u1", "2025-03-09T07:00:00+00:00", "2025-03-10T00:00:00+00:00");
  ASSERT_TRUE(z && numeric);
  ASSERT_EQ(z->size(), 2u);
  // Whole entries are compared, so the form in which the bounds were written must not affect any
  // field either.
  EXPECT_EQ(*z, *numeric);
}

// What the importer's duplicate test compares against: the start and task of
// each live entry of the user in the active scope, archived ones too.
TEST_F(StoreEntryLists, StartTasksHoldEveryLiveEntryInScope) {
  struct Case {
    const char* name;
    std::optional<std::string> active;
    std::vector<std::string> pairs;
  } cases[] = {
      {"no workspace chosen: all of the user's, the deleted one left out",
       std::nullopt,
       {"2025-03-01T09:00:00+00:00 Build", "2025-03-02T09:00:00+00:00 Build", "2025-03-03T09:00:00+00:00 Plan",
        "2025-03-05T09:00:00+00:00 Old"}},
      {"the personal workspace, with the entries of none",
       "w-me",
       {"2025-03-01T09:00:00+00:00 Build", "2025-03-02T09:00:00+00:00 Build", "2025-03-05T09:00:00+00:00 Old"}},
      {"the team, its deleted twin left out", "w-team", {"2025-03-03T09:00:00+00:00 Plan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::set_active(db, c.active);
    // Entry 'd' has the task "Plan" in the team too, but is deleted, so the team case must give
    // one pair and not two.
    auto listed = load_entry_start_tasks(db, "u1");
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<std::string> pairs;
    for (const EntryStartTask& entry : *listed) pairs.push_back(entry.start_time + " " + entry.task);
    // The function's order is not part of what is tested, so the pairs are sorted before the
    // comparison; the expected ones are already written in sorted order.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, c.pairs);
  }
}

TEST_F(StoreEntryLists, RecentTasksComeMostRecentFirstByExactText) {
  // 'A' has two entries and is placed by its later one, 10:00 on 9 March, ahead of 'B' at 08:00.
  // 'a' and 'A ' with its trailing space are tasks of their own: the text is neither folded in
  // case nor trimmed.
  must_run(db,
           "DELETE FROM time_entries;"
           "INSERT INTO time_entries (id, user_id, task, start_time, updated_at) VALUES "
           "('1', 'u1', 'A', '2025-03-08T09:00:00+00:00', 'u'),"
           "('2', 'u1', 'B', '2025-03-09T08:00:00+00:00', 'u'),"
           "('3', 'u1', 'A', '2025-03-09T10:00:00+00:00', 'u'),"
           "('4', 'u1', 'a', '2025-03-07T10:00:00+00:00', 'u'),"
           "('5', 'u1', 'A ', '2025-03-06T10:00:00+00:00', 'u');");
  EXPECT_EQ(*load_recent_tasks(db, "u1", 2), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(*load_recent_tasks(db, "u1", 10), (std::vector<std::string>{"A", "B", "a", "A "}));
  // A limit of 0 is a valid request for nothing, not an error and not "no limit".
  EXPECT_TRUE(load_recent_tasks(db, "u1", 0)->empty());
}

TEST_F(StoreEntryLists, RecentTasksWithEqualLatestStartsGoByTaskTextAndANegativeLimitIsNone) {
  // 'Zeta' and 'Alpha' share the latest start, and 'Zeta' is stored first. 'Alpha' has an old
  // entry as well, which must neither move it down nor list it twice.
  must_run(db,
           "DELETE FROM time_entries;"
           "INSERT INTO time_entries (id, user_id, task, start_time, updated_at) VALUES "
           "('1', 'u1', 'Zeta', '2025-03-09T10:00:00+00:00', 'u'),"
           "('2', 'u1', 'Alpha', '2025-03-09T10:00:00+00:00', 'u'),"
           "('3', 'u1', 'Mid', '2025-03-08T10:00:00+00:00', 'u'),"
           "('4', 'u1', 'Alpha', '2025-03-01T10:00:00+00:00', 'u');");
  // The tie has to be settled before the cut: taking the first row met at 10:00 would give 'Zeta'.
  EXPECT_EQ(*load_recent_tasks(db, "u1", 1), (std::vector<std::string>{"Alpha"}));
  EXPECT_EQ(*load_recent_tasks(db, "u1", -1), (std::vector<std::string>{"Alpha", "Zeta", "Mid"}));
}

// The list stops at its limit without losing a task whose latest start ties with the last one
// taken, and a list kept for one limit answers no other.
TEST_F(StoreEntryLists, RecentTasksStopAtTheLimitAndKeepTiesInTextOrder) {
  // The two newest rows, 'Shelved' at 12:00 and 'Gone' at 11:00, are archived and deleted and must
  // not use up the limit. Then come two ties, each stored against its text order: 'Zeta' before
  // 'Alpha' and 'Mid' before 'Beta'. The second 'Alpha' row is a repeat that must be skipped on
  // the way to 'Early'.
  must_run(db,
           "DELETE FROM time_entries;"
           "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, deleted_at, archived) VALUES "
           "('1', 'u1', 'Zeta', '2025-03-09T10:00:00+00:00', 'u', NULL, 0),"
           "('2', 'u1', 'Gone', '2025-03-09T11:00:00+00:00', 'u', 'x', 0),"
           "('3', 'u1', 'Alpha', '2025-03-09T10:00:00+00:00', 'u', NULL, 0),"
           "('4', 'u1', 'Shelved', '2025-03-09T12:00:00+00:00', 'u', NULL, 1),"
           "('5', 'u1', 'Mid', '2025-03-08T10:00:00+00:00', 'u', NULL, 0),"
           "('6', 'u1', 'Beta', '2025-03-08T10:00:00+00:00', 'u', NULL, 0),"
           "('7', 'u1', 'Alpha', '2025-03-01T10:00:00+00:00', 'u', NULL, 0),"
           "('8', 'u1', 'Early', '2025-02-01T10:00:00+00:00', 'u', NULL, 0);");
  // The limits 1 and 3 cut through the middle of a tie. With 3, 'Beta' must be taken although
  // 'Mid' has the same start and is stored first.
  struct Case {
    std::int64_t limit;
    std::vector<std::string> tasks;
  } cases[] = {
      {1, {"Alpha"}},
      {2, {"Alpha", "Zeta"}},
      {3, {"Alpha", "Zeta", "Beta"}},
      {0, {}},
      {4, {"Alpha", "Zeta", "Beta", "Mid"}},
      {10, {"Alpha", "Zeta", "Beta", "Mid", "Early"}},
      {-1, {"Alpha", "Zeta", "Beta", "Mid", "Early"}},
      {2, {"Alpha", "Zeta"}},
  };
  // No row changes between the passes, so an earlier list would still be true of the data. The
  // limits go up, down to 0, to none and back to 2, so an answer reused from another limit would
  // have the wrong length.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto recent = load_recent_tasks(db, "u1", c.limit);
    ASSERT_TRUE(recent) << recent.error().text();
    EXPECT_EQ(*recent, c.tasks);
  }
}

// A task that is no text is met only by the rows the grouped list would read:
// outside the limit it is not read, inside it fails the list.
TEST_F(StoreEntryLists, RecentTasksMeetAValueThatIsNoTextAsTheGroupedListDoes) {
  // X'43' is a blob, which SQLite keeps as a blob even in a text column. Its entry is the oldest,
  // so it comes third.
  must_run(db,
           "DELETE FROM time_entries;"
           "INSERT INTO time_entries (id, user_id, task, start_time, updated_at) VALUES "
           "('1', 'u1', 'A', '2025-03-09T10:00:00+00:00', 'u'),"
           "('2', 'u1', 'B', '2025-03-08T10:00:00+00:00', 'u'),"
           "('3', 'u1', X'43', '2025-03-01T10:00:00+00:00', 'u');");
  EXPECT_EQ(*load_recent_tasks(db, "u1", 2), (std::vector<std::string>{"A", "B"}));
  // The third task is now needed, and its value cannot be read as text. The call fails as a whole
  // instead of returning the two good tasks.
  EXPECT_FALSE(load_recent_tasks(db, "u1", 3));
}

TEST_F(StoreEntryLists, LastTaskMetaTakesTheNewestLiveUnarchivedEntry) {
  // 'g1' and 'g2' have the same start, so the later created_at, 11:00 against 10:00, decides for
  // 'p-late'. 'g3' starts a day later and would win if archived entries counted.
  must_run(db,
           "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at, created_at, archived, "
           "project_id) VALUES "
           "('g1', 'u1', 'w-me', 'Same', '2025-03-07T09:00:00+00:00', 'u', '2025-03-07T10:00:00+00:00', 0, 'p-early'),"
           "('g2', 'u1', 'w-me', 'Same', '2025-03-07T09:00:00+00:00', 'u', '2025-03-07T11:00:00+00:00', 0, 'p-late'),"
           "('g3', 'u1', 'w-me', 'Same', '2025-03-08T09:00:00+00:00', 'u', 'c', 1, 'p-archived');");
  struct Case {
    const char* name;
    std::optional<std::string> active;
    const char* task;
    // Empty means the call succeeds but finds no entry, which is not the same as an error. In the
    // "Build" row, 'b' of 2 March wins over 'a' of 1 March, so client_ref_id is empty and the
    // 'c-a' of the older entry must not be mixed in. The newer "Build" of 'f' belongs to another
    // user.
    std::optional<records::LastTaskMeta> meta;
  } cases[] = {
      {"tags sorted", std::nullopt, "Build", records::LastTaskMeta{std::nullopt, "p-b", {"m", "z"}}},
      {"archived newest skipped, later created wins", std::nullopt, "Same",
       records::LastTaskMeta{std::nullopt, "p-late", {}}},
      {"only outside the scope", "w-team", "Build", std::nullopt},
      {"archived only", std::nullopt, "Old", std::nullopt},
      {"no such task", std::nullopt, "Nothing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::set_active(db, c.active);
    auto meta = load_last_task_meta(db, "u1", c.task);
    ASSERT_TRUE(meta) << meta.error().text();
    // Presence is compared first and stops the test when it differs, so the dereferences below
    // always have a value.
    ASSERT_EQ(meta->has_value(), c.meta.has_value());
    if (c.meta) {
      EXPECT_EQ((*meta)->client_ref_id, c.meta->client_ref_id);
      EXPECT_EQ((*meta)->project_id, c.meta->project_id);
      EXPECT_EQ((*meta)->tag_ids, c.meta->tag_ids);
    }
  }
}

TEST_F(StoreEntryLists, OneBadRowFailsTheWholeList) {
  // A NULL in is_running cannot be read into the record, which makes 'c' a row that fails.
  must_run(db, "UPDATE time_entries SET is_running = NULL WHERE id = 'c'");
  auto entries = load_entries_in_range(db, "u1", std::nullopt, std::nullopt);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().sqlite_code(), SQLITE_MISMATCH);
  // 'c' is in the team workspace. With the personal one active the query no longer reaches it, so
  // the same call succeeds although the bad row is still there.
  testing::set_active(db, "w-me");
  EXPECT_TRUE(load_entries_in_range(db, "u1", std::nullopt, std::nullopt));
}

// The walk reuses one record; each row must still read exactly as the list
// gives it, whatever the row before it held (tags, texts, nulls).
TEST_F(StoreEntryLists, WalkSeesWhatTheListGivesRowByRow) {
  // Fills 'b' with texts, a rate and, from the fixture, tags. The order is newest first, so 'a',
  // which has none of these, is read right after it and would show whatever was left over in the
  // reused record.
  must_run(db,
           "UPDATE time_entries SET description = 'a long description that does not fit inline', billing_mode = "
           "'task', billable_rate = 3.5 WHERE id = 'b'");
  struct Case {
    const char* name;
    std::optional<std::string> from;
    std::optional<std::string> to;
  } cases[] = {
      {"everything", std::nullopt, std::nullopt},
      {"one bound", std::string("2025-03-02T09:00:00Z"), std::nullopt},
      {"nothing in range", std::string("2026-01-01T00:00:00+00:00"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listed = load_entries_in_range(db, "u1", c.from, c.to);
    ASSERT_TRUE(listed);
    std::vector<TimeEntry> walked;
    ASSERT_TRUE(for_each_entry_in_range(db, "u1", c.from, c.to, [&](TimeEntry& e) -> Status {
      // Copies the entry: the record is overwritten by the next row, so a kept pointer or
      // reference would show later data.
      walked.push_back(e);
      return {};
    }));
    // For the range without rows both sides are empty: the callback is not called and the walk
    // still succeeds.
    EXPECT_EQ(walked, *listed);
  }
}

// Entries of equal start come in the order they were stored, in the list and in the walk alike,
// whatever rows of other starts lie between them in the table.
TEST_F(StoreEntryLists, EqualStartsComeInStoredOrder) {
  // The three 't' rows share a start but are stored with 'lone', 'p1' and 'p2' between them.
  // Different starts come newest first, yet equal ones keep their stored order, so reading in
  // ascending order and turning the result round would wrongly give t3, t2, t1.
  must_run(db,
           "DELETE FROM time_entries;"
           "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, archived) VALUES "
           "('t1', 'u1', 'T', '2025-03-02T09:00:00+00:00', 'u', 0),"
           "('lone', 'u1', 'T', '2025-03-03T09:00:00+00:00', 'u', 0),"
           "('t2', 'u1', 'T', '2025-03-02T09:00:00+00:00', 'u', 0),"
           "('p1', 'u1', 'T', '2025-03-01T09:00:00+00:00', 'u', 0),"
           "('p2', 'u1', 'T', '2025-03-01T09:00:00+00:00', 'u', 0),"
           "('t3', 'u1', 'T', '2025-03-02T09:00:00+00:00', 'u', 0);");
  // The second row starts exactly on the 'p' entries, which are included, and ends before 'lone'
  // at 09:00 on 3 March. The last row is an hour wide and holds just the 't' run, so grouping must
  // also work when a single start fills the range.
  struct Case {
    const char* name;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::vector<std::string> ids;
  } cases[] = {
      {"everything", std::nullopt, std::nullopt, {"lone", "t1", "t2", "t3", "p1", "p2"}},
      {"a run at each end",
       std::string("2025-03-01T09:00:00Z"),
       std::string("2025-03-03T00:00:00Z"),
       {"t1", "t2", "t3", "p1", "p2"}},
      {"one run", std::string("2025-03-02T09:00:00Z"), std::string("2025-03-02T10:00:00Z"), {"t1", "t2", "t3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(c.from, c.to), c.ids);
    std::vector<std::string> walked;
    ASSERT_TRUE(for_each_entry_in_range(db, "u1", c.from, c.to, [&](TimeEntry& e) -> Status {
      walked.push_back(e.id);
      return {};
    }));
    EXPECT_EQ(walked, c.ids);
  }
}

TEST_F(StoreEntryLists, WalkStopsAtTheFirstFailure) {
  int visited = 0;
  auto stopped = for_each_entry_in_range(db, "u1", std::nullopt, std::nullopt, [&](TimeEntry&) -> Status {
    // Fails on the second call. The count below stays at 2 although more entries follow, so the
    // walk must not call again after a failure, and it must hand back the callback's own error.
    return ++visited == 2 ? fail_message("enough") : Status{};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "enough");
  EXPECT_EQ(visited, 2);
  must_run(db, "UPDATE time_entries SET is_running = NULL WHERE id = 'c'");
  // This callback never fails, so the error can come just from reading row 'c'. The walk has to
  // report it instead of skipping the row or ending as if the range were done.
  auto bad = for_each_entry_in_range(db, "u1", std::nullopt, std::nullopt, [](TimeEntry&) { return Status{}; });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlite_code(), SQLITE_MISMATCH);
}

}  // namespace
}  // namespace th::store
