// Usage scores: the decay over a pick's age, odd stamps, the per-kind load and the JSON answer.
#include "store/usage_scores.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "records/encoding.hpp"
#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

using testing::must_run;

// Checks how a pick adds to a usage score and how the scores are loaded and encoded. A pick first
// decays the stored score by the age of its stamp, halving it every 30 days, then adds 1 and
// stamps the row with the current time. Rows are seeded with raw SQL to reach stamps and values a
// pick would not leave behind. This constant is the fixture's current time, so the ages in the
// cases are counted back from it.
constexpr const char* kNow = "2025-03-09T14:05:00+00:00";

class StoreUsageScores : public testing::StoreFixture {
 protected:
  // A missing row and a NULL score both come back as no value; a failed query throws.
  std::optional<double> score(const char* type, const char* id) {
    auto row = query_first(
        db, "SELECT score FROM entity_usage WHERE user_id = 'u1' AND entity_type = ?1 AND entity_id = ?2",
        [](const Statement& s) { return s.optional_number(0); }, type, id);
    if (!row) throw std::runtime_error(row.error().text());
    return row->value_or(std::nullopt);
  }
};

TEST_F(StoreUsageScores, APickDecaysTheOldScoreByItsAge) {
  // At 30 days 2 halves to 1 and the pick makes it 2; at 60 days 1 falls to 0.25, giving 1.25.
  // Twelve hours are a sixtieth of 30 days. A future or unreadable stamp means no decay, so 3
  // becomes 4, while a missing stamp discards the old score.
  struct Case {
    const char* name;
    const char* stored;  // score, updated_at of the row before the pick; nullptr: no row
    double expected;
  } cases[] = {
      {"first pick", nullptr, 1.0},
      {"same instant", "1, '2025-03-09T14:05:00+00:00'", 2.0},
      {"30 days old", "2, '2025-02-07T14:05:00+00:00'", 2.0},
      {"60 days old", "1, '2025-01-08T14:05:00+00:00'", 1.25},
      {"12 hours old", "1, '2025-03-09T02:05:00+00:00'", std::exp2(-1.0 / 60.0) + 1.0},
      {"stamp in another offset form", "1, '2025-03-09T04:05:00-10:00'", 2.0},
      {"fraction of a second is truncated", "1, '2025-03-09T14:04:59.999Z'", 2.0},
      {"ten minutes in the future", "3, '2025-03-09T14:15:00+00:00'", 4.0},
      {"stamp that does not read", "3, 'yesterday'", 4.0},
      {"no stamp drops the old score", "7, NULL", 1.0},
      {"NULL score with a stamp", "NULL, '2025-03-09T14:05:00+00:00'", 1.0},
      {"integer score", "5, '2025-03-09T14:05:00+00:00'", 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db, "DELETE FROM entity_usage");
    if (c.stored) {
      must_run(db, std::string("INSERT INTO entity_usage (user_id, entity_type, entity_id, score, updated_at) "
                               "VALUES ('u1', 'project', 'p1', ") +
                       c.stored + ")");
    }
    ASSERT_TRUE(bump_usage_score(db, "u1", "project", "p1"));
    const auto after = score("project", "p1");
    ASSERT_TRUE(after);
    // The tolerance is tight enough to show the truncation: an age of one millisecond would
    // already lower the result by about 2.7e-10.
    EXPECT_NEAR(*after, c.expected, 1e-12);
    EXPECT_EQ(text("SELECT updated_at FROM entity_usage"), kNow);
    // Picks are not queued for sync.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
  }
}

TEST_F(StoreUsageScores, PicksOfOneUserAndKindAreCountedApart) {
  ASSERT_TRUE(bump_usage_score(db, "u1", "tag", "t1"));
  ASSERT_TRUE(bump_usage_score(db, "u1", "tag", "t1"));
  ASSERT_TRUE(bump_usage_score(db, "u2", "tag", "t1"));
  ASSERT_TRUE(bump_usage_score(db, "u1", "client", "t1"));
  // The clock stands still between the picks, so nothing decays and the sum is exactly 2.
  EXPECT_EQ(score("tag", "t1"), 2.0);
  EXPECT_EQ(score("client", "t1"), 1.0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_usage"), 3);
}

TEST_F(StoreUsageScores, LoadGroupsByExactKindAndSkipsTheRest) {
  // Project with a capital and time_entry match none of the three kinds and are left out without
  // an error. A NULL score loads as 0.0, and the integer 2 is encoded as 2.0.
  must_run(db,
           "INSERT INTO entity_usage (user_id, entity_type, entity_id, score) VALUES "
           "('u1', 'client', 'c1', 1.5), ('u1', 'project', 'p1', 2), ('u1', 'tag', 't1', NULL), "
           "('u1', 'Project', 'p2', 9), ('u1', 'time_entry', 'e1', 9), ('u2', 'client', 'c9', 9)");
  auto scores = load_usage_scores(db, "u1");
  ASSERT_TRUE(scores) << scores.error().text();
  EXPECT_EQ(*scores, (UsageScores{{{"c1", 1.5}}, {{"p1", 2.0}}, {{"t1", 0.0}}}));
  EXPECT_EQ(records::encode_result(*scores), R"({"clients":{"c1":1.5},"projects":{"p1":2.0},"tags":{"t1":0.0}})");
}

TEST_F(StoreUsageScores, UserWithoutPicksGetsThreeEmptyObjects) {
  auto scores = load_usage_scores(db, "u1");
  ASSERT_TRUE(scores);
  EXPECT_EQ(records::encode_result(*scores), R"({"clients":{},"projects":{},"tags":{}})");
}

TEST_F(StoreUsageScores, UnreadableRowFailsTheLoad) {
  // Text that is no number fails the whole load, unlike NULL, which reads as 0.0.
  must_run(db, "INSERT INTO entity_usage (user_id, entity_type, entity_id, score) VALUES ('u1', 'tag', 't1', 'lots')");
  EXPECT_FALSE(load_usage_scores(db, "u1"));
}

}  // namespace
}  // namespace th::store
