// Time entries one at a time: the write matrix, payloads, the running timer and tags.
#include "store/time_entries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "store/sync_queue.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/tests/test_support.hpp"
#include "store/tests/time_entries_fixture.hpp"

namespace th::store {
namespace {

using records::TimeEntry;
using testing::kNow;
using testing::kOld;
using testing::make_entry;
using testing::must_run;
using testing::StoreTimeEntries;

// Checks entry writes by the row they leave, the item they queue and the payload in it. Tests
// start from seed(), plain SQL or an insert, call the store, and read back through the fixture's
// readers or the store's own loads, so writing and reading check each other. Cases in a table
// share one database, so their loops clear the tables, use a new id per case or change only the
// active workspace. A write can succeed without changing a row, which is why the queue and the
// version are checked besides the status.
TEST_F(StoreTimeEntries, EveryWriteChangesWhatItShouldAndQueuesItsAction) {
  struct Case {
    const char* name;
    const char* entry;  // the row looked at afterwards
    // A plain function pointer, so the lambdas can't capture anything: each gets the connection
    // and spells out its ids.
    Status (*write)(Connection&);
    std::int64_t version;
    const char* updated_at;
    std::int64_t is_synced;
    const char* action;  // nullptr: nothing queued
  } cases[] = {
      {"insert", "new",
       [](Connection& db) {
         TimeEntry e = make_entry("new", "Write", "2025-03-09T13:00:00+00:00");
         // An insert doesn't count up or stamp as a change does: version 5 is stored as 5, and the
         // row is expected at kOld rather than kNow.
         e.version = 5;
         return insert_entry_row(db, e);
       },
       5, kOld, 0, "create"},
      {"update live", "live",
       [](Connection& db) {
         return update_entry_row(db, make_entry("live", "Build more", "2025-03-09T08:00:00+00:00"));
       },
       4, kNow, 0, "update"},
      {"update deleted", "gone",
       [](Connection& db) {
         // Editing a deleted entry leaves its row at version 3, kOld and marked sent, but an
         // update is still queued. Deleting it again, by contrast, does raise the version to 4.
         return update_entry_row(db, make_entry("gone", "Plan more", "2025-03-08T08:00:00+00:00"));
       },
       3, kOld, 1, "update"},
      {"update another user's", "theirs",
       [](Connection& db) {
         // The id exists, but under u2. The call reports success, changes no row and queues
         // nothing, so a caller can't tell from the status that nothing matched.
         TimeEntry e = make_entry("theirs", "Mine now", "2025-03-08T09:00:00+00:00");
         return update_entry_row(db, e);
       },
       3, kOld, 1, nullptr},
      {"delete live", "live", [](Connection& db) { return soft_delete_entry_row(db, "u1", "live"); }, 4, kNow, 0,
       "delete"},
      {"delete deleted", "gone", [](Connection& db) { return soft_delete_entry_row(db, "u1", "gone"); }, 4, kNow, 0,
       "delete"},
      {"delete another user's", "theirs", [](Connection& db) { return soft_delete_entry_row(db, "u1", "theirs"); }, 3,
       kOld, 1, nullptr},
      {"stop", "live",
       [](Connection& db) -> Status {
         // Passes a failure on and drops the stopped entry's id, since the table expects a bare
         // Status.
         TH_TRY(stop_running_entry(db, "u1"));
         return {};
       },
       4, kNow, 0, "update"},
      {"archive", "live", [](Connection& db) { return store_entry_archived(db, "u1", "live", true); }, 4, kNow, 0,
       "update"},
      {"archive deleted", "gone", [](Connection& db) { return store_entry_archived(db, "u1", "gone", true); }, 3, kOld,
       1, "update"},
      // A change request moves only its own fields: the content's stamp and version stay.
      {"fix request", "live", [](Connection& db) { return store_fix_request(db, "u1", "live", " fix it "); }, 3, kOld,
       1, "fix_request"},
      {"fix accepted", "live", [](Connection& db) { return store_fix_resolution(db, "u1", "live", true); }, 3, kOld, 1,
       "fix_resolve"},
      {"fix rejected", "live", [](Connection& db) { return store_fix_resolution(db, "u1", "live", false); }, 3, kOld, 1,
       "fix_reject"},
      {"fix cancelled", "live", [](Connection& db) { return store_fix_cancel(db, "u1", "live"); }, 3, kOld, 1,
       "fix_cancel"},
      {"fix cleared alone", "live", [](Connection& db) { return clear_fix_request(db, "u1", "live"); }, 3, kOld, 1,
       nullptr},
      {"owner", "live", [](Connection& db) { return store_entry_owner(db, "u1", "live", "m2"); }, 3, kOld, 1, nullptr},
      {"link tags", "live",
       [](Connection& db) {
         // The seed already links t1, so this mixes a known link with a new one. Tag writes alone
         // neither raise the version nor queue anything; a caller that wants the change sent has
         // to write the entry too.
         return link_entry_tag(db, "live", {"t3", "t1"});
       },
       3, kOld, 1, nullptr},
      {"replace tags", "live", [](Connection& db) { return replace_entry_tags(db, "live", {}); }, 3, kOld, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the queue would still hold the items of earlier cases, and the check for
    // exactly one item would fail from the second queuing case on.
    must_run(db, "DELETE FROM time_entries; DELETE FROM time_entry_tags; DELETE FROM sync_queue;");
    seed();
    Status status = c.write(db);
    ASSERT_TRUE(status) << status.error().text();
    const RowState after = row(c.entry);
    EXPECT_EQ(after.version, c.version);
    EXPECT_EQ(after.updated_at, c.updated_at);
    EXPECT_EQ(after.is_synced, c.is_synced);
    const auto items = queue();
    if (c.action) {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].entity_type, "time_entry");
      EXPECT_EQ(items[0].action, c.action);
      EXPECT_EQ(last_payload()["id"], c.entry);
    } else {
      EXPECT_TRUE(items.empty());
    }
    // Nothing but the row looked at may change.
    for (const char* other : {"live", "gone", "theirs"}) {
      // The std::string makes this a comparison of text; two const char* would compare addresses.
      // In the insert case nothing is skipped, so all three seeded rows must be untouched.
      if (std::string(other) == c.entry) continue;
      EXPECT_EQ(row(other).version, 3) << other;
    }
  }
}

TEST_F(StoreTimeEntries, QueuedDeleteCarriesTheDeletionAndEveryField) {
  seed();
  // The payload is taken after the row has changed: version 3 has become 4, and the deletion and
  // the change share one stamp.
  ASSERT_TRUE(soft_delete_entry_row(db, "u1", "live"));
  const json::Value payload = last_payload();
  EXPECT_EQ(payload["deleted_at"], kNow);
  EXPECT_EQ(payload["updated_at"], kNow);
  EXPECT_EQ(payload["version"], 4);
  EXPECT_EQ(payload["task"], "Build");
  ASSERT_TRUE(payload["tags"].is_array());
  EXPECT_EQ(payload["tags"].size(), 2u);  // both links, in GROUP_CONCAT's order
  // Counts deleted_at along with the record's own 25 keys. A field added to the record's JSON
  // changes this number.
  EXPECT_EQ(payload.size(), 26u);
  // The payload is the record's text with deleted_at appended last.
  auto stored = load_entry(db, "u1", "live");
  // The outer test is for a failed read, the inner one for a missing row. The entry was deleted
  // above and is still found, so load_entry doesn't hide deleted entries.
  ASSERT_TRUE(stored && *stored);
  std::string record;
  records::write_time_entry_json(**stored, record);
  // Takes off the closing brace so that the extra key can be added by hand below. The comparison
  // is of text, so the order of keys matters as well as their values.
  record.pop_back();
  EXPECT_EQ(queue().back().payload, record + ",\"deleted_at\":\"" + kNow + "\"}");

  // Any later operation on the deleted entry still says it is deleted.
  ASSERT_TRUE(update_entry_row(db, make_entry("gone", "Plan", "2025-03-08T08:00:00+00:00")));
  // The time is that of the first deletion from the seed, not kNow: an edit doesn't move it.
  EXPECT_EQ(last_payload()["deleted_at"], "2025-02-01T00:00:00+00:00");
  auto text = load_entry_payload_json(db, "u1", "gone");
  ASSERT_TRUE(text && *text);
  auto value = json::parse(**text);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["deleted_at"], "2025-02-01T00:00:00+00:00");
  EXPECT_EQ((*value)["id"], "gone");
}

