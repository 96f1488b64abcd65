// Full re-sync, the back-fills, marking pushed references, flagging a client and forgetting a server.
#include "store/resync.hpp"

#include <gtest/gtest.h>

#include "records/json/json.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

using testing::must_run;

// The time the tests take as now. A settings payload queued by a full re-sync is expected to carry
// it, so it has to agree with the clock of the fixture; no test here sets one.
constexpr const char* kNow = "2025-03-09T14:05:00+00:00";

// Fixture that seeds two users' records as if an earlier sync had finished, and reads the queue
// back as parsed items. u2's rows are there to show that a call for u1 leaves them alone.
class StoreResync : public testing::StoreFixture {
 protected:
  // u1: a live client without colour, an archived one, a deleted one; a
  // project without client; a tag; a live and a deleted entry; a settings
  // row; the queue, stamps and cursor of an earlier sync. u2 has its own.
  void seed() {
    // All rows with an is_synced flag start at 1, so a test decides what counts as unsent by
    // clearing flags itself. u1 has three clients, one project, one tag, two entries and one
    // settings row, which makes eight items in a full re-sync. user_settings and sync_revisions
    // hold a row for u1 only, which lets the tests query them without a user filter.
    must_run(db,
             "INSERT INTO clients (id, user_id, workspace_id, name, color, archived, updated_at, deleted_at, "
             "is_synced) VALUES "
             "('c-live', 'u1', 'w1', 'Live', NULL, 0, '2025-01-01T00:00:00+00:00', NULL, 1),"
             "('c-arch', 'u1', NULL, 'Arch', 'red', 1, '2025-01-02T00:00:00+00:00', NULL, 1),"
             "('c-gone', 'u1', 'w1', 'Gone', NULL, 0, '2025-02-01T00:00:00+00:00', '2025-02-01T00:00:00+00:00', 1),"
             "('c-theirs', 'u2', 'w1', 'Theirs', NULL, 0, '2025-01-01T00:00:00+00:00', NULL, 1);"
             "INSERT INTO projects (id, user_id, workspace_id, client_id, name, billable_default, hourly_rate, "
             "budget, currency, archived, updated_at, is_synced) VALUES "
             "('p-solo', 'u1', 'w1', NULL, 'Solo', 1, 12.5, NULL, 'EUR', 0, '2025-01-03T00:00:00+00:00', 1);"
             "INSERT INTO tags (id, user_id, name, updated_at, is_synced) VALUES "
             "('t-one', 'u1', 'one', '2025-01-04T00:00:00+00:00', 1);"
             "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, deleted_at, is_synced) VALUES "
             "('e-live', 'u1', 'Live', '2025-01-05T09:00:00+00:00', '2025-01-05T10:00:00+00:00', NULL, 1),"
             "('e-gone', 'u1', 'Gone', '2025-01-06T09:00:00+00:00', '2025-02-02T00:00:00+00:00', "
             "'2025-02-02T00:00:00+00:00', 1),"
             "('e-theirs', 'u2', 'Theirs', '2025-01-06T09:00:00+00:00', '2025-01-06T10:00:00+00:00', NULL, 1);"
             "INSERT INTO user_settings (user_id, week_start, updated_at) VALUES ('u1', 'sunday', "
             "'2025-01-07T00:00:00+00:00');"
             "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES "
             "('u1', 'client', 'update', '{\"id\":\"c-live\"}', 'x'), ('u2', 'client', 'update', "
             "'{\"id\":\"c-theirs\"}', 'x');"
             "INSERT INTO sync_state (user_id, last_pull_at, last_push_at) VALUES ('u1', 'a', 'b'), ('u2', 'a', 'b');"
             "INSERT INTO sync_revisions (user_id, workspace_id, last_revision) VALUES ('u1', 'w1', 40);");
  }

  std::vector<testing::QueueItem> queue(const char* user = "u1") {
    // The limit of 1000 is far above what a test queues, so one batch is the whole queue. Items
    // come in queue order, and the tests rely on their indexes.
    auto items = testing::next_queue_batch(db, user, 1000);
    if (!items) throw std::runtime_error(items.error().text());
    return *items;
  }

  static json::Value payload_of(const testing::QueueItem& item) {
    // Parsing lets a test check single fields without depending on key order or spacing; the tests
    // that care about the exact text compare item.payload itself.
    auto value = json::parse(item.payload);
    if (!value) throw std::runtime_error(value.error().text());
    return *value;
  }
};

