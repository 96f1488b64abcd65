// The pull merge of time entries: stamps then versions, deletes that keep the texts, times that are no instant,
// rows the user may not change, and pages of many entries against one page each.
#include "store/pull_merge.hpp"

#include <gtest/gtest.h>

#include "store/references.hpp"
#include "store/resync.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/pull_merge_fixture.hpp"
#include "store/tests/test_support.hpp"
#include "store/time_entries.hpp"
#include "store/user_settings.hpp"

namespace th::store {
namespace {

using namespace testing;

// The server keeps a deleted entry without its description and request
// text: a pulled delete, or a kept copy of one, takes neither off the device,
// whichever copy is newer.
TEST_F(StorePullMerge, APulledDeleteKeepsTheTextsTheDeviceHolds) {
  struct Case {
    const char* name;
    Stamp pulled;
    bool kept_copy;  // the server's copy sent back with a refusal, not a page
    bool deleted_here;
  } cases[] = {
      {"a newer delete in a page", kLater, false, true},
      {"a newer delete sent back as the kept copy", kLater, true, true},
      {"an older delete in a page", kEarlier, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db, "DELETE FROM time_entries");
    must_run(db,
             "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, description, start_time, "
             "fix_requested, fix_request_text, fix_requested_by, version, updated_at, is_synced) VALUES ('e1', 'u1', "
             "'w1', 'u1', 'Local', 'Notes', '2025-02-01T09:00:00+00:00', 1, 'Ask', 'u2', 2, '" +
                 std::string(kLocal) + "', 1)");
    RemoteEntry gone = entry("e1", "Local", c.pulled, 3);
    gone.workspace_id = "w1";
    gone.created_by = "u1";
    gone.deleted_at = c.pulled;
    gone.fix_requested = true;
    gone.fix_requested_by = "u2";
    if (c.kept_copy) {
      ASSERT_TRUE(take_server_entry(db, "u1", gone));
    } else {
      PullResponse page;
      page.time_entries = {gone};
      apply(page);
    }
    EXPECT_EQ(count("SELECT deleted_at IS NOT NULL FROM time_entries"), c.deleted_here ? 1 : 0);
    EXPECT_EQ(text("SELECT description || '|' || fix_request_text || '|' || fix_requested_by FROM time_entries"),
              "Notes|Ask|u2");
  }
}

TEST_F(StorePullMerge, EntriesWinByStampThenByVersion) {
  struct Case {
    const char* name;
    Stamp local;  // none: no local row
    const char* local_version;
    Stamp pulled;
    std::int64_t pulled_version;
    bool applied;
  } cases[] = {
      {"no local row", std::nullopt, "1", kEarlier, 1, true},
      {"newer", "2025-02-01T10:00:00Z", "5", kLater, 1, true},
      {"older", "2025-02-01T10:00:00Z", "1", kEarlier, 9, false},
      {"same instant other offset, higher version", "2025-02-01T10:00:00Z", "2", "2025-02-01T12:00:00+02:00", 3, true},
      {"same instant other offset, equal version", "2025-02-01T10:00:00Z", "3", "2025-02-01T12:00:00+02:00", 3, false},
      {"same instant, lower version", kLocal, "3", kLocal, 2, false},
      {"equal, null local version counts as 1", kLocal, "NULL", kLocal, 2, true},
      {"equal, null local version against 1", kLocal, "NULL", kLocal, 1, false},
      {"equal texts that are no instants, higher version", "v-1", "1", "v-1", 2, true},
      {"no pulled stamp against a local row", kLocal, "1", std::nullopt, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db, "DELETE FROM time_entries");
    if (c.local) {
      seed_entry("('e1', 'u1', NULL, NULL, 'Local', '2025-02-01T09:00:00+00:00', NULL, NULL, " +
                 std::string(c.local_version) + ", NULL, '" + *c.local + "', 0)");
    }
    PullResponse page;
    page.time_entries = {entry("e1", "Pulled", c.pulled, c.pulled_version)};
    EXPECT_EQ(apply(page), c.applied ? 1 : 0);
    EXPECT_EQ(text("SELECT task FROM time_entries"), c.applied ? "Pulled" : "Local");
    EXPECT_EQ(count("SELECT is_synced FROM time_entries"), c.applied ? 1 : 0);
  }
}

// A pulled start or end that is no instant (the server took such texts
// before it checked them) is not written: the stored row stays as it was, a
// new one is not made, and the rest of the page merges, so the sync goes on.
// Only a deletion of a stored row is taken, keeping the row's own times. A
// pulled end before its start is the server's and is taken.
TEST_F(StorePullMerge, PulledTimesThatAreNoInstantLeaveTheRowAndThePageMergesOn) {
  struct Case {
    const char* name;
    bool local;  // a stored row e1 first
    std::string start;
    std::optional<std::string> end;
    bool deleted;
    const char* task;         // of e1 afterwards; nullptr: no row
    const char* start_after;  // of e1 afterwards
    bool deleted_after;
  } cases[] = {
      {"a start that is a word, over a stored row", true, "garbage", "2025-02-01T10:00:00+00:00", false, "Local",
       "2025-02-01T09:00:00+00:00", false},
      {"a start without a zone, a new row", false, "2025-02-01 09:00:00", std::nullopt, false, nullptr, nullptr, false},
      {"an end that is a word, over a stored row", true, "2025-02-01T09:00:00+00:00", "later", false, "Local",
       "2025-02-01T09:00:00+00:00", false},
      {"the deletion of a stored row with a start that is a word", true, "garbage", std::nullopt, true, "Local",
       "2025-02-01T09:00:00+00:00", true},
      {"the deletion of a row never held here", false, "garbage", std::nullopt, true, nullptr, nullptr, false},
      {"an end before its start", true, "2025-02-01T09:00:00+00:00", "2025-02-01T08:00:00+00:00", false, "Pulled",
       "2025-02-01T09:00:00+00:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db, "DELETE FROM time_entries");
    if (c.local) {
      seed_entry("('e1', 'u1', NULL, NULL, 'Local', '2025-02-01T09:00:00+00:00', NULL, NULL, 1, NULL, '" +
                 std::string(kLocal) + "', 1)");
    }
    RemoteEntry odd = entry("e1", "Pulled", kLater, 2);
    odd.start_time = c.start;
    odd.end_time = c.end;
    if (c.deleted) odd.deleted_at = kLater;
    PullResponse page;
    page.time_entries = {entry("e0", "Before", kLater, 1), odd, entry("e2", "After", kLater, 1)};
    ASSERT_TRUE(apply_pull_page(db, "u1", page));
    EXPECT_EQ(text("SELECT group_concat(task) FROM (SELECT task FROM time_entries WHERE id IN ('e0', 'e2') "
                   "ORDER BY id)"),
              "Before,After");
    if (c.task == nullptr) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE id = 'e1'"), 0);
      continue;
    }
    EXPECT_EQ(text("SELECT task FROM time_entries WHERE id = 'e1'"), c.task);
    EXPECT_EQ(text("SELECT start_time FROM time_entries WHERE id = 'e1'"), c.start_after);
    EXPECT_EQ(count("SELECT deleted_at IS NOT NULL FROM time_entries WHERE id = 'e1'"), c.deleted_after ? 1 : 0);
  }

  // The server's copy of a refused change, with a start that is no instant, leaves the row too.
  must_run(db, "DELETE FROM time_entries");
  seed_entry("('e1', 'u1', NULL, NULL, 'Local', '2025-02-01T09:00:00+00:00', NULL, NULL, 1, NULL, '" +
             std::string(kLocal) + "', 0)");
  RemoteEntry copy = entry("e1", "Server's", kLater, 2);
  copy.start_time = "garbage";
  ASSERT_TRUE(take_server_entry(db, "u1", copy));
  EXPECT_EQ(text("SELECT task || '|' || start_time FROM time_entries WHERE id = 'e1'"),
            "Local|2025-02-01T09:00:00+00:00");
}

// An entry the user may not change is as the server keeps it, even when the
// local copy is newer (a server put back from a copy): nobody here may send
// that copy again. What the user may change keeps the newer local copy.
TEST_F(StorePullMerge, AnEntryTheUserMayNotChangeIsTheServersEvenWhenOlder) {
  must_run(db,
           "INSERT INTO workspaces (workspace_id, user_id, role) VALUES ('looks-on', 'u1', 'observer'), "
           "('member-of', 'u1', 'member'), ('owns', 'u1', 'owner')");
  struct Case {
    const char* name;
    const char* workspace;
    const char* maker;
    Stamp pulled;
    std::int64_t pulled_version;
    bool applied;
  } cases[] = {
      {"an observer's view, older", "looks-on", "u2", kEarlier, 1, true},
      {"a member, another's entry, older", "member-of", "u2", kEarlier, 1, true},
      {"a member, another's entry, same stamp lower version", "member-of", "u2", kLocal, 1, true},
      {"a member, another's entry, the very copy", "member-of", "u2", kLocal, 2, false},
      {"a member, their own entry, older", "member-of", "u1", kEarlier, 1, false},
      {"the owner, another's entry, older", "owns", "u2", kEarlier, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db, "DELETE FROM time_entries");
    seed_entry("('e1', 'u1', '" + std::string(c.workspace) + "', '" + c.maker +
               "', 'Local', '2025-02-01T09:00:00+00:00', NULL, NULL, 2, NULL, '" + kLocal + "', 1)");
    RemoteEntry pulled = entry("e1", "Pulled", c.pulled, c.pulled_version);
    pulled.workspace_id = c.workspace;
    pulled.created_by = c.maker;
    PullResponse page;
    page.time_entries = {pulled};
    EXPECT_EQ(apply(page), c.applied ? 1 : 0);
    EXPECT_EQ(text("SELECT task FROM time_entries"), c.applied ? "Pulled" : "Local");
  }
}

TEST_F(StorePullMerge, AppliedEntryReplacesItsFieldsAndTagsButKeepsWhatIsNotSent) {
  seed_entry("('e1', 'u1', 'w-local', 'u9', 'Local', '2025-02-01T09:00:00+00:00', 'e0', 'e-split', 4, '" +
             std::string(kEarlier) + "', '" + kLocal + "', 0)");
  must_run(db, "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('e1', 't-old')");
  RemoteEntry pulled = entry("e1", "Pulled", "2025-02-20T10:00:00Z", 0);
  pulled.project_id = "p-nowhere";  // no such project here: stored as sent
  pulled.start_time = "2025-02-01T11:00:00+02:00";
  pulled.end_time = std::nullopt;
  pulled.is_running = true;
  pulled.tags = {"t-b", "t-nowhere", "t-b"};
  PullResponse page;
  page.time_entries = {pulled};
  EXPECT_EQ(apply(page), 1);

  EXPECT_EQ(text("SELECT workspace_id || ' ' || created_by || ' ' || continued_from_id FROM time_entries"),
            "w-local u9 e0");
  EXPECT_EQ(text("SELECT split_from_id FROM time_entries"), std::nullopt);
  EXPECT_EQ(text("SELECT end_time FROM time_entries"), std::nullopt);
  EXPECT_EQ(text("SELECT project_id FROM time_entries"), "p-nowhere");
  EXPECT_EQ(count("SELECT version FROM time_entries"), 1);
  EXPECT_EQ(count("SELECT is_running FROM time_entries"), 1);
  EXPECT_EQ(text("SELECT created_at FROM time_entries"), kEarlier);
  // Instants enter in the store's one form, so the lists' text order holds.
  EXPECT_EQ(text("SELECT start_time FROM time_entries"), "2025-02-01T09:00:00+00:00");
  EXPECT_EQ(text("SELECT updated_at FROM time_entries"), "2025-02-20T10:00:00+00:00");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(tag_id, ',') FROM (SELECT tag_id FROM time_entry_tags ORDER BY tag_id)"),
            "t-b,t-nowhere");

