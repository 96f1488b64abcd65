// The report's period: custom dates in a zone with clock changes, the presets' bounds, the check of the dates and
// the zones the rows are dated in.
#include <gtest/gtest.h>

#include "exchange/report.hpp"
#include "exchange/tests/exchange_fixture.hpp"

namespace th::exchange::testing {
namespace {

using ReportEntriesTest = ExchangeTest;

// Checks how dates and presets become instants in a user's zone, and which entries such a period
// holds. Entries placed within an hour of a local midnight show whether a day was measured by the
// calendar or as 24 hours. On 25 October Berlin's day runs from 22:00Z the day before to 23:00Z,
// so 24 hours would miss the 22:30Z entry; on 29 March it ends at 22:00Z, and 24 hours would
// wrongly take in 22:30Z.
TEST_F(ReportEntriesTest, CustomDaysOnClockChangesHoldTheirLocalHours) {
  const records::Zone berlin = records::parse_timezone("Europe/Berlin");
  // 25 October 2026 has 25 hours in Berlin; 29 March 2026 has 23.
  add_entry({.id = "late-autumn", .start = "2026-10-25T22:30:00Z", .end = "2026-10-25T22:45:00Z", .task = "23:30"});
  add_entry({.id = "next-day", .start = "2026-10-25T23:00:00Z", .end = "2026-10-25T23:10:00Z", .task = "26th"});
  add_entry({.id = "late-spring", .start = "2026-03-29T21:30:00Z", .end = "2026-03-29T21:45:00Z", .task = "29th"});
  add_entry({.id = "after-spring", .start = "2026-03-29T22:30:00Z", .end = "2026-03-29T22:45:00Z", .task = "30th"});
  struct Case {
    const char* first;
    const char* last;
    std::vector<std::string> tasks;
  } cases[] = {
      {"2026-10-25", "2026-10-25", {"23:30"}},
      {"2026-10-26", "2026-10-26", {"26th"}},
      {"2026-03-29", "2026-03-29", {"29th"}},
      {"2026-03-30", "2026-03-30", {"30th"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<std::string> tasks;
    // The last date is included, so giving the same date twice selects that one whole day.
    for (const records::ReportRow& r : load("custom", {}, CustomDates{c.first, c.last}, berlin))
      tasks.push_back(r.task);
    EXPECT_EQ(tasks, c.tasks);
  }
}

// The zone is read from the user's record and the current time is passed in. Today spans 25 hours
// here. The week runs from Monday 23 March 00:00 at +1 to Monday 30 March 00:00 at +2, one hour
// short of seven full days.
TEST_F(ReportEntriesTest, CommandPeriodsEndAtTheNextLocalMidnight) {
  add_user("user-b", "Europe/Berlin");
  auto db = state_->db.lock();
  struct Case {
    const char* preset;
    std::optional<std::string> first, last;
    const char* now;
    const char* start;
    const char* end;
  } cases[] = {
      {"today", {}, {}, "2026-10-25T22:30:00Z", "2026-10-24T22:00:00Z", "2026-10-25T23:00:00Z"},
      {"this_week", {}, {}, "2026-03-27T12:00:00Z", "2026-03-22T23:00:00Z", "2026-03-29T22:00:00Z"},
      {"custom", "2026-03-29", "2026-03-29", "2026-06-01T00:00:00Z", "2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    auto period = period_from_args(*db, "user-b", c.preset, c.first, c.last, at(c.now));
    ASSERT_TRUE(period) << period.error().text();
    EXPECT_EQ(period->start, at(c.start));
    EXPECT_EQ(period->end, at(c.end));
  }
}

TEST_F(ReportEntriesTest, AnEntryBelongsToThePeriodByItsStartAlone) {
  // Late on Sunday 16 March, the last day of the week in UTC.
  clock_.set(at("2025-03-16T23:45:00Z"));
  add_entry({.id = "running", .start = "2025-03-16T23:30:00Z", .task = "Late"});
  // It ends inside the week but starts on the Sunday before, so it is left out entirely.
  add_entry({.id = "before", .start = "2025-03-09T23:30:00Z", .end = "2025-03-10T01:30:00Z"});
  add_entry({.id = "across", .start = "2025-03-12T22:00:00Z", .end = "2025-03-13T02:00:00Z"});
  auto rows = load("this_week");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].task, "Late");
  EXPECT_EQ(rows[0].end, at("2025-03-16T23:45:00Z"));             // a running entry counts up to now
  EXPECT_EQ(rows[1].end - rows[1].start, std::chrono::hours(4));  // never cut at midnight
}

// Dates are checked even when the preset would not use them, and the first wrong one is named.
TEST_F(ReportEntriesTest, CustomDatesAreCheckedWhateverThePreset) {
  struct Case {
    const char* name;
    const char* preset;
    std::optional<CustomDates> dates;
    std::string error;
  } cases[] = {
      {"month 13 with this_week", "this_week", CustomDates{"2025-13-01", "2025-03-02"}, "Invalid date: 2025-13-01"},
      {"the start is checked first", "custom", CustomDates{"x", "y"}, "Invalid date: x"},
      {"then the end", "custom", CustomDates{"2025-03-01", "2025-02-30"}, "Invalid date: 2025-02-30"},
      {"custom without dates", "custom", std::nullopt, "A custom period needs its start and end dates."},
      {"unknown preset", "fortnight", std::nullopt, "The period is not known. Choose another period."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = state_->db.lock();
    auto rows = load_report_entries(
        *db, {.user_id = kUser, .zone = records::Zone(), .preset = c.preset, .dates = c.dates, .filters = {}});
    // The call must have failed before its error text can be read.
    ASSERT_FALSE(rows);
    EXPECT_EQ(state::error_text(rows.error()), c.error);
  }
  // A single date is no range at all.
  EXPECT_EQ(custom_dates("2025-03-01", std::nullopt), std::nullopt);
}

// An unknown user and an empty zone name both give the default Zone and not an error.
TEST_F(ReportEntriesTest, UserTimezoneFallsBackToUtc) {
  add_user("blank-zone", "");
  add_user("tokyo", "Asia/Tokyo");
  auto db = state_->db.lock();
  EXPECT_EQ(user_timezone(*db, "nobody"), records::Zone());
  EXPECT_EQ(user_timezone(*db, "blank-zone"), records::Zone());
  EXPECT_EQ(user_timezone(*db, "tokyo"), records::parse_timezone("Asia/Tokyo"));
}

// Returns the zone's name, here following the sign-in state step by step: the first check needs
// nobody signed in, and an id without a user record falls back to UTC again.
TEST_F(ReportEntriesTest, ViewerTimezoneIsTheSignedInUsers) {
  add_user(kViewer, "America/New_York");
  EXPECT_EQ(viewer_timezone(*state_), "UTC");  // nobody signed in
  sign_in(kViewer);
  EXPECT_EQ(viewer_timezone(*state_), "America/New_York");
  sign_in("no-such-user");
  EXPECT_EQ(viewer_timezone(*state_), "UTC");
}

}  // namespace
}  // namespace th::exchange::testing
