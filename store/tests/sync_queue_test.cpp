// The sync queue: queuing, reading in order, discarding and marking sent.
#include "store/sync_queue.hpp"

#include <gtest/gtest.h>

#include "records/encoding.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

using testing::must_run;

class StoreSyncQueue : public testing::StoreFixture {
 protected:
  // Goes through enqueue_sync_op, so the queuing switch and the pinned clock apply as they do for
  // real callers. A failed ASSERT leaves only this helper; the test itself carries on.
  void enqueue(const char* user, const char* type, const char* action, const std::string& payload) {
    auto status = enqueue_sync_op(db, user, type, action, payload);
    ASSERT_TRUE(status) << status.error().text();
  }
};

TEST_F(StoreSyncQueue, FreshRowTakesDefaultsAndTheQueuingInstant) {
  enqueue("u1", "time_entry", "create", R"({"id":"e1"})");
  struct Row {
    std::string user, type, action, payload, created_at;
    std::int64_t retry;
    std::optional<std::string> last_error, workspace;
  };
  // The result has two layers, an error or an optional row, which is why both are checked before
  // the double dereference. The lambda spells out its return type so that a failed column read can
  // be handed back as an error.
  auto row = query_first(
      db,
      "SELECT user_id, entity_type, action, payload, created_at, retry_count, last_error, workspace_id FROM sync_queue",
      [](const Statement& s) -> Result<Row> {
        return Row{TH_TRY(s.text(0)), TH_TRY(s.text(1)),    TH_TRY(s.text(2)),          TH_TRY(s.text(3)),
                   TH_TRY(s.text(4)), TH_TRY(s.integer(5)), TH_TRY(s.optional_text(6)), TH_TRY(s.optional_text(7))};
      });
  ASSERT_TRUE(row && *row);
  const Row& r = **row;
  EXPECT_EQ(r.user, "u1");
  EXPECT_EQ(r.type, "time_entry");
  EXPECT_EQ(r.action, "create");
  EXPECT_EQ(r.payload, R"({"id":"e1"})");
  // This is the fixture's pinned instant, so the queuing time comes from the connection's clock
  // and not from the machine's.
  EXPECT_EQ(r.created_at, "2025-03-09T14:05:00+00:00");
  EXPECT_EQ(r.retry, 0);
  EXPECT_EQ(r.last_error, std::nullopt);
  EXPECT_EQ(r.workspace, std::nullopt);
}

TEST_F(StoreSyncQueue, PushReadTakesOnlyATimeEntrysIdAndLeavesHeldRowsOut) {
  struct Case {
    const char* type;
    std::string payload;
    const char* last_error;
    bool listed;
    std::string listed_payload;
    std::optional<std::string> entry_id;
  } cases[] = {
      {"time_entry", R"({"id":"e1","task":"t"})", nullptr, true, "", "e1"},
      {"time_entry", R"({"id":"e\u0031","task":"t"})", nullptr, true, "", "e1"},
      {"time_entry", "{\"id\":\"\xC3\xA9\"}", nullptr, true, "", "\xC3\xA9"},
      {"time_entry", R"( {"id":"e1"})", nullptr, true, "", "e1"},
      {"time_entry", R"({"task":"t","id":"e1"})", nullptr, true, "", "e1"},
      {"time_entry", R"({"id":"e1)", nullptr, true, "", std::nullopt},
      {"time_entry", R"({"id":5})", nullptr, true, "", std::nullopt},
      {"time_entry", "not json", nullptr, true, "", std::nullopt},
      {"time_entry", R"(["e2"])", nullptr, true, "", std::nullopt},
      {"client", R"({"id":"c1"})", "no such table", true, R"({"id":"c1"})", std::nullopt},
      {"client", "not json", nullptr, true, "not json", std::nullopt},
      {"project", R"({"id":"p1"})", "forbidden: not a member", false, "", std::nullopt},
  };
  for (const Case& c : cases) {
    enqueue("u1", c.type, "create", c.payload);
    if (c.last_error) {
      // last_insert_rowid() refers to the row queued just above on this same connection, so no
      // other insert may come between the two.
      ASSERT_TRUE(execute(db, "UPDATE sync_queue SET last_error = ?1 WHERE id = last_insert_rowid()",
                          std::string(c.last_error)));
    }
  }
  // A row of another user; if the read returned it, the final comparison of sizes would fail.
  enqueue("u2", "client", "create", R"({"id":"c9"})");
  // The last argument is matched against the start of last_error: "forbidden: not a member" holds
  // its row back, while "no such table" leaves its row in the list.
  auto rows = load_push_queue(db, "u1", "forbidden");
  ASSERT_TRUE(rows) << rows.error().text();
  // Walks the returned rows while the loop walks the cases. Cases that are held back do not
  // advance it, so the order of the rows is tested along with their content.
  std::size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    if (!c.listed) continue;
    // Has to be an ASSERT: going on would index past the end of the rows.
    ASSERT_LT(at, rows->size());
    const PushQueueRow& row = (*rows)[at++];
    EXPECT_EQ(row.entity_type, c.type);
    EXPECT_EQ(row.payload, c.listed_payload);
    EXPECT_EQ(row.entry_id, c.entry_id);
  }
  // Eleven of the twelve cases are listed, and nothing may follow them.
  EXPECT_EQ(at, rows->size());
}

