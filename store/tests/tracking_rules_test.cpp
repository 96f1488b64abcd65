// Tracking rules and ignored programs: order, trimming, new ids, tag lists and other users' rows.
#include "store/tracking_rules.hpp"

#include <gtest/gtest.h>

#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

using records::TrackingIgnored;
using records::TrackingRule;
using testing::must_run;

// Checks the store calls for tracking rules and ignored programs by writing through them and
// reading the result back in two ways. The rules() and ignored() helpers go through the load
// calls, so they show what a caller gets, while text() reads single columns and shows what was
// really written, such as a trimmed value. Rows the store calls would not write are inserted with
// raw SQL. The stamp here is the time an item stored before the clock is advanced carries as its
// creation time.
constexpr const char* kNow = "2025-03-09T14:05:00+00:00";

class StoreTrackingRules : public testing::StoreFixture {
 protected:
  // Throws on a failed load because the ASSERT macros of GoogleTest need a function returning
  // void. The exception fails the test, so an error cannot pass for an empty list.
  std::vector<TrackingRule> rules(const char* user = "u1") {
    auto list = load_tracking_rules(db, user);
    if (!list) throw std::runtime_error(list.error().text());
    return *list;
  }
  std::vector<TrackingIgnored> ignored(const char* user = "u1") {
    auto list = load_tracking_ignored(db, user);
    if (!list) throw std::runtime_error(list.error().text());
    return *list;
  }
};

TEST_F(StoreTrackingRules, RulesComeInByteOrderOfTheirPatterns) {
  EXPECT_TRUE(rules().empty());
  // Capitals have lower byte values than small letters: B is 0x42, Z is 0x5A and a is 0x61. An
  // order that ignored case would give ab, b, B, chrome, Zoom instead.
  for (const char* pattern : {"b", "B", "ab", "Zoom", "chrome"}) {
    ASSERT_TRUE(store_tracking_rule(db, "u1", TrackingRule{"", pattern, std::nullopt, {}, std::nullopt, true}));
  }
  // In byte order this pattern would come first, so a load that mixed users would show it at the
  // head of the list.
  ASSERT_TRUE(store_tracking_rule(db, "u2", TrackingRule{"", "A", std::nullopt, {}, std::nullopt, true}));
  std::vector<std::string> order;
  for (const auto& r : rules()) order.push_back(r.app_pattern);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "Zoom", "ab", "b", "chrome"}));
}

TEST_F(StoreTrackingRules, StoringTrimsThePatternGivesBlankIdsANewOneAndUpdatesByIdAfterwards) {
  // Three spaces count as a blank id. The pattern is wrapped in a space, a no-break space and a
  // tab, so trimming has to know more than ASCII blanks.
  TrackingRule rule{"   ", " \u00A0Chrome\t", "p1", {"t1", "t2"}, "Browsing", false};
  auto stored = store_tracking_rule(db, "u1", rule);
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->id.size(), 36u);
  EXPECT_EQ(stored->app_pattern, rule.app_pattern);  // returned as passed
  EXPECT_EQ(text("SELECT app_pattern FROM app_tracking_rules"), "Chrome");
  EXPECT_EQ(text("SELECT default_tag_ids FROM app_tracking_rules"), R"(["t1","t2"])");
  ASSERT_EQ(rules().size(), 1u);
  EXPECT_EQ(rules()[0], (TrackingRule{stored->id, "Chrome", "p1", {"t1", "t2"}, "Browsing", false}));

  // With the id given, the same row is overwritten: the list holds the edit alone, and the absent
  // project clears the earlier p1.
  TrackingRule edit{stored->id, "Firefox", std::nullopt, {}, std::nullopt, true};
  ASSERT_TRUE(store_tracking_rule(db, "u1", edit));
  EXPECT_EQ(rules(), (std::vector<TrackingRule>{edit}));
  // An empty tag list is written as an empty JSON array, not as NULL.
  EXPECT_EQ(text("SELECT default_tag_ids FROM app_tracking_rules"), "[]");
}