TEST_F(StoreTimeEntries, LivePayloadSaysNotDeleted) {
  TimeEntry e = make_entry("e1", "Write", "2025-03-09T13:00:00+00:00");
  ASSERT_TRUE(insert_entry_row(db, e));
  const json::Value payload = last_payload();
  // Checked apart from the null, because a missing key and a key holding null are different
  // payloads.
  EXPECT_TRUE(payload.contains("deleted_at"));
  EXPECT_TRUE(payload["deleted_at"].is_null());
  // An entry without links gives an empty array, not null or a missing key.
  EXPECT_EQ(payload["tags"], json::Value::array());
  // The record reader ignores the extra key, so the push builder's reading stays the same.
  auto read = json::read_json<records::TimeEntry>(payload);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->id, "e1");
}

// A workspace that is missing or empty is replaced by the active one, while the creator is
// replaced only when missing: nullopt becomes u1, but an empty text stays empty. With nothing
// active the workspace stays NULL, and an active workspace stored as empty text is copied as that
// empty text.
TEST_F(StoreTimeEntries, InsertTakesTheActiveWorkspaceAndTheUserAsCreator) {
  struct Case {
    const char* name;
    std::optional<std::string> workspace;
    std::optional<std::string> created_by;
    std::optional<std::string> active;
    std::optional<std::string> stored_workspace;
    std::string stored_creator;
  } cases[] = {
      {"own workspace", "w-own", "m1", "w-active", "w-own", "m1"},
      {"empty workspace takes the active one", "", std::nullopt, "w-active", "w-active", "u1"},
      {"no workspace and none active", std::nullopt, "", std::nullopt, std::nullopt, ""},
      {"active stored as the empty text", std::nullopt, std::nullopt, "", "", "u1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::set_active(db, c.active);
    // The table isn't cleared between cases, so each entry needs its own id: e1, e2 and so on.
    TimeEntry e = make_entry("e" + std::to_string(++n), "Write", "2025-03-09T13:00:00+00:00", c.workspace);
    e.created_by = c.created_by;
    ASSERT_TRUE(insert_entry_row(db, e));
    auto stored = load_entry(db, "u1", e.id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->workspace_id, c.stored_workspace);
    EXPECT_EQ((*stored)->created_by, c.stored_creator);
    // The creation time comes from the store's clock, not from the record's start.
    EXPECT_EQ(text("SELECT created_at FROM time_entries WHERE id = '" + e.id + "'"), kNow);
  }
}

TEST_F(StoreTimeEntries, InsertedRecordReadsBackEqual) {
  // The ids and texts set below differ from one another, so two columns swapped in the insert or
  // in the row mapping would show up in the comparison of whole records.
  TimeEntry e = make_entry("e1", "Write", "2025-03-09T13:00:00+00:00", "w1");
  e.created_by = "u1";
  e.project_id = "p1";
  e.description = "notes";
  // Already in the stored form, with its fraction in milliseconds, so it comes back unchanged. A
  // time ending in Z would be rewritten and the records would differ.
  e.end_time = "2025-03-09T14:00:00.250+00:00";
  e.is_billable = true;
  e.billable_rate = 25.0;
  e.billing_mode = "hourly";
  e.currency = "EUR";
  e.split_from_id = "s";
  e.continued_from_id = "c";
  e.client_id = "cl";
  e.client_ref_id = "cr";
  e.fix_requested = true;
  e.fix_request_text = "t";
  e.fix_requested_by = "u2";
  e.version = 7;
  ASSERT_TRUE(insert_entry_row(db, e));
  // Links are written by a separate call. The repeated b is no error and leaves one link.
  ASSERT_TRUE(link_entry_tag(db, "e1", {"b", "a", "b"}));
  e.tags = {"a", "b"};
  auto stored = load_entry(db, "u1", "e1");
  ASSERT_TRUE(stored && *stored) << (stored ? "" : stored.error().text());
  // Must come before the tags are overwritten, which would otherwise hide a lost or doubled link.
  EXPECT_EQ((*stored)->tags.size(), 2u);
  (*stored)->tags = e.tags;  // GROUP_CONCAT's order is SQLite's
  EXPECT_EQ(**stored, e);
  auto tag_ids = load_entry_tag_ids(db, "e1");
  ASSERT_TRUE(tag_ids);
  // Linked as b, a, b and read as a, b: this function returns the ids sorted, unlike the tags in
  // the record.
  EXPECT_EQ(*tag_ids, (std::vector<std::string>{"a", "b"}));
}

// The create payload is built from the bound values; it must be what reading
// the row back gives, also where the row reads differently from the record.
TEST_F(StoreTimeEntries, QueuedCreateIsTheRowAsStored) {
  // With a workspace active, an entry that names none is stored with w-active, so its row already
  // differs from the record handed in.
  testing::set_active(db, std::string("w-active"));
  struct Case {
    const char* name;
    void (*change)(TimeEntry&);
    const char* leftover_tag;  // a link left under the id before the insert
  } cases[] = {
      {"plain", [](TimeEntry&) {}, nullptr},
      {"letter Z instants, no workspace, no creator",
       [](TimeEntry& e) {
         // Stored as 2025-03-09T10:00:00.120+00:00. A payload that copied the record's own text
         // would end in Z and not match the row.
         e.start_time = "2025-03-09T10:00:00.120Z";
         e.end_time = "2025-03-09T11:00:00Z";
         e.updated_at = "2025-03-09T11:00:00Z";
       },
       nullptr},
      {"every field",
       [](TimeEntry& e) {
         e.workspace_id = "w1";
         e.created_by = "m1";
         e.project_id = "p1";
         // The quote and the line break have to be escaped in JSON, in the same way on both paths.
         e.description = "quote \" and line\nbreak";
         e.is_billable = true;
         e.billable_rate = 12.75;
         e.billing_mode = "task";
         e.currency = "EUR";
         e.split_from_id = "s";
         e.continued_from_id = "c";
         e.client_id = "cl";
         e.client_ref_id = "cr";
         e.fix_requested = true;
         e.fix_request_text = "why";
         e.fix_requested_by = "u2";
         e.version = 4;
         e.tags = {"ignored"};  // the insert writes no links
       },
       nullptr},
      {"a rate that is no number", [](TimeEntry& e) { e.billable_rate = std::nan(""); }, nullptr},
      {"links left from an earlier entry", [](TimeEntry&) {}, "t-old"},
      {"running, no end",
       [](TimeEntry& e) {
         e.end_time.reset();
         e.is_running = true;
       },
       nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeEntry e = make_entry("q" + std::to_string(++n), "Write", "2025-03-09T13:00:00+00:00");
    // Runs before the insert, so the record is complete when its values are bound. SQLite stores a
    // bound NaN as NULL, so in that case the row has no rate and the queued payload must agree.
    c.change(e);
    if (c.leftover_tag) {
      // The link is there before its entry. The record lists no tags, yet the create payload has
      // to include t-old, because reading the row back finds that link.
      ASSERT_TRUE(link_entry_tag(db, e.id, {c.leftover_tag}));
    }
    ASSERT_TRUE(insert_entry_row(db, e));
    auto read_back = load_entry_payload_json(db, "u1", e.id);
    ASSERT_TRUE(read_back && *read_back);
    // Compares the raw texts, so number format, key order and escaping must agree too, not just
    // the parsed values.
    EXPECT_EQ(queue().back().payload, **read_back);
  }
}

TEST_F(StoreTimeEntries, TextThatIsNotUtf8FailsTheInsertLikeTheReadBack) {
  // The byte C3 opens a two-byte UTF-8 sequence whose second byte never comes, so the text is
  // invalid.
  TimeEntry e = make_entry("bad", "Write \xC3", "2025-03-09T13:00:00+00:00");
  auto status = insert_entry_row(db, e);
  ASSERT_FALSE(status);
  auto read_back = load_entry_payload_json(db, "u1", "bad");
  // A failed read, not an empty result. The insert fails with the same message, and no half-made
  // item reaches the queue.
  ASSERT_FALSE(read_back);
  EXPECT_EQ(status.error().text(), read_back.error().text());
  EXPECT_TRUE(queue().empty());
}

TEST_F(StoreTimeEntries, RunningTimerFollowsTheWorkspaceScope) {
  testing::cache_two_workspaces(db);
  // The rows that must never show, colleague, deleted, stopped and other-user, start at 10:00 to
  // 13:00, later than the three valid ones. If a filter let one through, it would come first and
  // also be picked as the single running entry.
  must_run(db,
           "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, start_time, is_running, updated_at) "
           "VALUES "
           "('no-ws', 'u1', NULL, NULL, 'A', '2025-03-09T09:00:00+00:00', 1, 'u'),"
           "('me', 'u1', 'w-me', 'u1', 'B', '2025-03-09T08:00:00+00:00', 1, 'u'),"
           "('team', 'u1', 'w-team', '', 'C', '2025-03-09T07:00:00+00:00', 1, 'u'),"
           "('colleague', 'u1', 'w-team', 'm2', 'D', '2025-03-09T10:00:00+00:00', 1, 'u'),"
           "('deleted', 'u1', 'w-team', NULL, 'E', '2025-03-09T11:00:00+00:00', 1, 'u'),"
           "('stopped', 'u1', 'w-team', NULL, 'F', '2025-03-09T12:00:00+00:00', 0, 'u'),"
           "('other-user', 'u2', NULL, NULL, 'G', '2025-03-09T13:00:00+00:00', 1, 'u');"
           "UPDATE time_entries SET deleted_at = 'x' WHERE id = 'deleted';");
  struct Case {
    const char* name;
    std::optional<std::string> active;
    // With no workspace active, u1's own timers show from everywhere. An entry without a workspace
    // counts as personal, so no-ws shows under w-me but not under w-team. A missing or empty
    // creator counts as the user's own, while one created by m2 doesn't. A workspace that isn't
    // cached shows nothing.
    std::vector<std::string> running;  // newest start first
  } cases[] = {
      {"no active workspace", std::nullopt, {"no-ws", "me", "team"}},
      {"personal workspace", "w-me", {"no-ws", "me"}},
      {"shared workspace", "w-team", {"team"}},
      {"workspace not cached", "w-unknown", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::set_active(db, c.active);
    auto all = load_running_entries(db, "u1");
    ASSERT_TRUE(all) << all.error().text();
    std::vector<std::string> ids;
    for (const TimeEntry& e : *all) ids.push_back(e.id);
    EXPECT_EQ(ids, c.running);
    auto one = load_running_entry(db, "u1");
    ASSERT_TRUE(one);
    // Both sides become an optional id, so no running entry matches an empty list, and otherwise
    // the single entry must be the first of the list.
    EXPECT_EQ(one->has_value() ? std::optional<std::string>((*one)->id) : std::nullopt,
              c.running.empty() ? std::nullopt : std::optional<std::string>(c.running.front()));
  }
}

TEST_F(StoreTimeEntries, StoppingEndsOneTimerAtATime) {
  // colleague has the latest start but m2 as its creator, so it must be passed over, not stopped
  // as the newest.
  must_run(db,
           "INSERT INTO time_entries (id, user_id, task, start_time, is_running, updated_at) VALUES "
           "('older', 'u1', 'A', '2025-03-09T08:00:00+00:00', 1, 'u'),"
           "('newer', 'u1', 'B', '2025-03-09T09:00:00+00:00', 1, 'u'),"
           "('colleague', 'u1', 'C', '2025-03-09T10:00:00+00:00', 1, 'u');"
           "UPDATE time_entries SET created_by = 'm2' WHERE id = 'colleague';");
  std::vector<std::optional<std::string>> stopped;
  // Two timers can be stopped, so the third call finds none: it succeeds with an empty id. The
  // newest start goes first, newer before older.
  for (int i = 0; i < 3; ++i) {
    auto id = stop_running_entry(db, "u1");
    ASSERT_TRUE(id) << id.error().text();
    stopped.push_back(*id);
  }
  EXPECT_EQ(stopped, (std::vector<std::optional<std::string>>{"newer", "older", std::nullopt}));
  EXPECT_EQ(text("SELECT end_time || '/' || is_running FROM time_entries WHERE id = 'newer'"),
            std::string(kNow) + "/0");
  EXPECT_EQ(count("SELECT is_running FROM time_entries WHERE id = 'colleague'"), 1);
  // One item for each stopped timer; the call that found none queued nothing.
  EXPECT_EQ(queue().size(), 2u);
}

TEST_F(StoreTimeEntries, FixRequestIsTrimmedAndClearedBothWays) {
  seed();
  // Spaces, tabs and line breaks go at both ends, those between words stay. The new request also
  // replaces the seed's text and puts u1 in place of u9.
  ASSERT_TRUE(store_fix_request(db, "u1", "live", "  \tplease check the end\n "));
  EXPECT_EQ(text("SELECT fix_request_text || '/' || fix_requested_by || '/' || fix_requested FROM time_entries WHERE "
                 "id = 'live'"),
            "please check the end/u1/1");
  for (bool accepted : {true, false}) {
    SCOPED_TRACE(accepted);
    // Each round needs a fresh request, because the resolution in the round before has cleared the
    // last one.
    ASSERT_TRUE(store_fix_request(db, "u1", "live", "again"));
    ASSERT_TRUE(store_fix_resolution(db, "u1", "live", accepted));
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE id = 'live' AND fix_requested = 0 AND fix_request_text IS "
                    "NULL AND fix_requested_by IS NULL"),
              1);
  }
}

TEST_F(StoreTimeEntries, TagLinksAreSetIgnoredAndReplaced) {
  seed();
  // t1 is linked already and is passed over, so t1 and t2 from the seed plus t3 make three links.
  ASSERT_TRUE(link_entry_tag(db, "live", {"t1", "t3"}));
  EXPECT_EQ(*load_entry_tag_ids(db, "live"), (std::vector<std::string>{"t1", "t2", "t3"}));
  // Replacing drops all three links before t9 stands alone, where linking would have made four. An
  // empty list, as below, removes every link.
  ASSERT_TRUE(replace_entry_tags(db, "live", {"t9"}));
  EXPECT_EQ(*load_entry_tag_ids(db, "live"), (std::vector<std::string>{"t9"}));
  ASSERT_TRUE(replace_entry_tags(db, "live", {}));
  EXPECT_TRUE(load_entry_tag_ids(db, "live")->empty());
  auto entry = load_entry(db, "u1", "live");
  ASSERT_TRUE(entry && *entry);
  EXPECT_TRUE((*entry)->tags.empty());
  EXPECT_EQ(row("live").version, 3);
}

TEST_F(StoreTimeEntries, ColumnTypeErrorsFailTheWholeRead) {
  struct Case {
    const char* name;
    // SQLite keeps a value that it can't convert to the column's type, so 'two' stays text in the
    // version column, and a blob stays a blob even where its byte would be a letter.
    const char* damage;
  } cases[] = {
      {"NULL flag", "UPDATE time_entries SET is_billable = NULL WHERE id = 'b'"},
      {"text version", "UPDATE time_entries SET version = 'two' WHERE id = 'b'"},
      {"blob task", "UPDATE time_entries SET task = x'41' WHERE id = 'b'"},
      {"text rate", "UPDATE time_entries SET billable_rate = 'x' WHERE id = 'b'"},
      {"blob description", "UPDATE time_entries SET description = x'00ff' WHERE id = 'b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db,
             "DELETE FROM time_entries; INSERT INTO time_entries (id, user_id, task, start_time, is_running, "
             "updated_at) VALUES ('a', 'u1', 'A', '2025-03-09T08:00:00+00:00', 1, 'u'), ('b', 'u1', 'B', "
             "'2025-03-09T07:00:00+00:00', 1, 'u');");
    must_run(db, c.damage);
    // a starts later and is read first, so the error comes up at the second row. The whole list
    // must fail rather than come back with only a in it.
    auto all = load_running_entries(db, "u1");
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().sqlite_code(), SQLITE_MISMATCH) << all.error().text();
    // Reading one entry fails only for the damaged one; a next to it stays readable.
    EXPECT_FALSE(load_entry(db, "u1", "b"));
    EXPECT_TRUE(load_entry(db, "u1", "a"));
  }
}