// Skipping the queue is no error for the caller: the helper asserts success, and the count shows
// that nothing was written.
TEST_F(StoreSyncQueue, SwitchedOffQueuesNothingAndSucceeds) {
  db.set_sync_queuing(SyncQueuing::off);
  enqueue("u1", "client", "create", "{}");
  auto pending = count_queue(db, "u1");
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, 0);
}

TEST_F(StoreSyncQueue, BatchComesInIdOrderPerUserWithinTheLimit) {
  enqueue("u1", "time_entry", "create", R"({"id":"e1"})");
  enqueue("u2", "client", "create", R"({"id":"c9"})");
  enqueue("u1", "settings", "update", "{}");
  enqueue("u1", "client", "delete", R"({"id":"c1"})");
  // Ids are handed out across users, so u1 holds 1, 3 and 4 while u2 holds 2. That is why the
  // third item of u1 has id 4.
  auto all = testing::next_queue_batch(db, "u1", std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0], (testing::QueueItem{1, "time_entry", "create", R"({"id":"e1"})", 0}));
  EXPECT_EQ((*all)[1].entity_type, "settings");
  EXPECT_EQ((*all)[2].id, 4);
  auto two = testing::next_queue_batch(db, "u1", 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // A limit of zero means no rows, not an unlimited read.
  auto none = testing::next_queue_batch(db, "u1", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Reading batches removes nothing from the queue.
  EXPECT_EQ(*count_queue(db, "u1"), 3);
  EXPECT_EQ(*count_queue(db, "u2"), 1);
}

TEST_F(StoreSyncQueue, ViewTakesTheColumnThenThePayloadWorkspace) {
  enqueue("u1", "time_entry", "create", R"({"id":"e1","workspace_id":"w-payload"})");
  enqueue("u1", "time_entry", "create", R"({"id":"e2","workspace_id":"w-payload"})");
  enqueue("u1", "settings", "update", R"({"theme":"slate"})");
  // Row 2 now names a workspace in both places and the column must win. Row 1 has it only in the
  // payload, row 3 in neither.
  must_run(db, "UPDATE sync_queue SET workspace_id = 'w-column' WHERE id = 2");
  // Raises the retry count from 0 to 1 and stores the text. The view still lists the row, unlike
  // the push read, which leaves out rows held back with such an error.
  ASSERT_TRUE(record_push_failure(db, 3, "forbidden"));
  auto view = load_queue_view(db, "u1", 200);
  ASSERT_TRUE(view) << view.error().text();
  ASSERT_EQ(view->size(), 3u);
  EXPECT_EQ((*view)[0].workspace_id, "w-payload");
  EXPECT_EQ((*view)[1].workspace_id, "w-column");
  EXPECT_EQ((*view)[2].workspace_id, std::nullopt);
  EXPECT_EQ((*view)[2].retry_count, 1);
  EXPECT_EQ((*view)[2].last_error, "forbidden");
  // A missing workspace is written as null instead of being dropped, and the payload is not part
  // of the encoded view.
  EXPECT_EQ(
      records::encode_result((*view)[2]),
      R"({"id":3,"entity_type":"settings","action":"update","retry_count":1,"last_error":"forbidden","workspace_id":null})");
}

TEST_F(StoreSyncQueue, RemovingItemsIsAllOrNothing) {
  for (int i = 0; i < 4; ++i) enqueue("u1", "tag", "create", "{}");
  // An empty list is a valid request and succeeds.
  ASSERT_TRUE(remove_queue_items(db, {}));
  // Id 99 does not exist, and that is no error: the call is about the rows being gone afterwards.
  ASSERT_TRUE(remove_queue_items(db, {1, 3, 99}));
  ASSERT_TRUE(remove_queue_item(db, 4));
  auto left = testing::next_queue_batch(db, "u1", 10);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, 2);

  // A failing delete in the middle leaves every row in place.
  must_run(db,
           "CREATE TRIGGER refuse BEFORE DELETE ON sync_queue WHEN old.id = 2 BEGIN SELECT RAISE(ABORT, 'refused'); "
           "END;");
  enqueue("u1", "tag", "create", "{}");
  // The refused id comes last in the list, so whatever was deleted before it has to be rolled
  // back. The count of two shows that both rows are still there.
  auto failed = remove_queue_items(db, {5, 2});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().source_text(), "refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 2);
}

