// The push and pull stamps and the per-workspace pull cursor.
#include "store/sync_bookkeeping.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

class StoreSyncBookkeeping : public testing::StoreFixture {
 protected:
  // Throws when the read fails, so that an empty result in the tests can only mean that there is
  // no cursor.
  std::optional<std::int64_t> revision(const char* user, const char* workspace) {
    auto value = load_last_revision(db, user, workspace);
    if (!value) throw std::runtime_error(value.error().text());
    return *value;
  }
};

TEST_F(StoreSyncBookkeeping, StampsShareOneRowAndEachKeepsTheOther) {
  ASSERT_TRUE(store_last_push_at(db, "u1", "2025-03-09T14:05:00+00:00"));
  // COALESCE is needed because joining NULL with || gives NULL; the first push stamp creates the
  // row without a pull stamp.
  EXPECT_EQ(text("SELECT COALESCE(last_pull_at, 'none') || ' ' || last_push_at FROM sync_state"),
            "none 2025-03-09T14:05:00+00:00");
  ASSERT_TRUE(store_last_pull_at(db, "u1", "2025-03-09T14:06:00Z"));
  ASSERT_TRUE(store_last_push_at(db, "u1", "2025-03-09T14:07:00+00:00"));
  // Each call changes its own column only. Replacing the whole row on the second push would have
  // lost the pull stamp.
  EXPECT_EQ(text("SELECT last_pull_at || ' ' || last_push_at FROM sync_state WHERE user_id = 'u1'"),
            "2025-03-09T14:06:00Z 2025-03-09T14:07:00+00:00");
  ASSERT_TRUE(store_last_pull_at(db, "u2", "x"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state"), 2);
  // The stamps leave the revision column of sync_state empty; the cursors tested below are kept in
  // sync_revisions.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state WHERE last_revision IS NOT NULL"), 0);
}

TEST_F(StoreSyncBookkeeping, CursorIsKeptPerUserAndWorkspace) {
  // The empty workspace id is a key of its own, not a wildcard: it holds 7 below while w1 holds 3.
  EXPECT_EQ(revision("u1", ""), std::nullopt);
  ASSERT_TRUE(store_last_revision(db, "u1", "", 7));
  ASSERT_TRUE(store_last_revision(db, "u1", "w1", 3));
  ASSERT_TRUE(store_last_revision(db, "u2", "", std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(revision("u1", ""), 7);
  EXPECT_EQ(revision("u1", "w1"), 3);
  EXPECT_EQ(revision("u2", ""), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(revision("u2", "w1"), std::nullopt);

  // Written back unchanged when a pull brings nothing newer.
  ASSERT_TRUE(store_last_revision(db, "u1", "", 7));
  EXPECT_EQ(revision("u1", ""), 7);
  // Three pairs of user and workspace give three rows, so storing 7 again updated the row in
  // place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_revisions"), 3);

  // A row whose revision is NULL reads the same as no row at all.
  testing::must_run(db, "UPDATE sync_revisions SET last_revision = NULL WHERE workspace_id = 'w1'");
  EXPECT_EQ(revision("u1", "w1"), std::nullopt);
}

}  // namespace
}  // namespace th::store