TEST_F(StoreResync, FullResyncQueuesEveryRecordOnceAndDeletionsAsDeletes) {
  seed();
  // The update for c-live that seed() left in the queue must disappear: the result is eight items,
  // not nine.
  ASSERT_TRUE(requeue_everything(db, "u1"));

  // The order is part of the expectation: clients come before projects, projects and tags before
  // time entries, and the settings last. Records that others refer to are thus queued ahead of
  // them. Live rows go out as "create" although they were synced before.
  struct Expected {
    const char* type;
    const char* action;
    const char* id;
  } expected[] = {
      {"client", "create", "c-live"},     {"client", "create", "c-arch"},  {"client", "delete", "c-gone"},
      {"project", "create", "p-solo"},    {"tag", "create", "t-one"},      {"time_entry", "create", "e-live"},
      {"time_entry", "delete", "e-gone"}, {"settings", "update", nullptr},
  };
  const auto items = queue();
  // Stops the test on a wrong count, since the loop and the checks after it index items and
  // expected by position.
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].payload);
    EXPECT_EQ(items[i].entity_type, expected[i].type);
    EXPECT_EQ(items[i].action, expected[i].action);
    // The settings row has no id to compare, marked by nullptr; its payload is checked separately
    // below.
    if (expected[i].id) {
      EXPECT_EQ(payload_of(items[i])["id"], expected[i].id);
    }
  }
  // A deletion reaches the server with its stamp, never as a live record.
  EXPECT_EQ(payload_of(items[2])["deleted_at"], "2025-02-01T00:00:00+00:00");
  EXPECT_EQ(payload_of(items[6])["deleted_at"], "2025-02-02T00:00:00+00:00");
  EXPECT_TRUE(payload_of(items[5])["deleted_at"].is_null());

  const json::Value settings = payload_of(items[7]);
  // The payload carries the current time, while the stored row keeps its stamp of 2025-01-07, as
  // the check on user_settings shows. The new stamp exists only in what is sent.
  EXPECT_EQ(settings["updated_at"], kNow);
  EXPECT_EQ(settings["week_start"], "sunday");
  EXPECT_EQ(text("SELECT updated_at FROM user_settings"), "2025-01-07T00:00:00+00:00");

  // The pull and push stamps of u1 are dropped, but the revision cursor stays at 40, so a full
  // re-sync sends everything again without resetting that cursor.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state WHERE user_id = 'u1'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state WHERE user_id = 'u2'"), 1);
  EXPECT_EQ(count("SELECT last_revision FROM sync_revisions"), 40);
  EXPECT_EQ(queue("u2").size(), 1u);
  for (const char* table : {"clients", "projects", "tags", "time_entries"}) {
    SCOPED_TRACE(table);
    // Queuing a record also clears its flag, so no row of u1 may still be marked as synced. The
    // second query looks for rows of u2 that were cleared by mistake; clients and time_entries
    // have such rows.
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE user_id = 'u1' AND is_synced = 1"), 0);
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE user_id = 'u2' AND is_synced = 0"), 0);
  }
}

TEST_F(StoreResync, BackFillPayloadsAreBuiltFromTheRowInKeyOrder) {
  seed();
  // The updates have no user filter, so c-theirs is cleared too, yet only u1's rows may be queued.
  // The tag keeps its flag and stays out, which leaves three clients and one project.
  must_run(db, "UPDATE clients SET is_synced = 0; UPDATE projects SET is_synced = 0; DELETE FROM sync_queue");
  ASSERT_TRUE(queue_unsynced_references(db, "u1"));
  const auto items = queue();
  ASSERT_EQ(items.size(), 4u);
  // Compared as raw text to fix the key order, which is alphabetical, and the types: archived 0
  // becomes false, and a NULL column is written as null and not left out.
  EXPECT_EQ(items[0].payload, R"({"archived":false,"color":null,"deleted_at":null,"id":"c-live","name":"Live",)"
                              R"("updated_at":"2025-01-01T00:00:00+00:00","user_id":"u1","workspace_id":"w1"})");
  EXPECT_EQ(items[1].payload, R"({"archived":true,"color":"red","deleted_at":null,"id":"c-arch","name":"Arch",)"
                              R"("updated_at":"2025-01-02T00:00:00+00:00","user_id":"u1","workspace_id":null})");
  EXPECT_EQ(items[2].action, "delete");
  // Here billable_default 1 becomes true and 12.5 stays a number, while the missing budget and
  // client are sent as null.
  EXPECT_EQ(items[3].payload,
            R"({"archived":false,"billable_default":true,"budget":null,"client_id":null,"color":null,)"
            R"("currency":"EUR","deleted_at":null,"hourly_rate":12.5,"id":"p-solo","name":"Solo",)"
            R"("updated_at":"2025-01-03T00:00:00+00:00","user_id":"u1","workspace_id":"w1"})");
}

