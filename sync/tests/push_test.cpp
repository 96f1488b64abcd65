// The push against a real store file and a scripted transport: order, batches, the answer's effect on each row.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "store/database.hpp"
#include "store/references.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/time_entries.hpp"
#include "sync/answers.hpp"
#include "sync/push.hpp"
#include "sync/tests/push_fixture.hpp"
#include "test_support/temp_folder.hpp"

namespace th::sync {
namespace {

namespace fs = std::filesystem;

// The push's rules, each batch built, sent and acted on in turn (the
// pipeline's own timing is push_pipeline_test's).
class Push : public PushFixture {};

// The entries are queued before the references, so the order checked below can only come from the
// push's own sorting. 247 entries and 3 references make 250 rows: batches of 100, 100 and 50, the
// first holding the 3 references and 97 entries.
TEST_F(Push, SendsInEntityOrderInBatchesOfAHundred) {
  // Queued in the reverse of the push order, 250 rows in all.
  for (int i = 0; i < 247; ++i) ASSERT_TRUE(store::insert_entry_row(db_, entry("e" + std::to_string(i))));
  // These three rows cover the workspace rule: settings carry no workspace at all, the tag has an
  // empty one to be filled in, and the client names one that must survive.
  enqueue("settings", json::Value{{"theme", "dark"}});
  enqueue("tag", json::Value{{"id", "t1"}, {"workspace_id", ""}});
  enqueue("client", json::Value{{"id", "c1"}, {"workspace_id", "ws-team"}});
  auto transport = use([](const json::Value& body) { return ok(apply_all(body)); });

  auto counts = push();
  ASSERT_TRUE(counts) << counts.error().text();
  // The three counts are the applied operations, the rejected ones, and the records dropped from
  // the device because the server refused to create them.
  EXPECT_EQ(*counts, (PushCounts{250, 0, 0}));
  ASSERT_EQ(transport->bodies.size(), 3u);
  // The first holds the references and the first entries, the two after it the rest.
  EXPECT_EQ(transport->bodies[0]["entries"].size(), 100u);
  // Only the sum is checked, so the test does not depend on which of the two later batches was
  // recorded first.
  EXPECT_EQ(transport->bodies[1]["entries"].size() + transport->bodies[2]["entries"].size(), 150u);
  EXPECT_EQ(transport->urls[0], "http://127.0.0.1:9/api/v1/sync/push");
  EXPECT_EQ(transport->bodies[0]["client_id"], "device-1");
  const json::Value& first = transport->bodies[0]["entries"];
  EXPECT_EQ(first[0]["entity_type"], "client");
  EXPECT_EQ(first[0]["payload"]["workspace_id"], "ws-team") << "a named workspace stays";
  EXPECT_EQ(first[1]["entity_type"], "tag");
  EXPECT_EQ(first[1]["payload"]["workspace_id"], "ws-personal") << "an empty one takes the default";
  EXPECT_EQ(first[2]["entity_type"], "settings");
  EXPECT_FALSE(first[2]["payload"].contains("workspace_id")) << "settings never get one";
  EXPECT_EQ(first[3]["entity_type"], "time_entry");
  EXPECT_EQ(first[3]["payload"]["workspace_id"], "ws-personal");
  EXPECT_TRUE(first[3]["payload"].contains("deleted_at")) << "entries go out as stored, delete mark included";
  EXPECT_TRUE(queued_ids().empty());
  records::SyncStatus status = *status_.lock();
  EXPECT_EQ(status.pending, 0);
  EXPECT_EQ(status.progress_done, 250);
  EXPECT_EQ(status.progress_total, 250);
}

// 150 entries make two batches, e0 to e99 and e100 to e149. The push as a whole reports failure,
// yet the first batch's rows are already deleted and are not brought back: 50 stay queued and
// progress stands at 100 of 150.
TEST_F(Push, FailedSecondBatchKeepsItsRowsAndTheFirstBatchIsGone) {
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(store::insert_entry_row(db_, entry("e" + std::to_string(i))));
  // The second batch is known by its first row.
  use([&](const json::Value& body) -> Result<HttpResponse> {
    if (body["entries"][0]["payload"]["id"] == "e100") return answer(500, R"({"error":"internal"})");
    return ok(apply_all(body));
  });
  auto counts = push();
  ASSERT_FALSE(counts);
  EXPECT_EQ(queued_ids().size(), 50u);
  records::SyncStatus status = *status_.lock();
  EXPECT_EQ(status.progress_done, 100);
  EXPECT_EQ(status.pending, 50);
  EXPECT_EQ(status.progress_total, 150);
}

// Calls apply_push_answer directly, without a transport, so answers can name rows that were never
// in the batch. The batch always holds the one row of u1; the row of u2 is in the same table but
// was not sent, so no answer may touch it.
TEST_F(Push, AnswerActsOnlyOnTheRowsOfTheBatch) {
  const std::int64_t sent = enqueue("tag", json::Value{{"id", "t1"}});
  const std::int64_t other_user = enqueue("tag", json::Value{{"id", "t2"}}, "u2");
  const std::string sent_id = std::to_string(sent);
  const std::string foreign = std::to_string(other_user);
  struct Case {
    const char* name;
    json::Value answer;
    // How many rows u1 still has queued afterwards: 0 when the answer removed the sent row, 1 when
    // it had to stay.
    std::size_t left_of_user;
    // Applied, then rejected. The third count is left out, as none of these answers drops a
    // record.
    PushCounts counts;
  } cases[] = {
      {"another user's row named as applied is left alone",
       json::Value{{"applied", {sent_id, foreign}}, {"rejected", json::Value::array()}},
       0,
       {1, 0}},
      {"a row named twice counts once", json::Value{{"applied", {sent_id, sent_id}}}, 0, {1, 0}},
      {"ids that are not numbers are passed over",
       json::Value{{"applied", {sent_id + "x", "99999999999999999999"}}},
       1,
       {0, 0}},
      {"an id never sent changes nothing",
       json::Value{{"applied", {"123456"}}, {"rejected", {{{"id", foreign}, {"reason", "forbidden"}}}}},
       1,
       {0, 0}},
      {"the last-write-wins token removes the row and counts as rejected",
       json::Value{{"rejected", {{{"id", "+" + sent_id}, {"reason", "last-write-wins"}}}}},
       0,
       {0, 1}},
      // A token is compared whole: words around it make another reason.
      {"a longer reason that mentions last-write-wins keeps the row",
       json::Value{{"rejected", {{{"id", sent_id}, {"reason", "stale: last-write-wins here"}}}}},
       1,
       {0, 1}},
      {"other refusals keep the row",
       json::Value{{"rejected", {{{"id", sent_id}, {"reason", "missing id"}}}}},
       1,
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SentOperation> batch{{sent, "tag", json::Value{{"id", "t1"}}, {}, "update"}};
    // The answer goes through text and the real reader, so cases that leave out "applied" or
    // "rejected" also show that a missing list is read as an empty one.
    records::PushResponse answer = *read_json_text<records::PushResponse>(json::write(c.answer));
    auto counts = apply_push_answer(db_, "u1", batch, answer);
    ASSERT_TRUE(counts) << counts.error().text();
    EXPECT_EQ(*counts, c.counts);
    EXPECT_EQ(queued_ids().size(), c.left_of_user);
    // Checked after each case, because one answer reaching across users would otherwise go unseen
    // in u1's count.
    EXPECT_EQ(queued_ids("u2"), std::vector<std::int64_t>{other_user});
    // Put the row back for the next case.
    if (queued_ids().empty()) {
      // The row must come back under its old id, since the answers in the table were built with
      // sent_id. A fresh enqueue could be given another number, and the later cases would then
      // name a row that does not exist.
      ASSERT_TRUE(store::execute(db_,
                                 "INSERT INTO sync_queue (id, user_id, entity_type, action, payload, created_at) "
                                 "VALUES (?1, 'u1', 'tag', 'create', '{\"id\":\"t1\"}', '2024-01-01T00:00:00+00:00')",
                                 sent));
    }
  }
}

// An entry that cannot be read is not treated like one that is gone. The row of a vanished entry
// can be deleted, but here the change still exists, so the row has to wait for a later push.
TEST_F(Push, UnreadableEntryStaysQueuedUntilItCanBeRead) {
  ASSERT_TRUE(store::insert_entry_row(db_, entry("e1")));
  // A value of the wrong storage class makes the read fail as a busy or locked store would.
  ASSERT_TRUE(store::execute(db_, "UPDATE time_entries SET start_time = X'41' WHERE id = 'e1'"));
  auto transport = use([](const json::Value& body) { return ok(apply_all(body)); });
  // The push succeeds although its only row could not be built: with no operations left there is
  // no request, and the unreadable row is not an error for the whole push.
  ASSERT_TRUE(push());
  EXPECT_TRUE(transport->bodies.empty());
  EXPECT_EQ(queued_ids().size(), 1u) << "the change must not be dropped";

  // Plain SQL adds no queue row of its own, so the single operation applied below is the row kept
  // from the first push.
  ASSERT_TRUE(store::execute(db_, "UPDATE time_entries SET start_time = '2024-03-01T09:00:00+00:00' WHERE id = 'e1'"));
  auto counts = push();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->applied, 1);
  ASSERT_EQ(transport->bodies.size(), 1u);
  EXPECT_EQ(transport->bodies[0]["entries"][0]["payload"]["id"], "e1");
  EXPECT_TRUE(queued_ids().empty());
}

// One batch of four rows meets three outcomes: e1 and e3 are sent, the row of "gone" is deleted
// because no such entry is stored, and the row of e2 stays because its entry exists but cannot be
// read.
TEST_F(Push, AnUnreadableEntryHoldsBackOnlyItsOwnRow) {
  for (const char* id : {"e1", "e2", "e3"}) ASSERT_TRUE(store::insert_entry_row(db_, entry(id)));
  ASSERT_TRUE(store::execute(db_, "UPDATE time_entries SET start_time = X'41' WHERE id = 'e2'"));
  enqueue("time_entry", json::Value{{"id", "gone"}});
  auto transport = use([](const json::Value& body) { return ok(apply_all(body)); });
  auto counts = push();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->applied, 2);
  ASSERT_EQ(transport->bodies.size(), 1u);
  const json::Value& sent = transport->bodies[0]["entries"];
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["payload"]["id"], "e1");
  EXPECT_EQ(sent[1]["payload"]["id"], "e3");
  auto left = store::testing::next_queue_batch(db_, "u1", 10);
  ASSERT_EQ(left->size(), 1u) << "the vanished entry's row is gone, the unreadable one's stays";
  // The remaining row is recognised by the record id in its queued payload, since the entry itself
  // cannot be loaded.
  EXPECT_NE((*left)[0].payload.find("\"e2\""), std::string::npos);
}

