// The times an entry's writes store and refuse, and the stamp of a change past the stored one.
#include "store/time_entries.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store/sync_queue.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/tests/test_support.hpp"
#include "store/tests/time_entries_fixture.hpp"
#include "test_support/tz_guard.hpp"

namespace th::store {
namespace {

using records::TimeEntry;
using testing::kNow;
using testing::make_entry;
using testing::must_run;
using testing::StoreTimeEntries;

// Pins down how entry writes treat time texts: the forms they accept, the one form they store,
// what they refuse, and how a change gets its stamp. One test passes accepted forms through insert
// and update, one gives both a bad start or end and checks that row and queue stay put, and one
// places the stored stamp before, at and after the clock and runs four kinds of change against it.
// The last two seed afresh for each case, so no stamp, version or queue item carries over.
TEST_F(StoreTimeEntries, InstantsAreStoredInTheOneForm) {
  // Puts local time ahead of UTC, so a conversion that went through local time would shift the
  // results. Berlin's clocks go forward on 2025-03-30, which makes the case of that day the
  // strictest: 03:30 at +02:00 is 01:30 UTC.
  th::test_support::TzGuard berlin("Europe/Berlin");
  struct Case {
    const char* given;
    // Always UTC written as +00:00, with a T between date and time. A fraction of zero is dropped,
    // .000 becoming nothing, while .120 keeps its three digits.
    const char* stored;
  } cases[] = {
      {"2025-03-09T10:00:00Z", "2025-03-09T10:00:00+00:00"},
      {"2025-03-09T10:00:00.000Z", "2025-03-09T10:00:00+00:00"},
      {"2025-03-09T10:00:00.120z", "2025-03-09T10:00:00.120+00:00"},
      {"2025-03-30T03:30:00+02:00", "2025-03-30T01:30:00+00:00"},
      {"2025-03-09 10:00:00+00:00", "2025-03-09T10:00:00+00:00"},
      {"2025-03-09T10:00:00+00:00", "2025-03-09T10:00:00+00:00"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    TimeEntry e = make_entry("e" + std::to_string(++n), "Write", c.given);
    // Start and end get the same text, which is allowed, since an end may equal its start.
    e.end_time = c.given;
    e.updated_at = c.given;
    ASSERT_TRUE(insert_entry_row(db, e));
    EXPECT_EQ(
        text("SELECT start_time || '|' || end_time || '|' || updated_at FROM time_entries WHERE id = '" + e.id + "'"),
        std::string(c.stored) + "|" + c.stored + "|" + c.stored);
    // The update gets the text as given, not as stored, so it has to convert it by itself.
    e.start_time = c.given;
    ASSERT_TRUE(update_entry_row(db, e));
    EXPECT_EQ(text("SELECT start_time FROM time_entries WHERE id = '" + e.id + "'"), c.stored);
  }
}

// Both writes of an entry's times refuse a start or end that is no instant,
// and an end before the start, by the error's kind; nothing is written or
// queued, and a stored row stays as it was.
TEST_F(StoreTimeEntries, TimesThatAreNoInstantOrRunBackwardsAreRefusedAndTheRowStays) {
  struct Case {
    const char* name;
    std::string start;
    std::optional<std::string> end;
    // The order is judged by instant, not by text: 09:30 at +02:00 is 07:30 UTC and so lies before
    // a start of 08:00 UTC, though it reads as later. A time without a zone names no instant and
    // is refused as such, before any question of order.
    ErrorKind kind;
  } cases[] = {
      {"a start that is a word", "garbage", "2025-03-09T09:00:00+00:00", ErrorKind::entry_bad_start},
      {"an empty start", "", std::nullopt, ErrorKind::entry_bad_start},
      {"a start without a zone", "2025-03-09 08:00:00", "2025-03-09T09:00:00+00:00", ErrorKind::entry_bad_start},
      {"an end that is a word", "2025-03-09T08:00:00+00:00", "soon", ErrorKind::entry_bad_end},
      {"an end without a zone", "2025-03-09T08:00:00+00:00", "2025-03-09 09:00:00", ErrorKind::entry_bad_end},
      {"an end a second before the start", "2025-03-09T08:00:00+00:00", "2025-03-09T07:59:59+00:00",
       ErrorKind::entry_end_before_start},
      {"an end before the start in another offset", "2025-03-09T08:00:00+00:00", "2025-03-09T09:30:00+02:00",
       ErrorKind::entry_end_before_start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db, "DELETE FROM time_entries; DELETE FROM time_entry_tags; DELETE FROM sync_queue;");
    seed();
    // Taken after seeding, so the comparison below shows that a refused update neither moved the
    // start nor raised the version.
    const auto before = text("SELECT start_time || '|' || version FROM time_entries WHERE id = 'live'");
    TimeEntry e = make_entry("live", "Build", c.start);
    e.end_time = c.end;
    Status updated = update_entry_row(db, e);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind(), c.kind) << updated.error().text();
    EXPECT_EQ(text("SELECT start_time || '|' || version FROM time_entries WHERE id = 'live'"), before);
    // The same times under an unused id now go to the insert, which must refuse them with the same
    // kind.
    e.id = "new";
    Status inserted = insert_entry_row(db, e);
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().kind(), c.kind) << inserted.error().text();
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE id = 'new'"), 0);
    EXPECT_TRUE(queue().empty());
  }
  // An end at its start, and none, are sound.
  TimeEntry e = make_entry("new", "Build", "2025-03-09T08:00:00+00:00");
  EXPECT_TRUE(insert_entry_row(db, e));
  e.end_time = std::nullopt;
  EXPECT_TRUE(update_entry_row(db, e));
}

// A change of a pulled entry stamped by a clock behind the entry's own stamp
// still orders after it: the stored stamp plus a millisecond. (A change
// request moves no stamp at all.)
TEST_F(StoreTimeEntries, AChangeIsStampedPastTheStoredStampWhateverTheClock) {
  struct Case {
    const char* name;
    const char* stored;
    // The later of the clock and the stored stamp plus one millisecond. For 16:05:00.5 at +01:00
    // the stored instant is 15:05:00.500 UTC, an hour ahead of the clock, so the change gets
    // 15:05:00.501. A stored text that can't be read as an instant doesn't block the change.
    const char* stamped;
  } cases[] = {
      {"stored before the clock: now", "2025-03-09T14:04:59+00:00", kNow},
      {"stored at the clock's very instant: a millisecond later", kNow, "2025-03-09T14:05:00.001+00:00"},
      {"stored an hour ahead of the clock", "2025-03-09T15:05:00+00:00", "2025-03-09T15:05:00.001+00:00"},
      {"stored in another offset", "2025-03-09T16:05:00.5+01:00", "2025-03-09T15:05:00.501+00:00"},
      {"a stored text that is no instant: now", "yesterday", kNow},
  };
  using Write = std::function<Status()>;
  // std::function rather than a function pointer, because these lambdas capture to reach the
  // fixture's db.
  const std::pair<const char*, Write> writes[] = {
      {"edit",
       [&] {
         // Loaded when the lambda runs, after the case has set its stamp, so the record itself
         // carries that stamp, even "yesterday", and the edit must still go through.
         records::TimeEntry entry = *load_entry(db, "u1", "live").value();
         entry.description = "edited";
         return update_entry_row(db, entry);
       }},
      {"archive", [&] { return store_entry_archived(db, "u1", "live", true); }},
      {"stop",
       [&]() -> Status {
         TH_TRY(stop_running_entry(db, "u1"));
         return {};
       }},
      {"delete", [&] { return soft_delete_entry_row(db, "u1", "live"); }},
  };
  for (const auto& [write_name, write] : writes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(write_name) + ": " + c.name);
      must_run(db, "DELETE FROM time_entry_tags; DELETE FROM time_entries; DELETE FROM sync_queue;");
      seed();
      // Set by plain SQL, since the store's own writes would put the text into the stored form or
      // stamp over it.
      must_run(db, std::string("UPDATE time_entries SET updated_at = '") + c.stored + "' WHERE id = 'live'");
      ASSERT_TRUE(write());
      EXPECT_EQ(row("live").updated_at, c.stamped);
      // The queued payload must carry the row's new stamp, not the clock's time.
      EXPECT_EQ(last_payload()["updated_at"], c.stamped);
    }
  }
}

}  // namespace
}  // namespace th::store