TEST_F(StoreSyncQueue, DroppingOneItemMarksItsRecordSent) {
  must_run(db,
           "INSERT INTO projects (id, user_id, name, updated_at, is_synced) VALUES ('p1', 'u1', 'P', 't', 0);"
           "INSERT INTO projects (id, user_id, name, updated_at, is_synced) VALUES ('p2', 'u1', 'Q', 't', 0);");
  enqueue("u1", "project", "update", R"({"id":"p1","name":"P"})");
  enqueue("u1", "settings", "update", R"({"id":"p2"})");
  enqueue("u1", "project", "update", "not json");
  enqueue("u2", "project", "update", R"({"id":"p2"})");
  // The cases share one store and build on each other, so their order matters: the rows left run
  // 4, 3, 2, 1, 1, and p1 stays marked once its item is dropped.
  struct Case {
    const char* name;
    const char* user;
    std::int64_t id;
    bool dropped;
    std::int64_t p1_synced, p2_synced, rows_left;
  } cases[] = {
      {"another user's item", "u1", 4, false, 0, 0, 4},
      {"project item", "u1", 1, true, 1, 0, 3},
      {"settings item marks nothing", "u1", 2, true, 1, 0, 2},
      {"payload that does not parse", "u1", 3, true, 1, 0, 1},
      {"already gone", "u1", 1, false, 1, 0, 1},
  };
  // Item 4 belongs to u2, so u1 cannot drop it. The settings item carries the id p2, but its type
  // is no record type, so project p2 stays unsynced. A payload that does not parse still lets its
  // item go.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dropped = drop_queue_item(db, c.user, c.id);
    // An item that is missing or belongs to someone else gives success with false, not an error.
    ASSERT_TRUE(dropped) << dropped.error().text();
    EXPECT_EQ(*dropped, c.dropped);
    EXPECT_EQ(count("SELECT is_synced FROM projects WHERE id = 'p1'"), c.p1_synced);
    EXPECT_EQ(count("SELECT is_synced FROM projects WHERE id = 'p2'"), c.p2_synced);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), c.rows_left);
  }
}