// The insert queues a create and the edit an update, both for e1. The action comes from each queue
// row, but the payload is read from the entry when the batch is built, so even the create carries
// "Renamed". The two rows are not merged, and both count as applied.
TEST_F(Push, AnEntryQueuedTwiceGoesOutTwiceAsStoredNow) {
  records::TimeEntry e = entry("e1");
  ASSERT_TRUE(store::insert_entry_row(db_, e));
  e.task = "Renamed";
  ASSERT_TRUE(store::update_entry_row(db_, e));
  auto transport = use([](const json::Value& body) { return ok(apply_all(body)); });
  auto counts = push();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->applied, 2);
  ASSERT_EQ(transport->bodies.size(), 1u);
  const json::Value& sent = transport->bodies[0]["entries"];
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["action"], "create");
  EXPECT_EQ(sent[1]["action"], "update");
  for (const json::Value& operation : sent) {
    EXPECT_EQ(operation["payload"]["task"], "Renamed");
    EXPECT_EQ(operation["payload"]["workspace_id"], "ws-personal");
  }
  EXPECT_EQ(sent[0]["payload"], sent[1]["payload"]);
}

TEST_F(Push, RowOfAVanishedEntryLeavesWithoutARequest) {
  enqueue("time_entry", json::Value{{"id", "gone"}});
  // A payload without an id can never be matched to an entry, so its row leaves the queue in the
  // same way as that of a vanished one. Neither is counted.
  enqueue("time_entry", json::Value{{"task", "no id"}});
  auto transport = use([](const json::Value& body) { return ok(apply_all(body)); });
  auto counts = push();
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (PushCounts{0, 0, 0}));
  EXPECT_TRUE(transport->bodies.empty());
  EXPECT_TRUE(queued_ids().empty());
}