TEST_F(StoreTimeEntries, RowMappingTakesIntegersAsRatesAndOptionalFixFlags) {
  // The start 's' is no instant and still loads: times are checked when written, not when read. A
  // NULL fix flag reads as false, unlike the NULL is_billable above, and a version left out comes
  // back as 1.
  must_run(db,
           "INSERT INTO time_entries (id, user_id, task, start_time, billable_rate, fix_requested, updated_at) VALUES "
           "('e', 'u1', 'A', 's', 25, NULL, 'u')");
  auto entry = load_entry(db, "u1", "e");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->billable_rate, 25.0);
  EXPECT_FALSE((*entry)->fix_requested);
  EXPECT_EQ((*entry)->version, 1);
}

TEST_F(StoreTimeEntries, FallbackDatabaseQueuesNothing) {
  // Turns off only the queuing; the entry itself is still written and deleted.
  db.set_sync_queuing(SyncQueuing::off);
  ASSERT_TRUE(insert_entry_row(db, make_entry("e1", "Write", "2025-03-09T13:00:00+00:00")));
  ASSERT_TRUE(soft_delete_entry_row(db, "u1", "e1"));
  // Still one row, because the delete only marks it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

TEST_F(StoreTimeEntries, FailedQueuingKeepsTheRowChangeUnsent) {
  // Makes the second half of the write fail while the entry's own table still works.
  must_run(db, "DROP TABLE sync_queue");
  auto status = insert_entry_row(db, make_entry("e1", "Write", "2025-03-09T13:00:00+00:00"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().source_text(), "no such table: sync_queue");
  // The insert reported a failure, but its row stays, marked as not sent. The row and its queue
  // item aren't one unit by themselves; a caller that needs both or neither has to provide that.
  EXPECT_EQ(count("SELECT is_synced FROM time_entries WHERE id = 'e1'"), 0);
}

TEST_F(StoreTimeEntries, BlankTaskIsRefusedAndNothingQueued) {
  auto status = insert_entry_row(db, make_entry("e1", "   ", "2025-03-09T13:00:00+00:00"));
  ASSERT_FALSE(status);
  // The refusal comes from a CHECK in the table, seen through SQLite's extended result code. With
  // no row written there is nothing to queue.
  EXPECT_EQ(status.error().sqlite_code(), SQLITE_CONSTRAINT_CHECK);
  EXPECT_TRUE(queue().empty());
}

}  // namespace
}  // namespace th::store
