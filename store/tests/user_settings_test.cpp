// User settings: defaults for a missing row, NULL columns, the full store with its payload, the interface state.
#include "store/user_settings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store/sync_queue.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

using records::UserSettings;
using testing::must_run;

// Checks how user settings are read, stored and queued for sync. Reading starts from the default
// record and lets the stored columns replace its fields, so most expectations are built as the
// defaults plus a few edits. A full store writes the row, stamps it with the clock and queues the
// whole record, while the interface state has a store call of its own that queues nothing. This
// constant is the stamp a store gives before the clock is advanced.
constexpr const char* kNow = "2025-03-09T14:05:00+00:00";

class StoreUserSettings : public testing::StoreFixture {
 protected:
  // A failed load throws and so fails the test, since a function with a return value cannot use
  // the ASSERT macros.
  UserSettings load(const char* user = "u1") {
    auto settings = load_user_settings(db, user);
    if (!settings) throw std::runtime_error(settings.error().text());
    return *settings;
  }
  // Reading a batch leaves its items in the queue, so a later call returns the earlier ones again,
  // oldest first. The limit of 1000 is far above what these tests queue.
  std::vector<testing::QueueItem> queue() {
    auto items = testing::next_queue_batch(db, "u1", 1000);
    if (!items) throw std::runtime_error(items.error().text());
    return *items;
  }
};

TEST(ParseJsonIdList, ReadsOnlyAnArrayOfStrings) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    // No value means the text could not be read as a list, which is kept apart from an empty list:
    // "[]" gives the latter. A single element that is no string rejects the whole array.
    std::optional<std::vector<std::string>> ids;
  } cases[] = {
      {"two ids in order", R"(["t2","t1"])", std::vector<std::string>{"t2", "t1"}},
      {"empty array", "[]", std::vector<std::string>{}},
      {"NULL", std::nullopt, std::nullopt},
      {"not JSON", "abc", std::nullopt},
      {"empty text", "", std::nullopt},
      {"an object", R"({"a":"b"})", std::nullopt},
      {"a number inside", R"(["t1",2])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_json_id_list(c.text), c.ids);
  }
}

TEST_F(StoreUserSettings, MissingRowGivesTheDefaultsAndWritesNothing) {
  UserSettings expected = records::default_user_settings();
  expected.user_id = "u1";
  EXPECT_EQ(load(), expected);
  // Loading must not create the row it did not find.
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_settings"), 0);
}