// Three pushes give one request and a retry count of 1: the later two pass over the held row
// without raising the count. The row stays in the queue with its reason, and the entry stays in
// the store.
TEST_F(Push, ForbiddenRefusalIsKeptButNotSentAgain) {
  ASSERT_TRUE(store::insert_entry_row(db_, entry("observer-entry")));
  auto transport = use([](const json::Value& body) {
    json::Value rejected = json::Value::array();
    for (const json::Value& op : body["entries"]) rejected.push_back({{"id", op["id"]}, {"reason", "forbidden"}});
    return ok(json::Value{{"applied", json::Value::array()}, {"rejected", rejected}});
  });
  auto counts = push();
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (PushCounts{0, 1, 0}));
  ASSERT_TRUE(push());
  ASSERT_TRUE(push());
  EXPECT_EQ(transport->bodies.size(), 1u) << "sent once, then held";
  auto view = store::load_queue_view(db_, "u1", 10);
  ASSERT_EQ(view->size(), 1u);
  EXPECT_EQ((*view)[0].last_error, "forbidden");
  EXPECT_EQ((*view)[0].retry_count, 1);
  EXPECT_TRUE(store::load_entry(db_, "u1", "observer-entry").value().has_value());
}

// A reference the server refused to create and keeps no copy of leaves the device, and what
// named it names nothing; a refused edit of a kept row stays held as before.
TEST_F(Push, AReferenceCreateRefusedAsForbiddenLeavesTheDevice) {
  struct Case {
    const char* name;
    const char* table;
    std::string action;
    // Whether the record itself is removed. This hangs on the action: a refused create means the
    // server has no such record, while a refused update leaves one that it still keeps.
    bool dropped;
  } cases[] = {
      {"a client", "clients", "create", true},
      {"a project", "projects", "create", true},
      {"a tag", "tags", "create", true},
      {"an edit of a client", "clients", "update", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::execute(db_, "DELETE FROM sync_queue"));
    const std::string table = c.table;
    std::string id;
    // Entries from earlier cases are not deleted, so each case needs its own entry id; the table
    // and the action together make it one, as "clients" occurs twice.
    records::TimeEntry named = entry(std::string("named-by-") + c.table + c.action);
    if (table == "clients") {
      id = store::create_client_record(db_, "u1", "Observer Client", std::nullopt).value().id;
      named.client_ref_id = id;
    } else if (table == "projects") {
      id = store::create_project_record(db_, "u1", "Observer Project", std::nullopt, std::nullopt, std::nullopt, false,
                                        std::nullopt, std::nullopt)
               .value()
               .id;
      named.project_id = id;
    } else {
      id = store::create_tag_record(db_, "u1", "observer", std::nullopt).value().id;
    }
    ASSERT_TRUE(store::insert_entry_row(db_, named));
    // Tags are tied to entries through a link table instead of a column, so this link is written
    // once both the tag and the entry are stored.
    if (table == "tags") {
      ASSERT_TRUE(
          store::execute(db_, "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)", named.id, id));
    }
    // Creating the record queued a create. Rewriting that row's action gives the refused edit
    // without a second change to the record.
    if (c.action != "create") {
      ASSERT_TRUE(store::execute(db_, "UPDATE sync_queue SET action = ?1", c.action));
    }
    // The handler refuses whatever it is sent. With the entry's row still queued, the counts would
    // show two refusals and the effect of the reference's refusal could not be told apart.
    ASSERT_TRUE(store::execute(db_, "DELETE FROM sync_queue WHERE entity_type = 'time_entry'"));
    use([](const json::Value& body) {
      json::Value rejected = json::Value::array();
      for (const json::Value& op : body["entries"]) rejected.push_back({{"id", op["id"]}, {"reason", "forbidden"}});
      return ok(json::Value{{"applied", json::Value::array()}, {"rejected", rejected}});
    });
    auto counts = push();
    ASSERT_TRUE(counts) << counts.error().text();
    EXPECT_EQ(*counts, (PushCounts{0, 1, c.dropped ? 1 : 0}));
    EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM " + table + " WHERE id = '" + id + "'").value(),
              c.dropped ? 0 : 1);
    EXPECT_EQ(queued_ids().size(), c.dropped ? 0u : 1u);
    // Looks for the reference in all three places an entry can name it: the client column, the
    // project column and the tag links. A count of 0 therefore means that nothing on the entry
    // points to the removed record.
    const std::string still_named = "SELECT COUNT(*) FROM time_entries e WHERE e.id = '" + named.id +
                                    "' AND (e.client_ref_id = '" + id + "' OR e.project_id = '" + id +
                                    "' OR EXISTS (SELECT 1 FROM time_entry_tags t WHERE t.time_entry_id = e.id AND "
                                    "t.tag_id = '" +
                                    id + "'))";
    EXPECT_EQ(store::query_one_integer(db_, still_named).value(), c.dropped ? 0 : 1);
    EXPECT_TRUE(store::load_entry(db_, "u1", named.id).value().has_value()) << "the entry itself stays";
  }
}