TEST_F(StoreSyncQueue, DroppingAWorkspaceDeletesItsItemsAndMarksItsRecords) {
  // c1 and e1 lie in w1 and t1 in w2. Only c1 and t1 get queue items, so e1 shows what happens to
  // a record that has none.
  must_run(db,
           "INSERT INTO clients (id, user_id, workspace_id, name, updated_at) VALUES ('c1', 'u1', 'w1', 'C', 't');"
           "INSERT INTO tags (id, user_id, workspace_id, name, updated_at) VALUES ('t1', 'u1', 'w2', 'T', 't');"
           "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at) VALUES "
           "('e1', 'u1', 'w1', 'Work', 's', 'u');");
  enqueue("u1", "client", "create", R"({"id":"c1","workspace_id":"w1"})");
  enqueue("u1", "tag", "create", R"({"id":"t1","workspace_id":"w2"})");
  enqueue("u1", "tag", "create", R"({"id":"t1"})");
  enqueue("u2", "tag", "create", R"({"id":"x","workspace_id":"w1"})");
  // The third item now belongs to w1 through its column alone. For u1, w1 therefore covers item 1
  // by its payload and item 3 by its column.
  must_run(db, "UPDATE sync_queue SET workspace_id = 'w1' WHERE id = 3");

  // An empty workspace id matches nothing and is no error.
  auto empty = drop_workspace_queue(db, "u1", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 4);

  auto dropped = drop_workspace_queue(db, "u1", "w1");
  ASSERT_TRUE(dropped) << dropped.error().text();
  // Items 1 and 3 go. Item 2 belongs to w2, and item 4 names w1 but is u2's.
  EXPECT_EQ(*dropped, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 2);
  EXPECT_EQ(count("SELECT is_synced FROM clients WHERE id = 'c1'"), 1);
  // e1 had no queue item and is marked all the same, because marking goes by the workspace of the
  // record.
  EXPECT_EQ(count("SELECT is_synced FROM time_entries WHERE id = 'e1'"), 1);
  // Item 3 named t1 and was dropped with w1, yet the tag itself lies in w2 and so stays unsynced.
  EXPECT_EQ(count("SELECT is_synced FROM tags WHERE id = 't1'"), 0);

  // A workspace without queued items still has its records marked.
  must_run(db, "UPDATE tags SET is_synced = 0");
  auto none = drop_workspace_queue(db, "u1", "w2-empty");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  auto w2 = drop_workspace_queue(db, "u1", "w2");
  ASSERT_TRUE(w2);
  // Only item 2 was left for u1 in w2; dropping it marks t1 at last.
  EXPECT_EQ(*w2, 1);
  EXPECT_EQ(count("SELECT is_synced FROM tags WHERE id = 't1'"), 1);
}

TEST_F(StoreSyncQueue, CountTakesOnlyTheUsersRows) {
  // Other users sort before and after the counted one, and one id only
  // differs from it by a trailing character or a letter's case.
  const char* users[] = {"a", "m", "m", "m ", "M", "mm", "z", "m"};
  // The rows of "m" are not queued in one run: the last comes after "z", so the count cannot rely
  // on neighbouring rows.
  for (const char* user : users) ASSERT_TRUE(enqueue_sync_op(db, user, "tag", "create", "{}"));
  struct Case {
    const char* user;
    std::int64_t count;
  } cases[] = {{"m", 3}, {"a", 1}, {"M", 1}, {"m ", 1}, {"nobody", 0}, {"", 0}};
  // User ids are compared exactly: "m" has three rows, and "m " and "M" have one each. An unknown
  // or empty user gives zero instead of an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    auto pending = count_queue(db, c.user);
    ASSERT_TRUE(pending) << pending.error().text();
    EXPECT_EQ(*pending, c.count);
  }
}

TEST_F(StoreSyncQueue, CountFailureCarriesItsContext) {
  must_run(db, "DROP TABLE sync_queue");
  auto pending = count_queue(db, "u1");
  ASSERT_FALSE(pending);
  // The text names the step that failed, while source_text holds SQLite's own message.
  EXPECT_EQ(pending.error().text(), "counting sync queue");
  EXPECT_EQ(pending.error().source_text(), "no such table: sync_queue");
}

}  // namespace
}  // namespace th::store