TEST_F(StoreUserSettings, ColumnsReadWithTheirNullReplacements) {
  struct Case {
    const char* name;
    const char* assignments;  // applied to a row of NULLs
    // Edits the default record into the expected one, so a case names just the fields that differ
    // from the defaults. Idle detection is on by default, which is why the case that sets it to 5
    // changes nothing for it here.
    std::function<void(UserSettings&)> expect;
  } cases[] = {
      {"every column NULL", "week_start = week_start", [](UserSettings&) {}},
      {"tags that are no JSON array", "default_tag_ids = 'abc'", [](UserSettings&) {}},
      {"tags in their order", R"(default_tag_ids = '["b","a"]')",
       [](UserSettings& s) {
         s.default_tag_ids = {"b", "a"};
       }},
      {"any non-zero flag is true", "idle_detection_enabled = 5, autotracking_enabled = 2",
       [](UserSettings& s) { s.autotracking_enabled = true; }},
      {"zero flag is false", "idle_detection_enabled = 0", [](UserSettings& s) { s.idle_detection_enabled = false; }},
      {"integer rate reads as a number", "default_hourly_rate = 1500",
       [](UserSettings& s) { s.default_hourly_rate = 1500.0; }},
      {"texts as stored", "week_start = 'sunday', ui_state = '{}', updated_at = 'x'",
       [](UserSettings& s) {
         // Texts are not validated on reading: even an updated_at of x comes back unchanged.
         s.week_start = "sunday";
         s.ui_state = "{}";
         s.updated_at = "x";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every column NULL, so each reads its replacement unless the case sets it.
    must_run(db,
             "DELETE FROM user_settings; INSERT INTO user_settings (user_id, week_start, time_format, date_format, "
             "idle_detection_enabled, idle_threshold_min, idle_action, autotracking_enabled, billing_mode, currency, "
             "filter_list_limit, theme, language, autotracking_action) VALUES ('u1', NULL, NULL, NULL, NULL, NULL, "
             "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
    // The first case assigns a column to itself, which keeps the UPDATE valid while leaving the
    // row all NULL.
    must_run(db, std::string("UPDATE user_settings SET ") + c.assignments);
    UserSettings expected = records::default_user_settings();
    expected.user_id = "u1";
    c.expect(expected);
    EXPECT_EQ(load(), expected);
  }
}

TEST_F(StoreUserSettings, ValueOfAnotherStorageClassFailsTheLoad) {
  const char* cases[] = {"idle_threshold_min = 'ten'", "week_start = X'41'", "default_hourly_rate = 'much'"};
  for (const char* assignment : cases) {
    SCOPED_TRACE(assignment);
    // A fresh row for each case, so that a bad value from the case before cannot cause the
    // failure.
    must_run(db, "DELETE FROM user_settings; INSERT INTO user_settings (user_id) VALUES ('u1');");
    must_run(db, std::string("UPDATE user_settings SET ") + assignment);
    EXPECT_FALSE(load_user_settings(db, "u1"));
  }
}

TEST_F(StoreUserSettings, StoreWritesEveryColumnStampsItAndQueuesTheWholeRecord) {
  // The active workspace lives in the same row but is not part of the settings record. It is set
  // first to show that a full store leaves it alone, and setting it adds no item to the queue
  // checked below.
  ASSERT_TRUE(store_active_workspace(db, "u1", "w-team"));
  UserSettings s = records::default_user_settings();
  s.user_id = "u1";
  s.week_start = "sunday";
  s.default_tag_ids = {"t1", "t2"};
  s.default_hourly_rate = 1500.0;
  s.ui_state = R"({"a":1})";
  s.updated_at = "1999-01-01T00:00:00Z";  // never written: the store stamps its own
  ASSERT_TRUE(store_user_settings(db, s));

  UserSettings expected = s;
  expected.updated_at = kNow;
  EXPECT_EQ(load(), expected);
  EXPECT_EQ(text("SELECT default_tag_ids FROM user_settings"), R"(["t1","t2"])");
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), "w-team");
  // The new stamp goes to the row and the payload; the caller's record keeps its old one.
  EXPECT_EQ(s.updated_at, "1999-01-01T00:00:00Z");

  const auto items = queue();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].entity_type, "settings");
  EXPECT_EQ(items[0].action, "update");
  // The keys are in alphabetical order. The tags are a real JSON array here, although the column
  // holds them as text, while the interface state stays a string with its quotes escaped. The
  // active workspace does not appear.
  EXPECT_EQ(
      items[0].payload,
      std::string("{\"autotracking_action\":\"ask\",\"autotracking_enabled\":false,\"billing_mode\":\"hourly\","
                  "\"currency\":\"RUB\",\"custom_theme\":null,\"date_format\":\"YYYY-MM-DD\","
                  "\"default_hourly_rate\":1500.0,\"default_project_id\":null,\"default_tag_ids\":[\"t1\",\"t2\"],"
                  "\"filter_list_limit\":10,\"idle_action\":\"ask\",\"idle_detection_enabled\":true,"
                  "\"idle_threshold_min\":10,\"language\":\"ru\",\"theme\":\"slate\",\"time_format\":\"24h\","
                  "\"ui_state\":\"{\\\"a\\\":1}\",\"updated_at\":\"") +
          kNow + "\",\"user_id\":\"u1\",\"week_start\":\"sunday\"}");

  // A second store of the same record: one row, two operations with their own stamps.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(store_user_settings(db, s));
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_settings"), 1);
  const auto again = queue();
  ASSERT_EQ(again.size(), 2u);
  auto payload = json::parse(again[1].payload);
  ASSERT_TRUE(payload);
  // The queued stamp and the one in the row must agree, both one second later than the first
  // store.
  EXPECT_EQ((*payload)["updated_at"], "2025-03-09T14:05:01+00:00");
  EXPECT_EQ(text("SELECT updated_at FROM user_settings"), "2025-03-09T14:05:01+00:00");
}

TEST_F(StoreUserSettings, InterfaceStateIsStoredAloneAndAFullStoreReplacesIt) {
  // There is no row yet, so this call creates one, and the other fields still read as their
  // defaults. It stamps the row but queues nothing.
  ASSERT_TRUE(store_ui_state(db, "u1", R"({"filters":[]})"));
  UserSettings expected = records::default_user_settings();
  expected.user_id = "u1";
  expected.ui_state = R"({"filters":[]})";
  expected.updated_at = kNow;
  EXPECT_EQ(load(), expected);
  EXPECT_TRUE(queue().empty());

  // A record read before without the state clears it; the empty text is a state.
  UserSettings stale = records::default_user_settings();
  stale.user_id = "u1";
  // A full store writes every field of the record it is given, including an absent interface
  // state. A caller holding an older record therefore wipes a state saved since.
  ASSERT_TRUE(store_user_settings(db, stale));
  EXPECT_EQ(load().ui_state, std::nullopt);
  ASSERT_TRUE(store_ui_state(db, "u1", ""));
  EXPECT_EQ(load().ui_state, "");
  // The one item comes from the full store; neither of the two interface state stores added any.
  EXPECT_EQ(queue().size(), 1u);
}

TEST_F(StoreUserSettings, WithQueuingOffTheRowIsStillWritten) {
  // Switches off the queue for this connection, not the write itself.
  db.set_sync_queuing(SyncQueuing::off);
  UserSettings s = records::default_user_settings();
  s.user_id = "u1";
  s.theme = "dark";
  ASSERT_TRUE(store_user_settings(db, s));
  EXPECT_EQ(load().theme, "dark");
  EXPECT_TRUE(queue().empty());
}

}  // namespace
}  // namespace th::store