TEST_F(StoreResync, BackFillSkipsWhatIsQueuedAndQueuesNothingTwice) {
  seed();
  // Three near matches are placed in the queue. The item for c-live counts although it is a delete
  // and the row is live: the action does not matter. The one for c-arch belongs to u2, and the one
  // for c-gone is a project item, so neither of those keeps its client out.
  must_run(db,
           "UPDATE clients SET is_synced = 0 WHERE user_id = 'u1'; DELETE FROM sync_queue;"
           "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES "
           "('u1', 'client', 'delete', '{\"id\":\"c-live\"}', 'x'),"
           "('u2', 'client', 'update', '{\"id\":\"c-arch\"}', 'x'),"
           "('u1', 'project', 'update', '{\"id\":\"c-gone\"}', 'x')");
  ASSERT_TRUE(queue_unsynced_references(db, "u1"));
  // Another user's item or another type's item of the same id does not count.
  auto items = queue();
  // Two items of u1 were there before and two are added, so the new ones sit at indexes 2 and 3.
  // p-solo is still marked as synced and adds nothing.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(payload_of(items[2])["id"], "c-arch");
  EXPECT_EQ(payload_of(items[3])["id"], "c-gone");
  // The flags are still cleared after queuing, so it is the items already in the queue that stop a
  // second run from adding them again.
  ASSERT_TRUE(queue_unsynced_references(db, "u1"));
  EXPECT_EQ(queue().size(), 4u);
}

TEST_F(StoreResync, EntryBackFillQueuesUnsentEntriesWithoutAnItem) {
  seed();
  // The flags are cleared before the two new entries go in, so e-sent keeps its 1. Of u1's four
  // entries, e-queued already has an item and e-sent is synced, leaving e-live and e-gone to be
  // queued after the existing item.
  must_run(db,
           "UPDATE time_entries SET is_synced = 0; DELETE FROM sync_queue;"
           "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, is_synced) VALUES "
           "('e-queued', 'u1', 'Q', '2025-01-08T09:00:00+00:00', '2025-01-08T09:00:00+00:00', 0),"
           "('e-sent', 'u1', 'S', '2025-01-08T09:00:00+00:00', '2025-01-08T09:00:00+00:00', 1);"
           "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES "
           "('u1', 'time_entry', 'update', '{\"id\":\"e-queued\"}', 'x')");
  ASSERT_TRUE(queue_unsynced_entries(db, "u1"));
  const auto items = queue();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(payload_of(items[1])["id"], "e-live");
  EXPECT_EQ(items[1].action, "create");
  EXPECT_EQ(payload_of(items[2])["id"], "e-gone");
  EXPECT_EQ(items[2].action, "delete");
}


