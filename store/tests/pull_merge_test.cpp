// The pull merge: stamp order, newer-wins tables per record family, queued local changes, whole-page rollback.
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

// The expected answer is that of is_newer_timestamp(stored, incoming). A missing incoming stamp is
// never newer, and any incoming one beats a missing stored one. Two RFC 3339 stamps compare as
// instants: 11:00+05:00 is 06:00Z, so it is older than 10:00Z although its bytes are greater. The
// years 2300, 0001 and 9999 lie outside what a signed 64-bit count of nanoseconds from 1970 can
// hold. If either side is no instant, bytes decide, and they must compare as unsigned or 0xC3
// would sort before "c".
TEST(StorePullStamps, NewerFollowsTheTimeLineElseTheBytes) {
  struct Case {
    const char* name;
    Stamp stored, incoming;
    bool newer;
  } cases[] = {
      // Missing stamps.
      {"no incoming stamp", "2025-01-01T00:00:00Z", std::nullopt, false},
      {"neither stamp", std::nullopt, std::nullopt, false},
      {"no stored stamp", std::nullopt, "anything", true},
      // Both RFC 3339: the instant decides.
      {"later", "2025-01-01T10:00:00+00:00", "2025-01-01T10:00:01+00:00", true},
      {"earlier", "2025-01-01T10:00:01+00:00", "2025-01-01T10:00:00+00:00", false},
      {"equal", "2025-01-01T10:00:00+00:00", "2025-01-01T10:00:00+00:00", false},
      {"same instant, other offset", "2025-01-01T10:00:00Z", "2025-01-01T12:00:00+02:00", false},
      {"bytes greater, instant earlier", "2025-01-01T10:00:00+00:00", "2025-01-01T11:00:00+05:00", false},
      {"bytes smaller, instant later", "2025-01-01T10:00:00+05:00", "2025-01-01T09:00:00+00:00", true},
      {"one nanosecond later", "2025-01-01T10:00:00Z", "2025-01-01T10:00:00.000000001Z", true},
      {"fraction of zeros is equal", "2025-01-01T10:00:00.000Z", "2025-01-01T10:00:00Z", false},
      {"space and lower-case separators", "2025-01-01t10:00:00z", "2025-01-01 10:00:01+00:00", true},
      {"year 2300, an hour earlier", "2300-01-01T10:00:00+00:00", "2300-01-01T09:00:00+00:00", false},
      {"year 2300, bytes greater, an hour earlier", "2300-01-01T10:00:00+00:00", "2300-01-01T11:00:00+02:00", false},
      {"year 2300, an hour later", "2300-01-01T09:00:00+00:00", "2300-01-01T10:00:00+00:00", true},
      {"year 0001 against 2025", "0001-01-01T00:00:00+00:00", "2025-01-01T10:00:00+00:00", true},
      {"year 9999 bytes smaller, instant later", "9999-12-31T10:00:00+05:00", "9999-12-31T09:00:00+00:00", true},
      // Either text no instant: byte order.
      {"text greater", "abc", "abd", true},
      {"text smaller", "abd", "abc", false},
      {"text equal", "abc", "abc", false},
      {"longer text with the prefix", "ab", "abc", true},
      {"prefix of the stored text", "abc", "ab", false},
      {"instant against text", "2025-01-01T10:00:00Z", "later", true},
      {"a byte above 0x7f sorts after ASCII", "abc", "ab\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_newer_timestamp(c.stored, c.incoming), c.newer);
  }
}

// Equality follows the same two steps. 12:00+02:00 is 10:00Z, so those texts are the same stamp,
// while half a second apart is not. In the last pair the trailing space keeps the second text from
// being an instant, so the texts are compared and differ, although without the space both name
// 10:00Z.
TEST(StorePullStamps, SameMeansOneInstantElseEqualTexts) {
  EXPECT_TRUE(is_same_timestamp("2025-01-01T10:00:00Z", "2025-01-01T12:00:00+02:00"));
  EXPECT_FALSE(is_same_timestamp("2025-01-01T10:00:00Z", "2025-01-01T10:00:00.5Z"));
  EXPECT_TRUE(is_same_timestamp("2300-01-01T10:00:00Z", "2300-01-01T12:00:00+02:00"));
  EXPECT_TRUE(is_same_timestamp("v1", "v1"));
  EXPECT_FALSE(is_same_timestamp("2025-01-01T10:00:00Z", "2025-01-01T10:00:00+00:00 "));
}

// One rule for clients, projects and tags: the pulled record is applied only if its stamp is
// strictly later than the local one. An equal stamp keeps the local row, also when it is written
// in another offset. An unknown id is inserted if the record has a stamp and skipped if it has
// none.
TEST_F(StorePullMerge, ReferencesWinOnlyWithALaterStamp) {
  struct Case {
    const char* name;
    const char* table;
    Stamp local;  // none: no local row
    Stamp pulled;
    bool applied;
  } cases[] = {
      {"client newer", "clients", kLocal, kLater, true},
      {"client older", "clients", kLocal, kEarlier, false},
      {"client same instant in another offset", "clients", kLocal, "2025-02-01T12:00:00+02:00", false},
      {"project equal (no tie-breaker)", "projects", kLocal, kLocal, false},
      {"project newer", "projects", kLocal, kLater, true},
      {"tag older", "tags", kLocal, kEarlier, false},
      {"tag without a pulled stamp", "tags", kLocal, std::nullopt, false},
      {"unknown client with a stamp", "clients", std::nullopt, kLater, true},
      {"unknown client without a stamp", "clients", std::nullopt, std::nullopt, false},
      {"unknown project with a stamp", "projects", std::nullopt, kLater, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = c.table;
    // All cases share one database and the id r1, so a row left by the previous case would decide
    // this one.
    must_run(db, "DELETE FROM " + table);
    if (c.local) {
      // The local row differs from the pulled record in name, color, archived and is_synced, so
      // each of these columns shows which side won.
      must_run(db, "INSERT INTO " + table +
                       " (id, user_id, workspace_id, name, color, archived, updated_at, is_synced) VALUES ('r1', 'u1', "
                       "'w-local', 'Local', 'red', 0, '" +
                       *c.local + "', 0)");
    }
    RemoteRef pulled = ref("r1", "Pulled", c.pulled);
    // A null color must overwrite the local 'red'; unlike the workspace, it is not treated as
    // "keep what is there".
    pulled.color = std::nullopt;
    pulled.archived = true;
    PullResponse page;
    (table == "clients" ? page.clients : table == "projects" ? page.projects : page.tags).push_back(pulled);

    // The count covers records that changed the store, so a record that loses adds nothing and is
    // no error.
    EXPECT_EQ(apply(page), c.applied ? 1 : 0);
    const auto name = text("SELECT name FROM " + table + " WHERE id = 'r1'");
    if (c.applied) {
      EXPECT_EQ(name, "Pulled");
      EXPECT_EQ(text("SELECT color FROM " + table), std::nullopt);
      EXPECT_EQ(count("SELECT archived FROM " + table), 1);
      EXPECT_EQ(text("SELECT updated_at FROM " + table), c.pulled);
      // The row was stored with 0; taking the server's copy marks it as synced.
      EXPECT_EQ(count("SELECT is_synced FROM " + table), 1);
      // A null pulled workspace keeps the local one; a new row has none.
      EXPECT_EQ(text("SELECT workspace_id FROM " + table),
                c.local ? std::optional<std::string>("w-local") : std::nullopt);
      EXPECT_EQ(text("SELECT user_id FROM " + table), "u1");
    } else {
      EXPECT_EQ(name, c.local ? std::optional<std::string>("Local") : std::nullopt);
      if (c.local) {
        // A losing pull must leave the flag at 0, because the local content still differs from the
        // server's.
        EXPECT_EQ(count("SELECT is_synced FROM " + table), 0);
      }
    }
  }
}

// Null fields are not all treated alike: a pulled project without client_id keeps the local
// client, while one without a budget clears the budget. The row belongs to u2 although the page is
// merged for u1, which shows that a merge does not take over ownership.
TEST_F(StorePullMerge, ProjectTakesEveryPulledFieldButKeepsItsClientWhenNoneIsSent) {
  must_run(db,
           "INSERT INTO projects (id, user_id, workspace_id, client_id, name, billable_default, hourly_rate, budget, "
           "currency, archived, updated_at) VALUES ('p1', 'u2', 'w1', 'c-local', 'Old', 0, 10, 100, 'RUB', 0, '" +
               std::string(kLocal) + "')");
  // client_id and budget stay unset here; the checks below show the two different outcomes.
  RemoteRef pulled = ref("p1", "New", kLater);
  pulled.workspace_id = "w2";
  pulled.billable_default = true;
  pulled.hourly_rate = 75.5;
  pulled.currency = "EUR";
  PullResponse page;
  page.projects = {pulled};
  EXPECT_EQ(apply(page), 1);
  // In SQL, || gives NULL as soon as one operand is NULL, so this one comparison also shows that
  // none of the six columns was cleared.
  EXPECT_EQ(text("SELECT workspace_id || ' ' || client_id || ' ' || name || ' ' || billable_default || ' ' || "
                 "hourly_rate || ' ' || currency FROM projects"),
            "w2 c-local New 1 75.5 EUR");
  // The local budget was 100. It has to be read apart from the line above, where a NULL would
  // blank the whole text.
  EXPECT_EQ(count("SELECT budget IS NULL FROM projects"), 1);
  // An existing row keeps its owner whichever local user pulls it.
  EXPECT_EQ(text("SELECT user_id FROM projects"), "u2");
}

// A remote deletion is an ordinary newer record with deleted_at set: it goes through the same
// stamp comparison and updates the row instead of removing it.
TEST_F(StorePullMerge, RemoteDeletionIsStoredSoftAndARevivalClearsIt) {
  must_run(
      db, "INSERT INTO tags (id, user_id, name, updated_at) VALUES ('t1', 'u1', 'tag', '" + std::string(kLocal) + "')");
  RemoteRef gone = ref("t1", "tag", kLater);
  gone.deleted_at = kLater;
  PullResponse page;
  page.tags = {gone};
  EXPECT_EQ(apply(page), 1);
  // The row must survive as a tombstone; its stamp is what a later record is compared with.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 1);
  EXPECT_EQ(text("SELECT deleted_at FROM tags"), kLater);

  // The stamp is a day after kLater because the row now carries kLater, and an equal stamp would
  // not win. The record has no deleted_at, and that null is what clears the column.
  RemoteRef back = ref("t1", "tag", "2025-02-21T10:00:00+00:00");
  page.tags = {back};
  EXPECT_EQ(apply(page), 1);
  EXPECT_EQ(text("SELECT deleted_at FROM tags"), std::nullopt);
}

// Three pages in rising stamp order meet one local row: an older one changes nothing, a newer one
// lacking some keys replaces the rest, and a still newer one with all keys replaces those too.
// Each step relies on the stamp the previous one left.
TEST_F(StorePullMerge, NewerSettingsReplaceTheSentColumnsAndKeepTheLocalOnes) {
  must_run(db,
           "INSERT INTO user_settings (user_id, week_start, default_project_id, default_tag_ids, custom_theme, theme, "
           "active_workspace_id, ui_state, updated_at) VALUES ('u1', 'monday', 'p-local', '[\"t1\",\"t2\"]', "
           "'{\"accent\":\"#123456\"}', 'custom', 'w-mine', '{\"tab\":2}', '" +
               std::string(kLocal) + "')");
  PullResponse page;
  // kEarlier is before the row's kLocal, so the whole record is skipped, not just some of its
  // columns.
  page.user_settings = {settings(kEarlier)};
  EXPECT_EQ(apply(page), 0);
  EXPECT_EQ(text("SELECT week_start FROM user_settings"), "monday");

  RemoteSettings without = settings(kLater);
  // absent names the keys missing from the server's JSON. Without it, the empty defaults in these
  // three fields would look like sent values and wipe the local ones.
  without.absent = {"default_tag_ids", "custom_theme", "default_project_id"};
  page.user_settings = {without};
  EXPECT_EQ(apply(page), 1);
  auto stored = load_user_settings(db, "u1");
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->week_start, "sunday");
  EXPECT_EQ(stored->time_format, "12h");
  EXPECT_EQ(stored->idle_threshold_min, 25);
  EXPECT_EQ(stored->autotracking_action, "start");
  EXPECT_EQ(stored->default_hourly_rate, 42.5);
  EXPECT_EQ(stored->theme, "dark");
  EXPECT_EQ(stored->language, "en");
  EXPECT_EQ(stored->updated_at, kLater);
  // A page without these keys must not erase them.
  EXPECT_EQ(stored->default_tag_ids, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(stored->custom_theme, R"({"accent":"#123456"})");
  EXPECT_EQ(stored->default_project_id, "p-local");
  // ui_state and active_workspace_id were not listed in absent, yet they stay: the merge leaves
  // these local columns alone.
  EXPECT_EQ(stored->ui_state, R"({"tab":2})");
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), "w-mine");

  // What the server does send overwrites.
  RemoteSettings sent = settings("2025-02-21T10:00:00+00:00");
  // With nothing listed as absent, every key counts as sent. The stamp above is a day past kLater,
  // which the row has held since the previous merge.
  sent.absent.clear();
  sent.default_tag_ids = {"t9"};
  sent.custom_theme = "{}";
  sent.default_project_id = "p-sent";
  page.user_settings = {sent};
  EXPECT_EQ(apply(page), 1);
  stored = load_user_settings(db, "u1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->default_tag_ids, std::vector<std::string>{"t9"});
  EXPECT_EQ(stored->custom_theme, "{}");
  EXPECT_EQ(stored->default_project_id, "p-sent");
}

// The records of one page are merged in order, each against the store as it then stands. The first
// leaves kLater in the row, so the second, stamped kEarlier, loses and the count is 1. Comparing
// both with the state before the page would let the stale one overwrite the first.
TEST_F(StorePullMerge, SettingsOfAPageCompareAgainstTheRowThePreviousOneLeft) {
  PullResponse page;
  RemoteSettings first = settings(kLater);
  RemoteSettings stale = settings(kEarlier);
  stale.week_start = "stale";
  page.user_settings = {first, stale};
  EXPECT_EQ(apply(page), 1);
  EXPECT_EQ(text("SELECT week_start FROM user_settings WHERE user_id = 'u1'"), "sunday");
  // Tags that were never filled in are stored as the text of an empty JSON array, not as NULL.
  EXPECT_EQ(text("SELECT default_tag_ids FROM user_settings"), "[]");
}

// Pulled settings as the server's text: an absent key keeps the local value,
// a sent one sets it, null and [] included.
TEST_F(StorePullMerge, PulledSettingsKeysAbsentKeepSentSet) {
  struct Case {
    const char* name;
    // A raw piece of JSON placed before updated_at, so each non-empty value has to end with a
    // comma.
    std::string members;  // besides updated_at
    std::string week_start;
    std::optional<std::string> default_project_id;
    std::string default_tag_ids;
    std::optional<std::string> custom_theme;
    std::optional<double> default_hourly_rate;
  } cases[] = {
      {"nothing but the stamp keeps everything", "", "sunday", "p-local", R"(["t1"])", "{}", 30.0},
      {"week_start sent", R"("week_start":"saturday",)", "saturday", "p-local", R"(["t1"])", "{}", 30.0},
      {"null project clears it", R"("default_project_id":null,)", "sunday", std::nullopt, R"(["t1"])", "{}", 30.0},
      {"[] clears the tags", R"("default_tag_ids":[],)", "sunday", "p-local", "[]", "{}", 30.0},
      {"null theme and rate clear them", R"("custom_theme":null,"default_hourly_rate":null,)", "sunday", "p-local",
       R"(["t1"])", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same row stamped kLocal. Otherwise the kLater left by the case
    // before would equal the pulled stamp, and nothing would be applied.
    must_run(db, "DELETE FROM user_settings");
    must_run(db,
             "INSERT INTO user_settings (user_id, week_start, default_project_id, default_tag_ids, custom_theme, "
             "default_hourly_rate, idle_threshold_min, updated_at) VALUES ('u1', 'sunday', 'p-local', '[\"t1\"]', "
             "'{}', 30, 7, '" +
                 std::string(kLocal) + "')");
    // Goes through the JSON reader because that is where a missing key and a null one part ways; a
    // struct filled by hand would skip that step. The second case reads
    // {"week_start":"saturday","updated_at":"2025-02-20T10:00:00+00:00"}.
    auto pulled = json::read_json<records::RemoteSettings>("{" + c.members + R"("updated_at":")" + kLater + "\"}");
    ASSERT_TRUE(pulled) << pulled.error().text();
    PullResponse page;
    page.user_settings = {*pulled};
    // Even the record that holds nothing but a stamp counts as applied, since it moves updated_at
    // to kLater.
    EXPECT_EQ(apply(page), 1);
    EXPECT_EQ(text("SELECT week_start FROM user_settings"), c.week_start);
    EXPECT_EQ(text("SELECT default_project_id FROM user_settings"), c.default_project_id);
    EXPECT_EQ(text("SELECT default_tag_ids FROM user_settings"), c.default_tag_ids);
    EXPECT_EQ(text("SELECT custom_theme FROM user_settings"), c.custom_theme);
    auto stored = load_user_settings(db, "u1");
    ASSERT_TRUE(stored);
    // Compared as an optional number, so a cleared rate shows as no value and cannot be mistaken
    // for zero.
    EXPECT_EQ(stored->default_hourly_rate, c.default_hourly_rate);
    // No case sends this key, so the local 7 must come through each merge.
    EXPECT_EQ(stored->idle_threshold_min, 7);
    EXPECT_EQ(stored->updated_at, kLater);
  }
}

// The pulled stamp has to beat the queued change as well as the stored row. In each part the row
// is either older than the pulled copy or gone, so comparing with the row alone would wrongly let
// the server's copy in.
TEST_F(StorePullMerge, QueuedLocalChangeNewerThanThePulledRowIsKept) {
  // A full re-sync queues the settings with a stamp of now while the row keeps
  // its older one: a pulled copy between the two must not win.
  must_run(db, "INSERT INTO user_settings (user_id, week_start, updated_at) VALUES ('u1', 'monday', '" +
                   std::string(kLocal) + "')");
  // After this the row still says kLocal while the queued copy is stamped now. The pulled kLater
  // lies between them: newer than the row, older than the queue.
  ASSERT_TRUE(requeue_everything(db, "u1"));
  PullResponse page;
  page.user_settings = {settings(kLater)};
  EXPECT_EQ(apply(page), 0);
  EXPECT_EQ(text("SELECT week_start FROM user_settings"), "monday");

  // Compaction removes a deleted entry but keeps its queued delete: an older
  // live copy from the server must not bring the entry back.
  ASSERT_TRUE(insert_entry_row(db, testing::make_entry("e1", "Mine", "2025-02-01T09:00:00+00:00")));
  // Queues the delete, which must outlive the row removed by the next statement.
  ASSERT_TRUE(soft_delete_entry_row(db, "u1", "e1"));
  // Removes the row directly in SQL, so the queue is not touched. From here on the queued delete
  // is the only local trace of e1.
  must_run(db, "DELETE FROM time_entries");
  // The page object is reused, so the family already checked is emptied to keep the count about
  // the entry alone.
  page.user_settings = {};
  page.time_entries = {entry("e1", "Server copy", kLater, 1)};
  // With no row to compare against, e1 would pass for an unknown entry with a stamp and be
  // inserted; the queued delete is what holds it back.
  EXPECT_EQ(apply(page), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries"), 0);

  // The same for a client.
  ASSERT_TRUE(update_client_record(db, "u1", records::Client{"c1", "Mine", std::nullopt, false}));
  // References take the table name and the queue's entity type separately: "clients" for the row,
  // "client" for the queued item.
  ASSERT_TRUE(soft_delete_reference(db, "u1", "clients", "client", "c1"));
  must_run(db, "DELETE FROM clients");
  page.time_entries = {};
  page.clients = {ref("c1", "Server copy", kLater)};
  EXPECT_EQ(apply(page), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 0);

  // A server copy made after the queued delete still wins.
  page.clients = {ref("c1", "Server copy", "2025-03-09T14:05:01+00:00")};
  // The pulled stamp is one second past kNow, the smallest step these stamps can show, and that is
  // enough to beat the queued delete and bring the client back.
  EXPECT_EQ(apply(page), 1);
  EXPECT_EQ(text("SELECT name FROM clients"), "Server copy");
}

// The opposite case: the pulled copies are one second past kNow, so they beat both the rows and
// the queued changes.
TEST_F(StorePullMerge, PulledRowNewerThanTheQueuedChangeWinsAndTheItemStays) {
  // This call and the next each write a row and queue one change, which gives the two queue items
  // counted at the end.
  ASSERT_TRUE(update_client_record(db, "u1", records::Client{"c1", "Mine", std::nullopt, false}));
  ASSERT_TRUE(insert_entry_row(db, testing::make_entry("e1", "Mine", "2025-02-01T09:00:00+00:00")));
  PullResponse page;
  page.clients = {ref("c1", "Server copy", "2025-03-09T14:05:01+00:00")};
  page.time_entries = {entry("e1", "Server copy", "2025-03-09T14:05:01+00:00", 1)};
  EXPECT_EQ(apply(page), 2);
  EXPECT_EQ(text("SELECT name FROM clients"), "Server copy");
  EXPECT_EQ(text("SELECT task FROM time_entries"), "Server copy");
  EXPECT_EQ(count("SELECT is_synced FROM clients"), 1);
  // The merge replaces content but does not take items off the queue, so both local changes are
  // still there to be pushed, even though their rows are now marked as synced.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 2);
}

// The request fields follow the server whichever copy of the content wins,
// except while this device's own change of them waits to be pushed.
TEST_F(StorePullMerge, TheRequestFieldsAreMergedApartFromTheContent) {
  // One second past kNow, hence later than the change queued when the entry is inserted; kLater is
  // earlier than it.
  constexpr const char* kNewer = "2025-03-09T14:05:01+00:00";
  struct Case {
    const char* name;
    // When true, the device stores its own request before the pull, and that request must survive
    // even if the server's content wins.
    bool own_request_waits;
    const char* pulled_stamp;
    const char* task;     // after the merge
    const char* request;  // fix_requested|text|by after the merge
  } cases[] = {
      {"older content, the server's request", false, kLater, "Mine", "1|From the server|m2"},
      {"newer content, the server's request", false, kNewer, "Server copy", "1|From the server|m2"},
      {"older content, this device's request waiting", true, kLater, "Mine", "1|Mine to ask|u1"},
      {"newer content, this device's request waiting", true, kNewer, "Server copy", "1|Mine to ask|u1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The queue is emptied too: a request left waiting by an earlier case would otherwise shield
    // the request fields in this one.
    must_run(db, "DELETE FROM time_entries; DELETE FROM sync_queue;");
    ASSERT_TRUE(insert_entry_row(db, testing::make_entry("e1", "Mine", "2025-02-01T09:00:00+00:00")));
    // Puts the row's stamp between the two pulled ones, 20 February and 9 March, so the row and
    // the queued change agree on which content is older.
    must_run(db, "UPDATE time_entries SET updated_at = '2025-03-01T00:00:00+00:00'");
    if (c.own_request_waits) {
      // Sets the three request fields on the row and leaves a queued change of them; that waiting
      // change is what makes the merge skip the server's request.
      ASSERT_TRUE(store_fix_request(db, "u1", "e1", "Mine to ask"));
    }
    RemoteEntry pulled = entry("e1", "Server copy", c.pulled_stamp, 1);
    // All three fields differ from the local request in text and author, so the joined text below
    // shows whether they were taken together or kept together.
    pulled.fix_requested = true;
    pulled.fix_request_text = "From the server";
    pulled.fix_requested_by = "m2";
    PullResponse page;
    page.time_entries = {pulled};
    // The count is not checked: here a record can lose on content and still change the row through
    // its request fields. The two queries below look at each half separately.
    apply(page);
    EXPECT_EQ(text("SELECT task FROM time_entries"), c.task);
    EXPECT_EQ(text("SELECT fix_requested || '|' || fix_request_text || '|' || fix_requested_by FROM time_entries"),
              c.request);
  }
}

// The merge consults queued changes, so a payload it cannot use must not stop newer server data
// from coming in.
TEST_F(StorePullMerge, DamagedQueuedPayloadDoesNotFailThePage) {
  // Two kinds of damage: text that is not JSON at all, and valid JSON whose id and updated_at are
  // numbers instead of strings. Both are client updates for u1, the same user and kind of record
  // as the pulled one.
  must_run(db,
           "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES ('u1', 'client', "
           "'update', '{not json', 'x'), ('u1', 'client', 'update', '{\"id\":7,\"updated_at\":1}', 'x')");
  PullResponse page;
  page.clients = {ref("c1", "Pulled", kLater)};
  // Neither damaged item yields a stamp that could hold c1 back, so the record is applied as if
  // nothing were queued for it.
  EXPECT_EQ(apply(page), 1);
}

// A page is applied as a whole or not at all. It fills every record family and fails in the middle
// of the entries, so there are earlier writes to undo: an update, inserts and a tag link.
TEST_F(StorePullMerge, HalfBadPageLeavesNothingOfItself) {
  must_run(db, "INSERT INTO clients (id, user_id, name, updated_at, is_synced) VALUES ('c-old', 'u1', 'Before', '" +
                   std::string(kLocal) + "', 0)");
  must_run(db, "INSERT INTO user_settings (user_id, week_start, updated_at) VALUES ('u1', 'monday', '" +
                   std::string(kLocal) + "')");
  PullResponse page;
  page.clients = {ref("c-old", "Changed", kLater), ref("c-new", "New", kLater)};
  page.projects = {ref("p-new", "New", kLater)};
  page.tags = {ref("t-new", "New", kLater)};
  RemoteEntry good = entry("e-good", "Good", kLater, 1);
  // Gives the valid entry a row in time_entry_tags, so the rollback must cover the link table as
  // well.
  good.tags = {"t-new"};
  // A task of nothing but spaces breaks a CHECK constraint of the table. It stands between two
  // valid entries, so one comes before the failure and one after it.
  page.time_entries = {good, entry("e-bad", "   ", kLater, 1), entry("e-after", "After", kLater, 1)};
  page.user_settings = {settings(kLater)};

  // Called directly because apply() would throw, and here the error itself is examined.
  auto applied = apply_pull_page(db, "u1", page);
  ASSERT_FALSE(applied);
  // Makes sure the page failed on the intended constraint; any other error would also leave the
  // tables unchanged and make the checks below pass for the wrong reason.
  EXPECT_NE(applied.error().text().find("CHECK"), std::string::npos) << applied.error().text();
  // This row was there before the page, so undoing must restore its old name and its unsynced
  // flag, not just drop new rows.
  EXPECT_EQ(text("SELECT name || ' ' || is_synced FROM clients"), "Before 0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry_tags"), 0);
  EXPECT_EQ(text("SELECT week_start FROM user_settings"), "monday");

  // The connection is usable again and the same page merges once mended.
  page.time_entries[1].task = "Mended";
  // All eight records count: two clients, one project, one tag, three entries and one settings
  // record. The tag link is not counted. The full number also shows that the failed attempt left
  // no stamps behind, since a row already at kLater would refuse an equal one.
  EXPECT_EQ(apply(page), 8);
}

}  // namespace
}  // namespace th::store
