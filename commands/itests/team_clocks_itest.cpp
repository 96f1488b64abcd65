// A team whose clocks disagree, through dispatch with the real tallyhour_server on 127.0.0.1: an injected device
// clock, and faketime for the server's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/itests/clocks.hpp"
#include "commands/itests/team_rights_fixture.hpp"
#include "records/time/time.hpp"

namespace th::commands::team_rights {
namespace {

using itest::OffsetClock;

TEST_F(TeamRights, AnEditOfAPulledEntryFromADeviceWhoseClockIsBehindWins) {
  const OffsetClock hour_behind(-1h);
  bob_->set_clock(hour_behind);
  const std::string plan = bob_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_TRUE(ann_->describe(plan, "from ann"));
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  // Bob takes Ann's copy, then edits it: later than her edit, whatever his clock says.
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_EQ(bob_->entry(plan)["description"], "from ann");
  ASSERT_TRUE(bob_->describe(plan, "from bob"));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_rejected, 0);
  EXPECT_EQ(bob_->status().last_error, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  EXPECT_EQ(on_server(plan, "description"), "from bob");
  EXPECT_EQ(ann_->entry(plan)["description"], "from bob");
  EXPECT_EQ(bob_->entry(plan)["description"], "from bob");
}

// The server's clock set off by `offset` (faketime's form, "-60h").
class TeamOnAServerClock : public TeamRights {
 protected:
  explicit TeamOnAServerClock(const char* offset)
      : TeamRights(ServerProcess::Options{false, itest::faketime_environment(offset)}) {}

  void SetUp() override {
    ASSERT_TRUE(fs::exists(itest::kFakeTime)) << "faketime is missing: scripts/install-deps installs it";
    TeamRights::SetUp();
  }
};

// The server's clock runs two and a half days behind, as does the member's device.
class TeamOnALateServer : public TeamOnAServerClock {
 protected:
  TeamOnALateServer() : TeamOnAServerClock("-60h") {}
};

// A device two and a half days ahead of the server: its changes are refused
// and wait, and the status says so and why, at every cycle.
TEST_F(TeamOnALateServer, AClockFarAheadOfTheServersIsSaidAndItsHeldChangesShow) {
  const std::string plan = ann_->add_entry("Plan");
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle == 0 ? "the cycle that meets the refusal" : "a later cycle");
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    const records::SyncStatus status = ann_->status();
    EXPECT_EQ(on_server(plan, "task"), "(none)");
    // The new entry and its stop.
    EXPECT_EQ(status.pending, 2);
    EXPECT_EQ(status.last_error, state::tr_count("sync.changes_held_clock", 2));
    // Two and a half days, to the nearest day.
    EXPECT_EQ(status.clock_note,
              "This computer's clock is 3 days ahead of the server's: set the right time, or changes may be refused.");
  }
}

// Stamps made while the clocks ran two days ahead, then set right: a
// correction goes past the stored stamp, and the server takes it.
TEST_F(TeamRights, ACorrectionOfAnEntryStampedInTheServersFutureIsTaken) {
  const std::string plan = ann_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  const std::string ahead = records::timestamp_text(records::real_clock().now() + 47h);
  server_value(server_.database(), "UPDATE server_meta SET value = value + 1 WHERE key = 'revision' RETURNING 1");
  server_value(server_.database(),
               "UPDATE time_entries SET description = 'ahead', updated_at = '" + ahead +
                   "', version = version + 1, revision = (SELECT value FROM server_meta WHERE key = 'revision') "
                   "WHERE id = '" +
                   plan + "' RETURNING 1");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_EQ(ann_->entry(plan)["description"], "ahead");

  ASSERT_TRUE(ann_->describe(plan, "corrected"));
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  EXPECT_EQ(ann_->status().last_rejected, 0);
  EXPECT_EQ(ann_->status().last_error, std::nullopt);
  EXPECT_EQ(ann_->status().clock_note, std::nullopt) << "the clocks agree";
  EXPECT_EQ(ann_->queued(), 0);
  EXPECT_EQ(on_server(plan, "description"), "corrected");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->entry(plan)["description"], "corrected");
}