// Sets up a device that wrongly believes its client was delivered: the client is marked synced and
// has no queue row, while the project that names it is waiting. The refusal has to undo that mark
// and queue the client again, or the project would be refused on each later attempt.
TEST_F(Push, ProjectRefusedForItsClientFlagsTheClientUnsent) {
  auto client = store::create_client_record(db_, "u1", "Acme", std::nullopt);
  ASSERT_TRUE(client);
  ASSERT_TRUE(store::execute(db_, "UPDATE clients SET is_synced = 1 WHERE id = ?1", client->id));
  ASSERT_TRUE(store::execute(db_, "DELETE FROM sync_queue"));
  const std::int64_t project = enqueue("project", json::Value{{"id", "p1"}, {"client_id", client->id}});
  use([&](const json::Value&) {
    // As the server refuses it: the reason for earlier desktops, the code for this one.
    return ok(json::Value{{"rejected",
                           {{{"id", std::to_string(project)},
                             {"reason", "client_id_fkey: the project's client is not on the server"},
                             {"code", "missing_client"}}}}});
  });
  auto counts = push();
  ASSERT_TRUE(counts);
  // A push that ends well marks references as sent, as the empty queue test shows. The client
  // flagged during this push must be left out of that marking.
  EXPECT_EQ(store::query_one_integer(db_, "SELECT is_synced FROM clients WHERE id = '" + client->id + "'").value(), 0)
      << "still unsent after the push marked its references";
  auto view = store::load_queue_view(db_, "u1", 10);
  // The project keeps its row, with one retry counted, and the client's new row comes second
  // because it was queued later. This view follows the queue, not the order of sending.
  ASSERT_EQ(view->size(), 2u);
  EXPECT_EQ((*view)[0].retry_count, 1);
  EXPECT_EQ((*view)[1].entity_type, "client") << "queued again, sent first by the next push";
}