  pulled.updated_at = "2025-02-21T10:00:00Z";
  pulled.tags = {};
  page.time_entries = {pulled};
  EXPECT_EQ(apply(page), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry_tags"), 0);
}

// Every column of a table's rows in rowid order, as one text to compare.
std::string table_dump(Connection& db, const std::string& table) {
  std::string row;
  for (const std::string& column : testing::columns_of(db, table)) {
    row += (row.empty() ? "" : " || '|' || ") + ("quote(" + column + ")");
  }
  auto dump = query_first(
      db, "SELECT group_concat(r, char(10)) FROM (SELECT " + row + " AS r FROM " + table + " ORDER BY rowid)",
      read_optional_text0);
  if (!dump) throw std::runtime_error(dump.error().text());
  return dump->value_or(std::nullopt).value_or("");
}

// Entries are written several to a statement: a page leaves what the same
// entries leave merged one page each, across the statements' edges, with
// stored rows that win and lose, old links, links named twice, and ids the
// page names twice.
TEST_F(StorePullMerge, APageOfManyEntriesLeavesWhatOnePageForEachLeaves) {
  Connection single = testing::must(open_memory_database());
  single.set_clock(clock);
  for (Connection* store : {&db, &single}) {
    for (int i = 0; i < 45; i += 3) {
      const std::string id = "e" + std::to_string(i);
      must_run(*store,
               "INSERT INTO time_entries (id, user_id, task, start_time, version, updated_at, is_synced) VALUES ('" +
                   id + "', 'u1', 'Local', '2025-02-01T09:00:00+00:00', 2, '" + (i % 2 == 0 ? kLater : kLocal) +
                   "', 0)");
      must_run(*store, "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('" + id + "', 't-old')");
    }
    must_run(*store, "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('e40', 't-left')");  // no entry
  }
  PullResponse page;
  for (int i = 0; i < 45; ++i) {
    RemoteEntry e = entry("e" + std::to_string(i), "Pulled " + std::to_string(i), kLocal, i % 4);
    e.updated_at = i % 7 == 0 ? std::optional<std::string>() : std::optional<std::string>("2025-02-10T10:00:00Z");
    for (int t = 0; t < i % 4; ++t) e.tags.push_back("t" + std::to_string(t));
    if (i % 9 == 0) e.tags.push_back("t0");
    e.billable_rate = i % 2 == 0 ? std::optional<double>(12.5) : std::nullopt;
    page.time_entries.push_back(std::move(e));
  }
  // Ids named twice: within the first sixteen (newer, then older), and once
  // just past them, older, while the first one's write still waits.
  auto again = [&](std::size_t of, std::size_t at, const char* task, const char* stamp) {
    RemoteEntry copy = page.time_entries[of];
    copy.task = task;
    copy.updated_at = stamp;
    copy.tags = {"t9"};
    page.time_entries.insert(page.time_entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
  };
  again(13, 16, "Again past the run", "2025-02-05T10:00:00Z");
  again(8, 10, "Again, older", "2025-02-09T10:00:00Z");
  again(5, 7, "Again", "2025-02-11T10:00:00Z");
  const std::int64_t together = apply(page);
  std::int64_t one_by_one = 0;
  for (const RemoteEntry& e : page.time_entries) {
    PullResponse alone;
    alone.time_entries = {e};
    auto applied = apply_pull_page(single, "u1", alone);
    ASSERT_TRUE(applied) << applied.error().text();
    one_by_one += *applied;
  }
  EXPECT_EQ(together, one_by_one);
  EXPECT_EQ(table_dump(db, "time_entries"), table_dump(single, "time_entries"));
  EXPECT_EQ(table_dump(db, "time_entry_tags"), table_dump(single, "time_entry_tags"));
  EXPECT_EQ(text("SELECT task FROM time_entries WHERE id = 'e5'"), "Again");
  EXPECT_EQ(text("SELECT task FROM time_entries WHERE id = 'e8'"), "Pulled 8");
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE task = 'Again past the run'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry_tags WHERE tag_id = 't-left'"), 0);
}

TEST_F(StorePullMerge, NewEntryWithoutAStampTakesTheMergeTime) {
  PullResponse page;
  page.time_entries = {entry("e1", "Pulled", std::nullopt, 7)};
  EXPECT_EQ(apply(page), 1);
  EXPECT_EQ(text("SELECT updated_at FROM time_entries"), kNow);
  EXPECT_EQ(text("SELECT user_id FROM time_entries"), "u1");
  EXPECT_EQ(count("SELECT version FROM time_entries"), 7);
}

}  // namespace
}  // namespace th::store