TEST_F(StoreTrackingRules, StoredColumnsReadWithTheirDefaults) {
  // The SQL values are pasted in as they stand, so a case can hold what the store call would not
  // write. One wrong element costs the whole list: ["t1",2] reads as no tags, not as t1. A NULL
  // flag reads as enabled, and so does any number but 0, such as 7.
  struct Case {
    const char* name;
    const char* tags;  // SQL value of default_tag_ids
    const char* enabled;
    std::vector<std::string> read_tags;
    bool read_enabled;
  } cases[] = {
      {"NULL tags and flag", "NULL", "NULL", {}, true},        {"empty text", "''", "0", {}, false},
      {"a JSON object", R"('{"a":1}')", "1", {}, true},        {"a list with a number", R"('["t1",2]')", "1", {}, true},
      {"a list", R"('["t2","t1"]')", "7", {"t2", "t1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db, std::string("DELETE FROM app_tracking_rules; INSERT INTO app_tracking_rules (id, user_id, "
                             "app_pattern, default_tag_ids, enabled) VALUES ('r1', 'u1', 'Code', ") +
                     c.tags + ", " + c.enabled + ")");
    const auto list = rules();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].default_tag_ids, c.read_tags);
    EXPECT_EQ(list[0].enabled, c.read_enabled);
  }
  // X'41' is a blob, which SQLite keeps as a blob even in a text column. The load reports an error
  // rather than reading it as the letter A.
  must_run(db, "UPDATE app_tracking_rules SET app_pattern = X'41'");
  EXPECT_FALSE(load_tracking_rules(db, "u1"));
}

TEST_F(StoreTrackingRules, AnotherUsersRuleIsNeitherChangedNorRemoved) {
  auto theirs = store_tracking_rule(db, "u2", TrackingRule{"r-theirs", "Slack", std::nullopt, {}, std::nullopt, true});
  ASSERT_TRUE(theirs);
  // The id already belongs to u2, so the store fails instead of taking the row over. The removals
  // below succeed without deleting anything, both for another user's id and for one that does not
  // exist.
  EXPECT_FALSE(store_tracking_rule(db, "u1", TrackingRule{"r-theirs", "Mine", std::nullopt, {}, std::nullopt, false}));
  ASSERT_TRUE(remove_tracking_rule(db, "u1", "r-theirs"));
  ASSERT_TRUE(remove_tracking_rule(db, "u1", "r-none"));
  EXPECT_EQ(rules("u2"), (std::vector<TrackingRule>{*theirs}));
  EXPECT_TRUE(rules("u1").empty());
  ASSERT_TRUE(remove_tracking_rule(db, "u2", "r-theirs"));
  EXPECT_TRUE(rules("u2").empty());
}

TEST_F(StoreTrackingRules, IgnoredProgramsKeepTheirFirstCreationTimeAndSortIgnoringAsciiCase) {
  EXPECT_TRUE(ignored().empty());
  auto first = store_tracking_ignored(db, "u1", TrackingIgnored{"", "exe", " b.exe "});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, " b.exe ");
  ASSERT_TRUE(store_tracking_ignored(db, "u1", TrackingIgnored{"i2", "pattern", "a"}));
  ASSERT_TRUE(store_tracking_ignored(db, "u1", TrackingIgnored{"i3", "window", "B"}));  // any kind is kept
  ASSERT_TRUE(store_tracking_ignored(db, "u2", TrackingIgnored{"i4", "pattern", "0"}));
  auto list = ignored();
  ASSERT_EQ(list.size(), 3u);
  // In byte order B would come before a, so a in first place shows that case is ignored.
  EXPECT_EQ(list[0], (TrackingIgnored{"i2", "pattern", "a"}));
  // The order between B and b.exe is left open here; either may come second.
  EXPECT_EQ(list[1].value.front() == 'b' || list[1].value.front() == 'B', true);
  EXPECT_EQ(text("SELECT value FROM tracking_ignored WHERE id = '" + first->id + "'"), "b.exe");

  // If the update wrote a new creation time, it would read 15:05 instead of 14:05.
  clock.advance(std::chrono::hours(1));
  ASSERT_TRUE(store_tracking_ignored(db, "u1", TrackingIgnored{first->id, "pattern", "c"}));
  EXPECT_EQ(text("SELECT created_at FROM tracking_ignored WHERE id = '" + first->id + "'"), kNow);
  EXPECT_EQ(text("SELECT kind || value FROM tracking_ignored WHERE id = '" + first->id + "'"), "patternc");

  // Another user's item stays theirs.
  EXPECT_FALSE(store_tracking_ignored(db, "u1", TrackingIgnored{"i4", "exe", "x"}));
  ASSERT_TRUE(remove_tracking_ignored(db, "u1", "i4"));
  EXPECT_EQ(ignored("u2"), (std::vector<TrackingIgnored>{{"i4", "pattern", "0"}}));
  ASSERT_TRUE(remove_tracking_ignored(db, "u1", "i2"));
  // Three items less i2 leaves the one with the generated id and i3.
  EXPECT_EQ(ignored().size(), 2u);
}

}  // namespace
}  // namespace th::store