TEST_F(Push, EmptyQueueSendsNothingAndMarksReferencesSent) {
  auto tag = store::create_tag_record(db_, "u1", "Focus", std::nullopt);
  ASSERT_TRUE(tag);
  // Creating the tag queued a row and left the tag marked unsent. With the row deleted, the mark
  // is all that remains, and a push that finds nothing queued is what sets it.
  ASSERT_TRUE(store::execute(db_, "DELETE FROM sync_queue"));
  auto transport = use([](const json::Value& body) { return ok(apply_all(body)); });
  auto counts = push();
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (PushCounts{0, 0, 0}));
  EXPECT_TRUE(transport->bodies.empty());
  EXPECT_EQ(store::query_one_integer(db_, "SELECT is_synced FROM tags WHERE id = '" + tag->id + "'").value(), 1);
}

// write_push_entry writes the text directly, and this holds it to the slower way: the record's own
// text, parsed, given its delete mark and written again. The comparison is on bytes, so key order,
// escapes and the form of numbers must match, not only the values.
TEST(PushEntryText, SameBytesAsTheEntrysValueWithItsDeleteMark) {
  records::TimeEntry bare;
  bare.id = "e1";
  bare.user_id = "u1";
  bare.task = "Task";
  bare.start_time = "2024-03-01T09:00:00+00:00";
  bare.updated_at = "2024-03-01T10:00:00+00:00";
  records::TimeEntry full = bare;
  full.workspace_id = "ws";
  full.created_by = "u2";
  full.project_id = "p1";
  full.description = "Quote \" slash \\ tab \t \u00e9 \u043f";
  full.end_time = "2024-03-01T10:00:00+00:00";
  full.is_billable = true;
  full.is_running = true;
  full.archived = true;
  full.billable_rate = 12.5;
  full.billing_mode = "hourly";
  full.currency = "EUR";
  full.split_from_id = "e0";
  full.continued_from_id = "e-1";
  full.client_id = "c1";
  full.client_ref_id = "c1";
  full.fix_requested = true;
  full.fix_request_text = "fix";
  full.fix_requested_by = "u3";
  full.version = -3;
  full.tags = {"t2", "t1"};
  records::TimeEntry odd_rate = bare;
  // The product is beyond the range of a double and becomes infinity, which JSON cannot express.
  // Both ways of writing must give the same substitute.
  odd_rate.billable_rate = 1e300 * 1e10;
  struct Case {
    const char* name;
    records::TimeEntry entry;
    std::optional<std::string> deleted_at;
  } cases[] = {
      {"every optional empty", bare, std::nullopt},
      {"every field set, texts that need escapes", full, "2024-03-02T00:00:00+00:00"},
      {"an amount with no JSON form", odd_rate, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value value = *json::parse(json::record_text(c.entry));
    // The key is present even for an entry that is not deleted, with null as its value, so leaving
    // it out would fail the comparison.
    value["deleted_at"] = c.deleted_at ? json::Value(*c.deleted_at) : json::Value(nullptr);
    json::Writer writer;
    write_push_entry(writer, c.entry, c.deleted_at);
    EXPECT_EQ(writer.take(), json::write(value));
  }
}

// The cursor moves when a range starts no later than the number after it. From 7, {8, 107} leads
// to 107 and {108, 207} on to 207, in whichever order they are listed. {9, 108} leaves 7 in place,
// because revision 8 belongs to someone else and must not be stepped over. From 150, {8, 107} lies
// behind and {108, 207} still carries the cursor to 207.
TEST(PushRanges, TheCursorMovesOnlyAcrossOwnWritesThatFollowOnWithoutAGap) {
  struct Case {
    const char* name;
    std::int64_t since;
    std::vector<RevisionRange> ranges;
    std::int64_t expected;
  } cases[] = {
      {"no push", 7, {}, 7},
      {"one request right after the cursor", 7, {{8, 107}}, 107},
      {"requests one after another", 7, {{8, 107}, {108, 207}, {208, 210}}, 210},
      {"answers in another order than the numbers", 7, {{108, 207}, {8, 107}}, 207},
      {"someone else wrote first", 7, {{9, 108}}, 7},
      {"someone else wrote between two requests", 7, {{8, 107}, {109, 208}}, 107},
      {"a range the cursor already passed", 150, {{8, 107}, {108, 207}}, 207},
      {"an upside-down range counts for nothing", 7, {{20, 8}, {8, 9}}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(past_own_writes(c.since, c.ranges), c.expected);
  }
}

// Numbering starts at 41, so the batches of 100 and 50 get 41 to 140 and 141 to 190. They join up
// without a gap, and a cursor at 40 moves on to 190.
TEST_F(Push, TheServersRangesAreKeptForBatchesOfStampedRowsOnly) {
  std::atomic<std::int64_t> next{41};
  auto transport = use([&](const json::Value& body) -> Result<HttpResponse> {
    json::Value answer = apply_all(body);
    const auto count = static_cast<std::int64_t>(body["entries"].size());
    answer["first_revision"] = next.load();
    // Both ends are inclusive, hence the minus one: 100 rows from 41 end at 140, and last minus
    // first is 99.
    answer["last_revision"] = next.load() + count - 1;
    next += count;
    return ok(answer);
  });
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(store::insert_entry_row(db_, entry("e" + std::to_string(i))));
  auto counts = push();
  ASSERT_TRUE(counts) << counts.error().text();
  ASSERT_EQ(own_writes_.size(), 2u);
  EXPECT_EQ(own_writes_[0].last - own_writes_[0].first, 99) << "the first batch's hundred";
  EXPECT_EQ(own_writes_[1].last - own_writes_[1].first, 49);
  EXPECT_EQ(past_own_writes(40, own_writes_), 190);

  // A client without its own time of change is stamped by the server: that
  // batch's rows are not as stored here, so it tells nothing.
  enqueue("client", json::Value{{"id", "c1"}, {"name", "Acme"}});
  // This entry has its own time of change but shares a batch with the client. The server's range
  // covers the whole batch, so one unstamped row is enough for it not to be kept.
  ASSERT_TRUE(store::insert_entry_row(db_, entry("late")));
  counts = push();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_TRUE(own_writes_.empty());
  EXPECT_EQ(transport->bodies.size(), 3u);
}

// The whole text must be one optional sign followed by digits that fit 64 bits. The largest value
// passes and the next number up gives nothing instead of wrapping round, so an odd id in an answer
// cannot turn into the number of another row.
TEST(PushIds, OperationIdsReadAsSignedDecimals) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"42", 42},           {"+42", 42},
      {"-7", -7},           {"9223372036854775807", INT64_MAX},
      {"", std::nullopt},   {"+", std::nullopt},
      {"4a", std::nullopt}, {"+-4", std::nullopt},
      {" 4", std::nullopt}, {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_operation_id(c.text), c.value);
  }
}

}  // namespace
}  // namespace th::sync