// The back-fill runs when a personal workspace's rows are adopted into a team:
// it queues only what the user may change there, as the full re-sync does, so
// nothing the server is bound to refuse goes out.
TEST_F(StoreResync, EntryBackFillQueuesOnlyEntriesTheUserMayChange) {
  // e-own was created by u1 and e-theirs by u9, both in the team; e-solo has no workspace. An
  // owner may change all three, a member only what they created, and an observer nothing in the
  // team. e-solo is queued for each role, because the team's role does not reach it.
  struct Case {
    const char* role;
    const char* queued;  // the ids, in queue order
  } cases[] = {
      {"owner", "e-own e-theirs e-solo"},
      {"member", "e-own e-solo"},
      {"observer", "e-solo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    // Each round inserts the same ids again, so the rows and items of the round before have to go
    // first.
    must_run(db, "DELETE FROM time_entries; DELETE FROM workspaces; DELETE FROM sync_queue");
    must_run(db,
             "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, role) VALUES "
             "('w-team', 'u1', 'Team', 0, 0, '" +
                 std::string(c.role) +
                 "');"
                 "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, start_time, updated_at, "
                 "is_synced) VALUES "
                 "('e-own', 'u1', 'w-team', 'u1', 'Own', '2025-01-08T09:00:00+00:00', '2025-01-08T09:00:00+00:00', 0),"
                 "('e-theirs', 'u1', 'w-team', 'u9', 'Theirs', '2025-01-08T09:00:00+00:00', "
                 "'2025-01-08T09:00:00+00:00', 0),"
                 "('e-solo', 'u1', NULL, NULL, 'Solo', '2025-01-08T09:00:00+00:00', '2025-01-08T09:00:00+00:00', 0)");
    ASSERT_TRUE(queue_unsynced_entries(db, "u1"));
    std::string ids;
    for (const testing::QueueItem& item : queue()) {
      // Joins the ids with single spaces, so that one comparison checks which entries were queued
      // and in what order.
      ids += (ids.empty() ? "" : " ") + payload_of(item)["id"].get<std::string>();
    }
    EXPECT_EQ(ids, c.queued);
  }
}
TEST_F(StoreResync, SwitchedOffQueuingStillClearsTheQueueAndTheFlags) {
  seed();
  // With queuing off the call must still succeed: the old item goes and nothing replaces it, but
  // the flags are cleared as usual. The three rows are c-live, c-arch and c-gone, and they stay
  // marked as unsent.
  db.set_sync_queuing(SyncQueuing::off);
  ASSERT_TRUE(requeue_everything(db, "u1"));
  EXPECT_EQ(queue().size(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE user_id = 'u1' AND is_synced = 0"), 3);
}

TEST_F(StoreResync, MarkingWaitsUntilNoItemIsLeft) {
  seed();
  // The project has an item waiting and the tag has none. The tag's flag is set to NULL to show
  // that NULL is treated as not synced and also becomes 1.
  must_run(db,
           "UPDATE projects SET is_synced = 0; UPDATE tags SET is_synced = NULL; DELETE FROM sync_queue;"
           "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES "
           "('u1', 'project', 'update', '{\"id\":\"p-solo\"}', 'x')");
  // Marking p-solo now would be too early, as its change is still in the queue; once the item is
  // gone, the same call below marks it. The tag does not have to wait for the project.
  ASSERT_TRUE(mark_pushed_references_synced(db, "u1"));
  EXPECT_EQ(count("SELECT is_synced FROM projects"), 0);
  EXPECT_EQ(count("SELECT is_synced FROM tags"), 1);

  must_run(db, "DELETE FROM sync_queue");
  ASSERT_TRUE(mark_pushed_references_synced(db, "u1"));
  EXPECT_EQ(count("SELECT is_synced FROM projects"), 1);
}

TEST_F(StoreResync, FlaggedClientIsQueuedByTheNextBackFill) {
  seed();
  must_run(db, "DELETE FROM sync_queue");
  // Clearing the flag is all this does; the item is made by the back-fill called afterwards.
  ASSERT_TRUE(flag_client_unsynced(db, "c-live", "u1"));
  // An id that belongs to another user matches no row, and that counts as success and not as an
  // error.
  ASSERT_TRUE(flag_client_unsynced(db, "c-theirs", "u1"));  // not u1's: untouched
  EXPECT_EQ(count("SELECT is_synced FROM clients WHERE id = 'c-theirs'"), 1);
  ASSERT_TRUE(queue_unsynced_references(db, "u1"));
  const auto items = queue();
  // The other rows of u1 are still marked as synced, so the flagged client is the only item, and
  // as a live row it is queued as "create".
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].entity_type, "client");
  EXPECT_EQ(items[0].action, "create");
  EXPECT_EQ(payload_of(items[0])["id"], "c-live");
}

TEST_F(StoreResync, ForgettingTheServerKeepsTheQueueAndTheRecords) {
  seed();
  // Both users get a row for the same workspace, so a delete by workspace id alone would also
  // remove u2's and bring the counts below to 0.
  must_run(db,
           "INSERT INTO workspaces (workspace_id, user_id, name) VALUES ('w1', 'u1', 'W'), ('w1', 'u2', 'W');"
           "INSERT INTO workspace_members (workspace_id, user_id) VALUES ('w1', 'u1'), ('w1', 'u2');"
           "UPDATE user_settings SET active_workspace_id = 'w1'");
  // Drops what came from the server for u1: revisions, stamps, workspaces and members. The active
  // workspace is reset as well, since it would otherwise point to a workspace that is no longer
  // stored. The rows left in sync_state, workspaces and workspace_members are u2's. Unsent changes
  // and the records themselves stay.
  ASSERT_TRUE(clear_sync_data(db, "u1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_revisions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_members"), 1);
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), std::nullopt);
  EXPECT_EQ(queue().size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 4);

  // Nothing left to forget is no failure.
  EXPECT_TRUE(clear_sync_data(db, "u1"));
  EXPECT_TRUE(clear_sync_data(db, "nobody"));
}

TEST_F(StoreResync, ForgettingTheServerIsAllOrNothing) {
  seed();
  // Makes the update of the settings fail inside clear_sync_data. SQLite fires the trigger for
  // each updated row, so this works only because seed() stored a settings row for u1.
  must_run(db, "CREATE TRIGGER refuse BEFORE UPDATE ON user_settings BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto status = clear_sync_data(db, "u1");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().text().find("refused"), std::string::npos);
  // Both rows must still be there, whether they were deleted before the refused update and rolled
  // back or not yet reached. A partly cleared state would leave the cursor and the stamps
  // disagreeing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_revisions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state WHERE user_id = 'u1'"), 1);
}

}  // namespace
}  // namespace th::store
