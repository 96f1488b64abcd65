// Period presets in the user's zone, week starts, the midnight split, durations and period labels.
#include "records/time/periods.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "records/tests/time_test_support.hpp"

namespace th::records {
namespace {

using namespace std::chrono;
using testing::at;
using testing::stamp;

class PeriodsTest : public testing::ProcessZonePinned {};

// Puts success and failure into one text, so that a single expected column can hold either a range
// or an error message.
std::string range_text(const Result<Period>& period) {
  if (!period) return "error: " + period.error().text();
  return stamp(period->start) + " " + stamp(period->end);
}

// One row of the preset tables. The end in the expected text is exclusive: it is the first instant
// after the period.
struct PresetCase {
  const char* name;
  const char* zone;
  const char* now;
  const char* preset;
  const char* week_start;
  const char* expected;  // "start end", or "error: text"
};

// Takes a pointer pair so that tables of different lengths can share one loop. It passes no custom
// range, which is why a "custom" row run through here must expect an error.
void check_presets(const PresetCase* begin, const PresetCase* end) {
  for (const PresetCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(range_text(resolve_period(c->preset, parse_timezone(c->zone), at(c->now), c->week_start, std::nullopt)),
              c->expected);
  }
}

// The instant is chosen so that the local and UTC dates differ: in UTC it is still Sunday the 9th.
// Local midnight at +03:00 is 21:00Z of the day before, so "today" starts at 21:00Z on the 9th. A
// Sunday week starts one day earlier than a Monday week here, at 21:00Z on the 8th. "all" has
// fixed UTC bounds that the zone doesn't shift.
TEST_F(PeriodsTest, PresetsInAnOffsetZone) {
  // now is local Monday 2025-03-10 01:30 at +03:00
  const PresetCase cases[] = {
      {"today", "+03:00", "2025-03-09T22:30:00Z", "today", "monday", "2025-03-09T21:00:00Z 2025-03-10T21:00:00Z"},
      {"empty is today", "+03:00", "2025-03-09T22:30:00Z", "", "monday", "2025-03-09T21:00:00Z 2025-03-10T21:00:00Z"},
      {"yesterday", "+03:00", "2025-03-09T22:30:00Z", "yesterday", "monday",
       "2025-03-08T21:00:00Z 2025-03-09T21:00:00Z"},
      {"this week from Monday", "+03:00", "2025-03-09T22:30:00Z", "this_week", "monday",
       "2025-03-09T21:00:00Z 2025-03-16T21:00:00Z"},
      {"this week from Sunday", "+03:00", "2025-03-09T22:30:00Z", "this_week", "SunDay",
       "2025-03-08T21:00:00Z 2025-03-15T21:00:00Z"},
      {"last week from Monday", "+03:00", "2025-03-09T22:30:00Z", "last_week", "monday",
       "2025-03-02T21:00:00Z 2025-03-09T21:00:00Z"},
      {"last week from Sunday", "+03:00", "2025-03-09T22:30:00Z", "last_week", "sunday",
       "2025-03-01T21:00:00Z 2025-03-08T21:00:00Z"},
      {"this month", "+03:00", "2025-03-09T22:30:00Z", "this_month", "monday",
       "2025-02-28T21:00:00Z 2025-03-31T21:00:00Z"},
      {"last month", "+03:00", "2025-03-09T22:30:00Z", "last_month", "monday",
       "2025-01-31T21:00:00Z 2025-02-28T21:00:00Z"},
      {"this year", "+03:00", "2025-03-09T22:30:00Z", "this_year", "monday",
       "2024-12-31T21:00:00Z 2025-12-31T21:00:00Z"},
      {"last year", "+03:00", "2025-03-09T22:30:00Z", "last_year", "monday",
       "2023-12-31T21:00:00Z 2024-12-31T21:00:00Z"},
      {"all", "+03:00", "2025-03-09T22:30:00Z", "all", "monday", "1970-01-01T00:00:00Z 2100-01-01T00:00:00Z"},
      {"all in New York", "America/New_York", "2025-03-09T22:30:00Z", "all", "sunday",
       "1970-01-01T00:00:00Z 2100-01-01T00:00:00Z"},
  };
  check_presets(std::begin(cases), std::end(cases));
}

// These rows cross a year end or a clock change, where the start and end must each be worked out
// in local time. Berlin is an hour ahead of UTC in winter, so its 2026 begins at 23:00Z on 31
// December. New York's March starts at 05:00Z and ends at 04:00Z, because the offset goes from
// five hours to four within the month; adding 31 days of 24 hours would end it an hour late.
TEST_F(PeriodsTest, PresetsAtMonthAndYearEnds) {
  const PresetCase cases[] = {
      {"December", "+03:00", "2025-12-15T09:00:00Z", "this_month", "monday",
       "2025-11-30T21:00:00Z 2025-12-31T21:00:00Z"},
      {"last month from January", "+03:00", "2025-01-15T09:00:00Z", "last_month", "sunday",
       "2024-11-30T21:00:00Z 2024-12-31T21:00:00Z"},
      // local New Year 00:30 in Berlin, still 2025 in UTC
      {"Berlin today at New Year", "Europe/Berlin", "2025-12-31T23:30:00Z", "today", "monday",
       "2025-12-31T23:00:00Z 2026-01-01T23:00:00Z"},
      {"Berlin yesterday at New Year", "Europe/Berlin", "2025-12-31T23:30:00Z", "yesterday", "monday",
       "2025-12-30T23:00:00Z 2025-12-31T23:00:00Z"},
      {"Berlin this month at New Year", "Europe/Berlin", "2025-12-31T23:30:00Z", "this_month", "monday",
       "2025-12-31T23:00:00Z 2026-01-31T23:00:00Z"},
      {"Berlin last month at New Year", "Europe/Berlin", "2025-12-31T23:30:00Z", "last_month", "monday",
       "2025-11-30T23:00:00Z 2025-12-31T23:00:00Z"},
      {"Berlin this year at New Year", "Europe/Berlin", "2025-12-31T23:30:00Z", "this_year", "monday",
       "2025-12-31T23:00:00Z 2026-12-31T23:00:00Z"},
      {"Berlin last year at New Year", "Europe/Berlin", "2025-12-31T23:30:00Z", "last_year", "monday",
       "2024-12-31T23:00:00Z 2025-12-31T23:00:00Z"},
      // Thursday 2026-01-01: the week began in the old year
      {"Berlin week from Monday across New Year", "Europe/Berlin", "2025-12-31T23:30:00Z", "this_week", "monday",
       "2025-12-28T23:00:00Z 2026-01-04T23:00:00Z"},
      {"Berlin week from Sunday across New Year", "Europe/Berlin", "2025-12-31T23:30:00Z", "this_week", "sunday",
       "2025-12-27T23:00:00Z 2026-01-03T23:00:00Z"},
      {"Berlin last week from Sunday across New Year", "Europe/Berlin", "2025-12-31T23:30:00Z", "last_week", "sunday",
       "2025-12-20T23:00:00Z 2025-12-27T23:00:00Z"},
      // a month holding a change ends at a local midnight
      {"New York March", "America/New_York", "2025-03-31T12:00:00Z", "this_month", "monday",
       "2025-03-01T05:00:00Z 2025-04-01T04:00:00Z"},
      {"New York November from December", "America/New_York", "2025-12-01T12:00:00Z", "last_month", "sunday",
       "2025-11-01T04:00:00Z 2025-12-01T05:00:00Z"},
      {"Berlin October", "Europe/Berlin", "2025-10-31T22:59:59Z", "this_month", "monday",
       "2025-09-30T22:00:00Z 2025-10-31T23:00:00Z"},
      {"UTC year", "UTC", "2025-06-01T00:00:00Z", "this_year", "monday", "2025-01-01T00:00:00Z 2026-01-01T00:00:00Z"},
  };
  check_presets(std::begin(cases), std::end(cases));
}

// A local day is not 24 hours long when the clocks change, so the end has to be found from the
// next calendar date. Berlin's spring day runs from 23:00Z to 22:00Z, 23 hours, and its autumn day
// from 22:00Z to 23:00Z, 25 hours. At 23:30 on the autumn day, a start plus 24 hours would give an
// end that lies before now. In Havana's autumn the first 00:00 is at 04:00Z and the second at
// 05:00Z; the day takes the first, so it also has 25 hours.
TEST_F(PeriodsTest, DaysAndWeeksEndAtTheNextLocalMidnight) {
  const PresetCase cases[] = {
      // Berlin's 23- and 25-hour days
      {"Berlin spring day", "Europe/Berlin", "2025-03-30T10:00:00Z", "today", "monday",
       "2025-03-29T23:00:00Z 2025-03-30T22:00:00Z"},
      {"Berlin day after spring, yesterday", "Europe/Berlin", "2025-03-31T10:00:00Z", "yesterday", "monday",
       "2025-03-29T23:00:00Z 2025-03-30T22:00:00Z"},
      {"Berlin autumn day", "Europe/Berlin", "2025-10-26T10:00:00Z", "today", "monday",
       "2025-10-25T22:00:00Z 2025-10-26T23:00:00Z"},
      {"Berlin autumn day at 23:30", "Europe/Berlin", "2026-10-25T22:30:00Z", "today", "monday",
       "2026-10-24T22:00:00Z 2026-10-25T23:00:00Z"},
      {"Berlin week holding the autumn change", "Europe/Berlin", "2026-10-21T10:00:00Z", "this_week", "monday",
       "2026-10-18T22:00:00Z 2026-10-25T23:00:00Z"},
      // New York's week holding the spring change, both week starts
      {"New York week from Monday", "America/New_York", "2025-03-09T12:00:00Z", "this_week", "monday",
       "2025-03-03T05:00:00Z 2025-03-10T04:00:00Z"},
      {"New York week from Sunday", "America/New_York", "2025-03-09T12:00:00Z", "this_week", "sunday",
       "2025-03-09T05:00:00Z 2025-03-16T04:00:00Z"},
      {"New York week after the change", "America/New_York", "2025-03-12T12:00:00Z", "last_week", "sunday",
       "2025-03-02T05:00:00Z 2025-03-09T05:00:00Z"},
      // Havana springs forward at midnight: the day begins at the change
      {"Havana midnight gap", "America/Havana", "2025-03-09T15:00:00Z", "today", "monday",
       "2025-03-09T05:00:00Z 2025-03-10T04:00:00Z"},
      {"Havana midnight gap, yesterday", "America/Havana", "2025-03-09T15:00:00Z", "yesterday", "monday",
       "2025-03-08T05:00:00Z 2025-03-09T05:00:00Z"},
      {"Havana week from Sunday", "America/Havana", "2025-03-09T15:00:00Z", "this_week", "sunday",
       "2025-03-09T05:00:00Z 2025-03-16T04:00:00Z"},
      // Havana falls back at midnight: 00:00 on 2 November shows twice, the day begins at the first
      {"Havana midnight overlap", "America/Havana", "2025-11-02T12:00:00Z", "today", "monday",
       "2025-11-02T04:00:00Z 2025-11-03T05:00:00Z"},
  };
  check_presets(std::begin(cases), std::end(cases));
}

TEST_F(PeriodsTest, PresetNamesAndErrors) {
  const PresetCase cases[] = {
      {"capitals", "UTC", "2025-03-09T12:00:00Z", "Today", "monday", "2025-03-09T00:00:00Z 2025-03-10T00:00:00Z"},
      {"all capitals", "UTC", "2025-03-09T12:00:00Z", "THIS_WEEK", "monday",
       "2025-03-03T00:00:00Z 2025-03-10T00:00:00Z"},
      {"Kelvin sign lower-cases to k", "UTC", "2025-03-09T12:00:00Z", "this_wee\u212A", "monday",
       "2025-03-03T00:00:00Z 2025-03-10T00:00:00Z"},
      {"unknown", "UTC", "2025-03-09T12:00:00Z", "Weekly", "monday", "error: unknown period preset: weekly"},
      {"padded", "UTC", "2025-03-09T12:00:00Z", " today", "monday", "error: unknown period preset:  today"},
      {"Cyrillic", "UTC", "2025-03-09T12:00:00Z", "НЕДЕЛЯ", "monday", "error: unknown period preset: неделя"},
      {"final sigma", "UTC", "2025-03-09T12:00:00Z", "ΟΔΟΣ", "monday", "error: unknown period preset: οδος"},
      {"dotted I", "UTC", "2025-03-09T12:00:00Z", "\u0130", "monday", "error: unknown period preset: i\u0307"},
      {"custom without range", "UTC", "2025-03-09T12:00:00Z", "custom", "monday",
       "error: custom preset requires start and end dates"},
  };
  check_presets(std::begin(cases), std::end(cases));
  EXPECT_EQ(unknown_preset_error("x").text(), "unknown period preset: x");
}

// Both instants only pick local days: the period starts at the first day's midnight and ends at
// the midnight after the last day, so the last day is included. In the first row 2025-03-30T22:00Z
// is already 31 March in Berlin's summer time, so the end is the start of 1 April,
// 2025-03-31T22:00Z. Reversed days give a period whose end is before its start, with no error, so
// callers must put them in order themselves.
TEST_F(PeriodsTest, CustomRange) {
  struct Case {
    const char* name;
    const char* zone;
    const char* first;
    const char* last;
    const char* expected;
  } cases[] = {
      {"March in Berlin", "Europe/Berlin", "2025-02-28T23:00:00Z", "2025-03-30T22:00:00Z",
       "2025-02-28T23:00:00Z 2025-03-31T22:00:00Z"},
      {"instants inside the days", "Europe/Berlin", "2025-03-01T12:00:00Z", "2025-03-31T08:00:00Z",
       "2025-02-28T23:00:00Z 2025-03-31T22:00:00Z"},
      {"one day", "+03:00", "2025-03-09T21:00:00Z", "2025-03-09T21:00:00Z",
       "2025-03-09T21:00:00Z 2025-03-10T21:00:00Z"},
      {"order is not checked", "UTC", "2025-03-31T00:00:00Z", "2025-03-01T00:00:00Z",
       "2025-03-31T00:00:00Z 2025-03-02T00:00:00Z"},
      {"one spring-change day in Berlin", "Europe/Berlin", "2026-03-29T10:00:00Z", "2026-03-29T10:00:00Z",
       "2026-03-28T23:00:00Z 2026-03-29T22:00:00Z"},
      {"one autumn-change day in Berlin", "Europe/Berlin", "2026-10-25T10:00:00Z", "2026-10-25T10:00:00Z",
       "2026-10-24T22:00:00Z 2026-10-25T23:00:00Z"},
      {"start day whose midnight is skipped", "America/Havana", "2025-03-09T12:00:00Z", "2025-11-02T12:00:00Z",
       "2025-03-09T05:00:00Z 2025-11-03T05:00:00Z"},
      {"end day whose midnight shows twice", "America/Havana", "2025-03-01T12:00:00Z", "2025-11-01T12:00:00Z",
       "2025-03-01T05:00:00Z 2025-11-02T04:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CustomRange range{at(c.first), at(c.last)};
    // The current time is the same in each row, so the expected ranges depend on the custom range
    // and the zone alone. The capitals show that "custom" is matched without regard to case as
    // well.
    EXPECT_EQ(range_text(resolve_period("CUSTOM", parse_timezone(c.zone), at("2025-06-01T00:00:00Z"), "monday", range)),
              c.expected);
  }
}

// Only "sunday", in any mix of capitals, selects a Sunday start; other texts, including an empty
// one or one with a trailing blank, fall back to Monday without an error. The two New York results
// also differ in offset: Sunday's midnight comes before that day's clock change and is 05:00Z,
// Monday's comes after it and is 04:00Z.
TEST_F(PeriodsTest, WeekStartTexts) {
  struct Case {
    const char* week_start;
    const char* expected;
  } cases[] = {
      // Wednesday 2025-03-12 in New York
      {"sunday", "2025-03-09T05:00:00Z"},  {"SUNDAY", "2025-03-09T05:00:00Z"},  {"Sunday", "2025-03-09T05:00:00Z"},
      {"monday", "2025-03-10T04:00:00Z"},  {"sunday ", "2025-03-10T04:00:00Z"}, {"sun", "2025-03-10T04:00:00Z"},
      {"Sonntag", "2025-03-10T04:00:00Z"}, {"", "2025-03-10T04:00:00Z"},
  };
  Zone new_york = parse_timezone("America/New_York");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.week_start);
    EXPECT_EQ(stamp(week_start_date(at("2025-03-12T15:00:00Z"), new_york, c.week_start)), c.expected);
  }
  // A Sunday starts its own Sunday week and ends the Monday week.
  Zone utc = parse_timezone("UTC");
  // The last second of a Sunday shows the widest gap between the two rules: the Sunday week began
  // that same day, the Monday week six days earlier.
  EXPECT_EQ(stamp(week_start_date(at("2025-03-09T23:59:59Z"), utc, "sunday")), "2025-03-09T00:00:00Z");
  EXPECT_EQ(stamp(week_start_date(at("2025-03-09T23:59:59Z"), utc, "monday")), "2025-03-03T00:00:00Z");
  // A week start whose midnight is skipped begins at the clock change.
  EXPECT_EQ(stamp(week_start_date(at("2025-03-12T15:00:00Z"), parse_timezone("America/Havana"), "sunday")),
            "2025-03-09T05:00:00Z");
}

// The span is cut once, at the first UTC midnight after its start, so there are at most two
// segments however long it is: the second row's last segment runs on for 49 hours. The first
// segment stops a millisecond before midnight, so the segments add up to slightly less than the
// span. An end exactly at midnight is still cut and leaves a second segment of no length. An empty
// or backward span gives no segments.
TEST_F(PeriodsTest, SplitAtMidnight) {
  struct Case {
    const char* start;
    const char* end;
    const char* expected;  // segments joined by " | "
  } cases[] = {
      {"2025-03-09T22:00:00Z", "2025-03-10T01:00:00Z",
       "2025-03-09T22:00:00Z 2025-03-09T23:59:59.999Z | 2025-03-10T00:00:00Z 2025-03-10T01:00:00Z"},
      {"2025-03-09T22:00:00Z", "2025-03-12T01:00:00Z",
       "2025-03-09T22:00:00Z 2025-03-09T23:59:59.999Z | 2025-03-10T00:00:00Z 2025-03-12T01:00:00Z"},
      {"2025-03-09T00:00:00Z", "2025-03-09T23:59:59.999999999Z", "2025-03-09T00:00:00Z 2025-03-09T23:59:59.999999999Z"},
      {"2025-03-09T23:00:00Z", "2025-03-10T00:00:00Z",
       "2025-03-09T23:00:00Z 2025-03-09T23:59:59.999Z | 2025-03-10T00:00:00Z 2025-03-10T00:00:00Z"},
      // the day boundary is UTC's, whatever the user's zone: 22:00-02:00 at +03:00 is one UTC day
      {"2025-03-09T19:00:00+03:00", "2025-03-10T02:00:00+03:00", "2025-03-09T16:00:00Z 2025-03-09T23:00:00Z"},
      {"2025-12-31T23:30:00Z", "2026-01-01T00:30:00Z",
       "2025-12-31T23:30:00Z 2025-12-31T23:59:59.999Z | 2026-01-01T00:00:00Z 2026-01-01T00:30:00Z"},
      // a start in the day's last millisecond: the first segment never ends before it starts
      {"2025-03-09T23:59:59.9995Z", "2025-03-10T01:00:00Z",
       "2025-03-09T23:59:59.999500Z 2025-03-09T23:59:59.999500Z | 2025-03-10T00:00:00Z 2025-03-10T01:00:00Z"},
      {"2025-03-09T22:00:00Z", "2025-03-09T22:00:00Z", ""},
      {"2025-03-10T01:00:00Z", "2025-03-09T22:00:00Z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end);
    std::string text;
    // An empty result leaves the text empty, which is what the last two rows expect.
    for (const Segment& segment : split_at_midnight(at(c.start), at(c.end))) {
      if (!text.empty()) text += " | ";
      text += stamp(segment.start) + " " + stamp(segment.end);
    }
    EXPECT_EQ(text, c.expected);
  }
}

// Fractions of a second are dropped, not rounded, so 59.9 seconds show as 59. Negative durations
// show as zero. Hours are not wrapped into days and take more than two digits when needed: 450000
// seconds is 125:00:00.
TEST_F(PeriodsTest, FormatDurationHms) {
  struct Case {
    Duration duration;
    const char* expected;
  } cases[] = {
      {0s, "00:00:00"},       {59900ms, "00:00:59"},    {5s, "00:00:05"},
      {3661s, "01:01:01"},    {-5s, "00:00:00"},        {-999ms, "00:00:00"},
      {24h, "24:00:00"},      {36h + 5min, "36:05:00"}, {99h + 59min + 59s + 999ms, "99:59:59"},
      {360000s, "100:00:00"}, {450000s, "125:00:00"},   {1'000'000h + 1s, "1000000:00:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_duration_hms(c.duration), c.expected);
    // The overload for whole seconds must agree with the one for durations. duration_cast cuts
    // towards zero, so -999ms arrives here as 0 and not as -1.
    EXPECT_EQ(format_duration_hms(static_cast<std::int64_t>(duration_cast<seconds>(c.duration).count())), c.expected);
  }
  // The smallest 64-bit value is written as a subtraction because its digits without the minus
  // sign don't fit the type. It has no positive counterpart either, so code that negated it before
  // the test for negatives would overflow.
  EXPECT_EQ(format_duration_hms(std::int64_t{-9'223'372'036'854'775'807 - 1}), "00:00:00");
  // The largest value is 2562047788015215 full hours with 1807 seconds left, which is 30 minutes
  // and 7 seconds.
  EXPECT_EQ(format_duration_hms(std::int64_t{9'223'372'036'854'775'807}), "2562047788015215:30:07");
}

// The label is built from local dates, and since the end is exclusive a custom range names the day
// before it: an end at 1 April 00:00 gives 2025-03-31. Weeks use the ISO number of their first
// local day, without padding or a year. That is why the week from Sunday 2021-01-03 is W53, a week
// of 2020, and Berlin's week from 29 December 2025 is W1. Presets it doesn't know get the plain
// pair of dates and no error.
TEST_F(PeriodsTest, PeriodFileLabel) {
  struct Case {
    const char* preset;
    const char* zone;
    const char* start;
    const char* end;
    const char* expected;
  } cases[] = {
      {"today", "+03:00", "2025-03-09T21:00:00Z", "2025-03-10T21:00:00Z", "today_2025-03-10"},
      {"yesterday", "+03:00", "2025-03-08T21:00:00Z", "2025-03-09T21:00:00Z", "yesterday_2025-03-09"},
      {"this_week", "UTC", "2025-01-06T00:00:00Z", "2025-01-13T00:00:00Z", "week_W2"},
      {"last_week", "UTC", "2024-12-30T00:00:00Z", "2025-01-06T00:00:00Z", "last_week_W1"},
      // a Sunday week is numbered by the ISO week that ends on its Sunday
      {"this_week", "UTC", "2025-01-05T00:00:00Z", "2025-01-12T00:00:00Z", "week_W1"},
      {"this_week", "UTC", "2021-01-04T00:00:00Z", "2021-01-11T00:00:00Z", "week_W1"},
      {"this_week", "UTC", "2021-01-03T00:00:00Z", "2021-01-10T00:00:00Z", "week_W53"},
      {"this_week", "Europe/Berlin", "2025-12-28T23:00:00Z", "2026-01-04T23:00:00Z", "week_W1"},
      {"this_month", "Europe/Berlin", "2025-02-28T23:00:00Z", "2025-03-31T22:00:00Z", "this_month_2025-03"},
      {"last_month", "Europe/Berlin", "2025-11-30T23:00:00Z", "2025-12-31T23:00:00Z", "last_month_2025-12"},
      {"this_year", "Europe/Berlin", "2025-12-31T23:00:00Z", "2026-12-31T23:00:00Z", "this_year_2026"},
      {"last_year", "UTC", "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z", "last_year_2024"},
      {"custom", "UTC", "2025-03-01T00:00:00Z", "2025-04-01T00:00:00Z", "2025-03-01_2025-03-31"},
      {"custom", "Europe/Berlin", "2025-02-28T23:00:00Z", "2025-03-31T22:00:00Z", "2025-03-01_2025-03-31"},
      // a 23-hour day still names itself
      {"custom", "Europe/Berlin", "2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z", "2026-03-29_2026-03-29"},
      // compared as given: no lower-casing, and the empty preset is no "today"
      {"TODAY", "UTC", "2025-03-09T00:00:00Z", "2025-03-10T00:00:00Z", "2025-03-09_2025-03-09"},
      {"", "UTC", "2025-03-09T00:00:00Z", "2025-03-10T00:00:00Z", "2025-03-09_2025-03-09"},
      {"weekly", "UTC", "2025-03-03T00:00:00Z", "2025-03-10T00:00:00Z", "2025-03-03_2025-03-09"},
      // "all" names the clock's local date, not the period's
      {"all", "+03:00", "1970-01-01T00:00:00Z", "2100-01-01T00:00:00Z", "all_2025-03-10"},
      {"all", "UTC", "1970-01-01T00:00:00Z", "2100-01-01T00:00:00Z", "all_2025-03-09"},
  };
  // At this instant the date is 9 March in UTC but already 10 March at +03:00, so the two "all"
  // rows can tell whether the clock is read in the user's zone.
  FixedClock clock(at("2025-03-09T22:30:00Z"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " " + c.zone + " " + c.start);
    EXPECT_EQ(period_file_label(c.preset, at(c.start), at(c.end), parse_timezone(c.zone), clock), c.expected);
  }
}

// Feeds the output of resolve_period into period_file_label, so the two must agree on where a
// period starts and ends. The day is a Sunday, the last day of its Monday week: that week began on
// 3 March and is W10, and the one before began on 24 February and is W9. It is also the day of New
// York's spring change, so "today" is a 23-hour period here.
TEST_F(PeriodsTest, ResolvedPeriodsLabelAsTheirPreset) {
  Zone zone = parse_timezone("America/New_York");
  Instant now = at("2025-03-09T12:00:00Z");
  FixedClock clock(now);
  struct Case {
    const char* preset;
    const char* expected;
  } cases[] = {
      {"today", "today_2025-03-09"},   {"yesterday", "yesterday_2025-03-08"}, {"this_week", "week_W10"},
      {"last_week", "last_week_W9"},   {"this_month", "this_month_2025-03"},  {"last_month", "last_month_2025-02"},
      {"this_year", "this_year_2025"}, {"last_year", "last_year_2024"},       {"all", "all_2025-03-09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    auto period = resolve_period(c.preset, zone, now, "monday", std::nullopt);
    // Stops the test on a failed preset, because the next line reads through the result.
    ASSERT_TRUE(period.has_value());
    EXPECT_EQ(period_file_label(c.preset, period->start, period->end, zone, clock), c.expected);
  }
}

}  // namespace
}  // namespace th::records