// Edits made while this device's clock ran two days ahead, of entries the
// server already holds, with the clock then set right: they go at the next
// cycle, stamped by the right clock past the server's copy, and nothing is
// said of a clock.
TEST_F(TeamRights, EditsRefusedWhileTheClockRanAheadGoOnceItIsRight) {
  struct Case {
    const char* name;
    bool deletes;  // the edit deletes the entry
  } cases[] = {
      {"an edit", false},
      {"a delete", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plan = ann_->add_entry(std::string("Plan ") + c.name);
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());
    const std::string taken = on_server(plan, "updated_at");

    const OffsetClock ahead(48h);
    ann_->set_clock(ahead);
    if (c.deletes) {
      ann_->ok("delete_time_entry", ann_->mine(json::Value{{"entryId", plan}}));
    } else {
      ASSERT_TRUE(ann_->describe(plan, "made ahead"));
    }
    // Set right: the commands' connection and the cycle's read the system clock.
    ann_->set_clock(records::real_clock());
    ASSERT_NO_FATAL_FAILURE(ann_->cycle());

    EXPECT_EQ(ann_->queued(), 0);
    EXPECT_EQ(ann_->status().last_error, std::nullopt);
    if (c.deletes) {
      EXPECT_NE(on_server(plan, "deleted_at"), "(null)");
    } else {
      EXPECT_EQ(on_server(plan, "description"), "made ahead");
    }
    EXPECT_EQ(on_server(plan, "julianday(updated_at) > julianday('" + taken + "')"), "1")
        << "past the copy the server held";
    EXPECT_EQ(on_server(plan, "julianday(updated_at) < julianday('now', '+1 hour')"), "1")
        << "stamped by the right clock";
    ASSERT_NO_FATAL_FAILURE(bob_->cycle());
    if (!c.deletes) {
      EXPECT_EQ(bob_->entry(plan)["description"], "made ahead");
    }
  }
}

// The server's clock runs an hour behind the devices'.
class TeamOnAnHourLateServer : public TeamOnAServerClock {
 protected:
  TeamOnAnHourLateServer() : TeamOnAServerClock("-1h") {}
};

// A change the server makes itself is stamped past the row's stamp, not by
// its own clock: the devices take it, and the new owner's edits go through.
TEST_F(TeamOnAnHourLateServer, AnEntryHandedToAnotherMemberReachesThemAndTheirEditsLand) {
  const std::string plan = ann_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_EQ(bob_->entry(plan)["task"], "Plan");

  ann_->ok("reassign_entry_owner", ann_->mine(json::Value{{"entryId", plan}, {"newOwnerId", bob_->id}}));
  ASSERT_EQ(on_server(plan, "created_by"), bob_->id);
  ASSERT_EQ(on_server(plan, "julianday('now') - julianday(server_updated_at) BETWEEN 0.04 AND 0.05"), "1")
      << "the server's clock is the one set back";
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(cid_->cycle());
  EXPECT_EQ(bob_->entry(plan)["created_by"], bob_->id);
  EXPECT_EQ(cid_->entry(plan)["created_by"], bob_->id);

  ASSERT_TRUE(bob_->describe(plan, "mine now"));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(bob_->status().last_rejected, 0);
  EXPECT_EQ(on_server(plan, "description"), "mine now");
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  EXPECT_EQ(ann_->entry(plan)["description"], "mine now");
}

TEST_F(TeamOnALateServer, AStoredCopyNewerThanTheServersClockStillWins) {
  const OffsetClock late(-60h);
  bob_->set_clock(late);
  const std::string plan = bob_->add_entry("Plan");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_EQ(on_server(plan, "task"), "Plan");
  ASSERT_EQ(on_server(plan, "julianday('now') - julianday(server_updated_at) BETWEEN 2.4 AND 2.6"), "1")
      << "the server's clock is the one set back";
  // A copy stored when the server's clock was still right: stamped now, two and a half days past its clock.
  const std::string now = records::current_timestamp();
  server_value(server_.database(), "UPDATE time_entries SET description = 'kept', updated_at = '" + now +
                                       "', version = version + 1 WHERE id = '" + plan + "' RETURNING 1");

  // Bob has not pulled it; his edit is older than the stored copy.
  ASSERT_TRUE(bob_->describe(plan, "stale"));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  EXPECT_EQ(on_server(plan, "description"), "kept");
  EXPECT_EQ(bob_->status().last_rejected, 1);
  EXPECT_EQ(bob_->entry(plan)["description"], "kept");
  EXPECT_EQ(bob_->status().last_error, state::tr_count("sync.changes_refused", 1));
}

}  // namespace
}  // namespace th::commands::team_rights
