// Zone texts, local and UTC conversion across daylight-saving changes, the stamp and its parser.
#include "records/time/time.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "records/tests/time_test_support.hpp"
#include "records/time/detail/posix_zone_rule.hpp"
#include "records/time/detail/zone_database.hpp"

namespace th::records {
namespace {

using namespace std::chrono;
using testing::at;
using testing::local;
using testing::named_zone;
using testing::stamp;

// Feeds tables of texts, instants and wall-clock times to the zone parser, the conversions in both
// directions, the stamp writer and the date readers, and compares what comes back, largely as
// text. Expected instants are written as stamps and read by at(), which goes through
// parse_rfc3339, while results return through stamp(), which goes through timestamp_text; a fault
// in either of these shows up in the conversion tests as well. The fixture holds the process in
// New York's zone while a TEST_F runs, so a conversion that slipped into the process zone would
// give wrong hours. Rows are independent of one another, and SCOPED_TRACE labels a failure with
// its row's data.
class TimeTest : public testing::ProcessZonePinned {};

// --- zone texts ---

TEST_F(TimeTest, ParseTimezone) {
  // A database name wins over an offset, so "GMT+0" is named while "GMT+5", which has no entry, is
  // read as an offset. The sign in front covers hours and minutes: "GMT-3:30" is -(10800 + 1800) =
  // -12600. A second sign belongs to its own number, so "+5:-30" is 18000 - 1800 = 16200 and
  // "--5:00" turns back to 18000.
  struct Case {
    const char* text;
    Zone::Kind kind;
    const char* name;     // named zones
    std::int32_t offset;  // fixed offsets
  } cases[] = {
      // database names, matched exactly after trimming
      {"Europe/Moscow", Zone::Kind::named, "Europe/Moscow", 0},
      {"  Europe/Moscow\t", Zone::Kind::named, "Europe/Moscow", 0},
      {"\u00A0\u3000Europe/Moscow\u2029", Zone::Kind::named, "Europe/Moscow", 0},
      {"Asia/Yekaterinburg", Zone::Kind::named, "Asia/Yekaterinburg", 0},
      {"US/Pacific", Zone::Kind::named, "US/Pacific", 0},
      {"W-SU", Zone::Kind::named, "W-SU", 0},
      {"Zulu", Zone::Kind::named, "Zulu", 0},
      {"Universal", Zone::Kind::named, "Universal", 0},
      {"Etc/GMT+5", Zone::Kind::named, "Etc/GMT+5", 0},
      {"UTC", Zone::Kind::named, "UTC", 0},
      {"GMT", Zone::Kind::named, "GMT", 0},
      {"GMT+0", Zone::Kind::named, "GMT+0", 0},
      // unreadable texts give the default zone, the named "UTC"
      {"", Zone::Kind::named, "UTC", 0},
      {"   ", Zone::Kind::named, "UTC", 0},
      {"Mars/Base", Zone::Kind::named, "UTC", 0},
      {"europe/moscow", Zone::Kind::named, "UTC", 0},
      {"localtime", Zone::Kind::named, "UTC", 0},
      {"+05:", Zone::Kind::named, "UTC", 0},
      {"+0530", Zone::Kind::named, "UTC", 0},
      {"UTC+24", Zone::Kind::named, "UTC", 0},
      {"+23:60", Zone::Kind::named, "UTC", 0},
      {"+05:30:00", Zone::Kind::named, "UTC", 0},
      {"+-5", Zone::Kind::named, "UTC", 0},
      {"UTC+", Zone::Kind::named, "UTC", 0},
      {"5h", Zone::Kind::named, "UTC", 0},
      {"+2147483648:00", Zone::Kind::named, "UTC", 0},
      {"-99:00", Zone::Kind::named, "UTC", 0},
      {"+\u0665", Zone::Kind::named, "UTC", 0},  // only ASCII digits count
      // fixed offsets
      {"utc", Zone::Kind::fixed_offset, "", 0},
      {"gmt", Zone::Kind::fixed_offset, "", 0},
      {"z", Zone::Kind::fixed_offset, "", 0},
      {"Z", Zone::Kind::fixed_offset, "", 0},
      {"UTCZ", Zone::Kind::fixed_offset, "", 0},
      {"+03:00", Zone::Kind::fixed_offset, "", 10'800},
      {" +03:00\n", Zone::Kind::fixed_offset, "", 10'800},
      {"UTC+5", Zone::Kind::fixed_offset, "", 18'000},
      {"gmt+5", Zone::Kind::fixed_offset, "", 18'000},
      {"GMT+5", Zone::Kind::fixed_offset, "", 18'000},  // no database name: east, unlike Etc/GMT+5
      {"GMT-3:30", Zone::Kind::fixed_offset, "", -12'600},
      {"5", Zone::Kind::fixed_offset, "", 18'000},
      {"-0", Zone::Kind::fixed_offset, "", 0},
      {"+23:59", Zone::Kind::fixed_offset, "", 86'340},
      {"-23:59", Zone::Kind::fixed_offset, "", -86'340},
      {"+-5:00", Zone::Kind::fixed_offset, "", -18'000},
      {"--5:00", Zone::Kind::fixed_offset, "", 18'000},
      {"+5:-30", Zone::Kind::fixed_offset, "", 16'200},
      {"+05:+30", Zone::Kind::fixed_offset, "", 19'800},
      {"0005", Zone::Kind::fixed_offset, "", 18'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An unreadable text still yields a Zone and no error, so a caller can't tell "Mars/Base" from
    // a plain "UTC" by the result.
    Zone zone = parse_timezone(c.text);
    EXPECT_EQ(zone.kind(), c.kind);
    EXPECT_EQ(zone.name(), c.name);
    // For a named zone this is 0 whatever its real offset, as the Europe/Moscow rows show. Its
    // true offset depends on the instant and comes from offset_at.
    EXPECT_EQ(zone.fixed_offset_seconds(), c.offset);
  }
}

// The Etc names of the database count hours west of Greenwich as positive, against the usual sense
// of a written offset. Noon UTC is therefore 07:00 in "Etc/GMT+5" and 17:00 in "GMT+5", ten hours
// apart for texts that look alike.
TEST_F(TimeTest, EtcGmtPlusFiveIsWestWhileGmtPlusFiveIsEast) {
  Instant noon = at("2025-06-01T12:00:00Z");
  EXPECT_EQ(parse_timezone("Etc/GMT+5").offset_at(noon), -18'000);
  EXPECT_EQ(parse_timezone("GMT+5").offset_at(noon), 18'000);
}

TEST_F(TimeTest, NamedUtcAndFixedZeroConvertAlike) {
  Zone named = parse_timezone("UTC");
  Zone fixed = parse_timezone("utc");
  // Equality of zones goes by more than the offset. Were the two equal, the loop below would
  // compare a zone with itself and prove nothing.
  ASSERT_NE(named, fixed);
  for (const char* text : {"1970-01-01T00:00:00Z", "2025-03-30T01:00:00Z", "2100-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testing::local_text(utc_to_local(named, at(text)).local()),
              testing::local_text(utc_to_local(fixed, at(text)).local()));
    // The wall time is made with the fixed zone and read back with the named one, so a difference
    // between them in either direction breaks the round trip.
    EXPECT_EQ(stamp(local_to_utc(named, utc_to_local(fixed, at(text)).local())), stamp(at(text)));
  }
}

TEST_F(TimeTest, EveryDatabaseNameIsALoadableZone) {
  std::vector<std::string_view> names = detail::named_zone_names();
  // An empty list would let the loop pass without a single check.
  ASSERT_FALSE(names.empty());
  for (std::string_view name : names) {
    SCOPED_TRACE(std::string(name));
    auto zone = Zone::named(name);
    ASSERT_TRUE(zone.has_value());
    EXPECT_EQ(zone->name(), name);
    // One January instant is enough to load the zone's data and catch an offset out of range; abs
    // covers zones west of Greenwich, whose offsets are negative.
    EXPECT_LE(std::abs(zone->offset_at(at("2025-01-15T00:00:00Z"))), kMaxOffsetSeconds);
  }
  // Names that a system's zoneinfo directory may hold beside the ordinary zones. Some of them are
  // well-formed zone files, so being able to read a file is not enough to make its name a zone.
  for (const char* stray : {"localtime", "posixrules", "Factory", "zone.tab", "tzdata.zi", "right/UTC"}) {
    SCOPED_TRACE(stray);
    EXPECT_FALSE(Zone::named(stray).has_value());
  }
}

// --- UTC to local ---

TEST_F(TimeTest, UtcToLocalAcrossChangesAndMidnight) {
  // The rows on change days come in pairs one second apart, and the new offset holds from the
  // second of the change itself. In Berlin 00:59:59Z plus 3600 reads 01:59:59, and one second
  // later 01:00:00Z plus 7200 reads 03:00:00, so the hour from 02:00 is missing from the wall
  // clock.
  struct Case {
    const char* zone;
    const char* instant;
    // Seconds to add to UTC, negative west of Greenwich: with -12600, 02:00 on 10 March reads
    // 22:30 on 9 March.
    std::int32_t offset;
    const char* local;
  } cases[] = {
      // Berlin: spring forward at 01:00 UTC, fall back at 01:00 UTC
      {"Europe/Berlin", "2025-03-30T00:59:59Z", 3'600, "2025-03-30T01:59:59"},
      {"Europe/Berlin", "2025-03-30T01:00:00Z", 7'200, "2025-03-30T03:00:00"},
      {"Europe/Berlin", "2025-10-26T00:59:59Z", 7'200, "2025-10-26T02:59:59"},
      {"Europe/Berlin", "2025-10-26T01:00:00Z", 3'600, "2025-10-26T02:00:00"},
      {"Europe/Berlin", "2025-12-31T23:00:00Z", 3'600, "2026-01-01T00:00:00"},
      // New York: spring forward at 07:00 UTC, fall back at 06:00 UTC
      {"America/New_York", "2025-03-09T06:59:59Z", -18'000, "2025-03-09T01:59:59"},
      {"America/New_York", "2025-03-09T07:00:00Z", -14'400, "2025-03-09T03:00:00"},
      {"America/New_York", "2025-11-02T05:59:59Z", -14'400, "2025-11-02T01:59:59"},
      {"America/New_York", "2025-11-02T06:00:00Z", -18'000, "2025-11-02T01:00:00"},
      {"America/New_York", "2025-01-01T04:59:59Z", -18'000, "2024-12-31T23:59:59"},
      // after the zone files' last listed transition (2037) the closing rule goes on
      {"Europe/Berlin", "2040-07-01T12:00:00Z", 7'200, "2040-07-01T14:00:00"},
      {"Europe/Berlin", "2040-12-01T12:00:00Z", 3'600, "2040-12-01T13:00:00"},
      {"America/New_York", "2099-07-01T12:00:00Z", -14'400, "2099-07-01T08:00:00"},
      {"Australia/Sydney", "2045-01-15T00:00:00Z", 39'600, "2045-01-15T11:00:00"},
      {"Australia/Sydney", "2045-07-15T00:00:00Z", 36'000, "2045-07-15T10:00:00"},
      // fixed offsets and zones without daylight saving
      {"+03:00", "2025-03-09T22:30:00Z", 10'800, "2025-03-10T01:30:00"},
      {"GMT-3:30", "2025-03-10T02:00:00Z", -12'600, "2025-03-09T22:30:00"},
      {"Asia/Tokyo", "2025-07-01T15:00:00Z", 32'400, "2025-07-02T00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.instant);
    OffsetInstant result = utc_to_local(parse_timezone(c.zone), at(c.instant));
    // The wall time alone doesn't settle the offset in autumn: Berlin reads 02:00 on 26 October
    // 2025 both at 00:00Z with 7200 and at 01:00Z with 3600.
    EXPECT_EQ(result.offset_seconds, c.offset);
    EXPECT_EQ(testing::local_text(result.local()), c.local);
    // The result carries the instant beside the offset, and the instant must come through
    // unshifted; local() is what applies the offset.
    EXPECT_EQ(stamp(result.instant), stamp(at(c.instant)));
  }
}

// --- local to UTC ---

TEST_F(TimeTest, LocalToUtcGapsAndOverlaps) {
  // In a gap the compatible reading uses the offset from before the change: Berlin's 02:30 on 30
  // March, taken at +1 hour, is 01:30Z, which the clock shows as 03:30. In an overlap it is again
  // the older offset: 02:30 on 26 October, taken at +2 hours, is 00:30Z, an hour before the second
  // 02:30. Gaps and overlaps include their first second and exclude their end, so 03:00 on 30
  // March is an ordinary time.
  struct Case {
    const char* zone;
    LocalDateTime local;
    const char* expected;    // "none" for a gap or an overlap
    const char* compatible;  // the earlier instant of an overlap, a gap's time moved past it
  } cases[] = {
      // Berlin spring gap 02:00-03:00 and autumn overlap 02:00-03:00, an hour either side
      {"Europe/Berlin", local(2025, 3, 30, 1, 30), "2025-03-30T00:30:00Z", "2025-03-30T00:30:00Z"},
      {"Europe/Berlin", local(2025, 3, 30, 2, 30), "none", "2025-03-30T01:30:00Z"},
      {"Europe/Berlin", local(2025, 3, 30, 3, 30), "2025-03-30T01:30:00Z", "2025-03-30T01:30:00Z"},
      {"Europe/Berlin", local(2025, 10, 26, 1, 30), "2025-10-25T23:30:00Z", "2025-10-25T23:30:00Z"},
      {"Europe/Berlin", local(2025, 10, 26, 2, 30), "none", "2025-10-26T00:30:00Z"},
      {"Europe/Berlin", local(2025, 10, 26, 3, 30), "2025-10-26T02:30:00Z", "2025-10-26T02:30:00Z"},
      {"Europe/Berlin", local(2025, 3, 30, 2, 0), "none", "2025-03-30T01:00:00Z"},  // the gap's first second
      {"Europe/Berlin", local(2025, 3, 30, 3, 0), "2025-03-30T01:00:00Z", "2025-03-30T01:00:00Z"},
      {"Europe/Berlin", local(2040, 3, 25, 2, 30), "none", "2040-03-25T01:30:00Z"},  // from the closing rule
      // New York spring gap 02:00-03:00 and autumn overlap 01:00-02:00
      {"America/New_York", local(2025, 3, 9, 1, 30), "2025-03-09T06:30:00Z", "2025-03-09T06:30:00Z"},
      {"America/New_York", local(2025, 3, 9, 2, 30), "none", "2025-03-09T07:30:00Z"},
      {"America/New_York", local(2025, 3, 9, 3, 30), "2025-03-09T07:30:00Z", "2025-03-09T07:30:00Z"},
      {"America/New_York", local(2025, 11, 2, 0, 30), "2025-11-02T04:30:00Z", "2025-11-02T04:30:00Z"},
      {"America/New_York", local(2025, 11, 2, 1, 30), "none", "2025-11-02T05:30:00Z"},
      {"America/New_York", local(2025, 11, 2, 2, 30), "2025-11-02T07:30:00Z", "2025-11-02T07:30:00Z"},
      {"America/New_York", local(2025, 1, 1, 0, 0), "2025-01-01T05:00:00Z", "2025-01-01T05:00:00Z"},
      // Havana changes at midnight: no 00:00 in March, two in November
      {"America/Havana", local(2025, 3, 9, 0, 0), "none", "2025-03-09T05:00:00Z"},
      {"America/Havana", local(2025, 11, 2, 0, 0), "none", "2025-11-02T04:00:00Z"},
      {"America/Havana", local(2025, 11, 3, 0, 0), "2025-11-03T05:00:00Z", "2025-11-03T05:00:00Z"},
      // fixed offsets always give one instant
      {"+03:00", local(2025, 3, 10, 0, 0), "2025-03-09T21:00:00Z", "2025-03-09T21:00:00Z"},
      {"-0", local(2025, 3, 30, 2, 30), "2025-03-30T02:30:00Z", "2025-03-30T02:30:00Z"},
      {"UTC", local(2025, 3, 30, 2, 30), "2025-03-30T02:30:00Z", "2025-03-30T02:30:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.expected);
    // The strict conversion returns an empty optional for a gap and an overlap alike, and stamp()
    // turns that into "none". A caller that must tell the two apart needs local_readings, whose
    // count is 0 or 2.
    EXPECT_EQ(stamp(local_to_utc(parse_timezone(c.zone), c.local)), c.expected);
    // Where a local time exists once, both columns hold the same stamp, so the two functions may
    // differ just in gaps and overlaps.
    EXPECT_EQ(stamp(local_to_utc_compatible(parse_timezone(c.zone), c.local)), c.compatible);
  }
}

TEST_F(TimeTest, LocalReadingsListEveryInstantOfALocalTime) {
  // The number of instants tells the case: none in a gap, one on an ordinary time, two in an
  // overlap. New York's 01:10 on 1 November 2026 is 05:10Z at -4 hours and again 06:10Z at -5
  // hours, while 00:59:59, the last second before the overlap, has one instant.
  struct Case {
    const char* zone;
    LocalDateTime local;
    std::vector<std::string> instants;  // earlier first
  } cases[] = {
      {"Europe/Berlin", local(2025, 10, 26, 2, 30), {"2025-10-26T00:30:00Z", "2025-10-26T01:30:00Z"}},
      {"Europe/Berlin", local(2025, 10, 26, 3, 0), {"2025-10-26T02:00:00Z"}},
      {"Europe/Berlin", local(2025, 3, 30, 2, 30), {}},
      {"America/New_York", local(2026, 11, 1, 1, 10), {"2026-11-01T05:10:00Z", "2026-11-01T06:10:00Z"}},
      {"America/New_York", local(2026, 11, 1, 0, 59, 59), {"2026-11-01T04:59:59Z"}},
      {"America/Havana", local(2025, 11, 2, 0, 0), {"2025-11-02T04:00:00Z", "2025-11-02T05:00:00Z"}},
      {"+03:00", local(2025, 3, 10, 0, 0), {"2025-03-09T21:00:00Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.local.time_since_epoch().count()));
    const LocalReadings readings = local_readings(parse_timezone(c.zone), c.local);
    std::vector<std::string> found;
    // Just the first count entries are readings, so the loop stops there and not at the end of the
    // storage. In a gap found stays empty and equals the row's empty list.
    for (std::size_t i = 0; i < readings.count; ++i) found.push_back(stamp(readings.instants[i]));
    EXPECT_EQ(found, c.instants);
  }
}

TEST_F(TimeTest, LocalToUtcKeepsTheFraction) {
  // Berlin is two hours ahead in July, so noon is 10:00Z. The offset is a whole number of seconds,
  // which means that the nine digits must pass through unchanged.
  LocalDateTime wall = local(2025, 7, 1, 12, 0, 0) + nanoseconds{123'456'789};
  EXPECT_EQ(stamp(local_to_utc(named_zone("Europe/Berlin"), wall)), "2025-07-01T10:00:00.123456789Z");
}

TEST_F(TimeTest, LocalDateAndDateText) {
  Zone berlin = named_zone("Europe/Berlin");
  // 23:00Z is already midnight in Berlin, so day, month and year all differ from the UTC date.
  EXPECT_EQ(date_text(local_date(berlin, at("2025-12-31T23:00:00Z"))), "2026-01-01");
  EXPECT_EQ(date_text(2025y / March / 9), "2025-03-09");
}

TEST_F(TimeTest, DayStartOnChangeDays) {
  Zone berlin = named_zone("Europe/Berlin");
  Zone havana = named_zone("America/Havana");
  // The clocks went back the day before, so this midnight is at +1 hour and falls at 23:00Z. An
  // offset left over from summer would give 22:00Z.
  EXPECT_EQ(stamp(day_start(berlin, 2026y / October / 26)), "2026-10-25T23:00:00Z");
  EXPECT_EQ(stamp(day_start(havana, 2025y / March / 9)), "2025-03-09T05:00:00Z");     // 00:00 skipped: 01:00 CDT
  EXPECT_EQ(stamp(day_start(havana, 2025y / November / 2)), "2025-11-02T04:00:00Z");  // 00:00 twice: the first
  EXPECT_EQ(stamp(day_start(*Zone::fixed_offset(3600), 2025y / March / 9)), "2025-03-08T23:00:00Z");
  // The chrono slash operators build a date without checking it, so 29 February 2025 reaches
  // day_start as a value that is not ok() and has to be refused there, not moved to 1 March.
  EXPECT_EQ(stamp(day_start(berlin, 2025y / February / 29)), "none");
}

// --- the stamp ---

TEST_F(TimeTest, TimestampText) {
  // The fraction is written in groups of three digits, with as many groups as the value needs and
  // none for a whole second: 123'456'000 ns gives ".123456" and 1 ns gives nine digits. Before
  // 1970 the seconds are rounded down, so -500'000'000 ns is second -1 plus 500 ms, written
  // 23:59:59.500; cutting toward zero would land on the wrong second.
  struct Case {
    nanoseconds since_epoch;
    const char* expected;
  } cases[] = {
      {nanoseconds{0}, "1970-01-01T00:00:00+00:00"},
      {sys_days{2025y / March / 9}.time_since_epoch() + 14h + 5min, "2025-03-09T14:05:00+00:00"},
      {sys_days{2025y / March / 9}.time_since_epoch() + 23h + 59min + 59s + 999ms, "2025-03-09T23:59:59.999+00:00"},
      {sys_days{2025y / March / 9}.time_since_epoch() + 14h + 5min + 123'000'000ns, "2025-03-09T14:05:00.123+00:00"},
      {sys_days{2025y / March / 9}.time_since_epoch() + 14h + 5min + 123'456'000ns, "2025-03-09T14:05:00.123456+00:00"},
      {sys_days{2025y / March / 9}.time_since_epoch() + 14h + 5min + 123'456'789ns,
       "2025-03-09T14:05:00.123456789+00:00"},
      {nanoseconds{1'000}, "1970-01-01T00:00:00.000001+00:00"},
      {nanoseconds{1}, "1970-01-01T00:00:00.000000001+00:00"},
      {nanoseconds{-500'000'000}, "1969-12-31T23:59:59.500+00:00"},
      {sys_days{2100y / January / 1}.time_since_epoch(), "2100-01-01T00:00:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Instant instant{c.since_epoch};
    EXPECT_EQ(timestamp_text(instant), c.expected);
    std::string z = c.expected;
    // The six characters "+00:00" give way to "Z", so one table serves both suffixes and proves
    // that nothing else in the stamp depends on the suffix.
    z.replace(z.size() - 6, 6, "Z");
    EXPECT_EQ(timestamp_text(instant, UtcSuffix::letter_z), z);
    // Every stamp reads back as the same instant.
    EXPECT_EQ(parse_rfc3339(timestamp_text(instant)).value_or(Instant{}), instant);
  }
}

// --- the parser ---

TEST_F(TimeTest, ParseRfc3339Valid) {
  // The written offset is subtracted to reach UTC: 14:05:00.5+03:00 becomes 11:05:00.500, and
  // 14:05 at -05:30 becomes 19:35. This can carry across a day or a year, as 01:00+02:00 on 1
  // January does. Second 60 is accepted and counts as the first second of the next minute.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"2025-03-09T14:05:00+00:00", "2025-03-09T14:05:00+00:00"},
      {"2025-03-09T14:05:00Z", "2025-03-09T14:05:00+00:00"},
      {"2025-03-09t14:05:00z", "2025-03-09T14:05:00+00:00"},
      {"2025-03-09 14:05:00Z", "2025-03-09T14:05:00+00:00"},
      {"2025-03-09T14:05:00.5+03:00", "2025-03-09T11:05:00.500+00:00"},
      {"2025-03-09T14:05:00.123456789-05:30", "2025-03-09T19:35:00.123456789+00:00"},
      {"2025-03-09T14:05:00.1234567891Z", "2025-03-09T14:05:00.123456789+00:00"},  // past nanoseconds: dropped
      {"2025-03-09T14:05:00.000Z", "2025-03-09T14:05:00+00:00"},
      {"2025-01-01T01:00:00+02:00", "2024-12-31T23:00:00+00:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00"},
      {"2025-12-31T23:59:60Z", "2026-01-01T00:00:00+00:00"},  // a leap second
      {"2025-03-09T14:05:00-00:00", "2025-03-09T14:05:00+00:00"},
      {"1970-01-01T00:00:00+23:59", "1969-12-31T00:01:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_rfc3339(c.text);
    // The check stops the test before the result is dereferenced. The message is built on failure
    // alone, so error() is not asked of a successful result.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(timestamp_text(*parsed), c.expected);
  }
}

TEST_F(TimeTest, ParseRfc3339Invalid) {
  // The whole text has to match: spaces at either end, unpadded fields and a doubled "Z" are
  // refused, and the offset is required with its colon and minutes. Second 61 fails where 60 is
  // read. The rows for 9999 and 1600 are well formed, but a 64-bit count of nanoseconds from 1970
  // reaches only from about 1677 to 2262.
  const char* cases[] = {
      "",
      "2025-03-09",
      "2025-03-09T14:05Z",
      "2025-03-09X14:05:00Z",
      "2025-03-09T14:05:00",
      "2025-03-09T14:05:00+0000",
      "2025-03-09T14:05:00+03",
      "2025-03-09T14:05:00+24:00",
      "2025-03-09T14:05:00+03:60",
      "2025-02-29T00:00:00Z",
      "2025-13-01T00:00:00Z",
      "2025-00-10T00:00:00Z",
      "2025-04-31T00:00:00Z",
      "2025-03-09T24:00:00Z",
      "2025-03-09T14:60:00Z",
      "2025-03-09T14:05:61Z",
      "2025-03-09T14:05:00.Z",
      "2025-03-09T14:05:00Z ",
      " 2025-03-09T14:05:00Z",
      "2025-3-09T14:05:00Z",
      "+2025-03-09T14:05:00Z",
      "2025-03-09T14:05:00ZZ",
      "2025-03-09T14:05:00,5Z",
      "9999-12-31T23:59:59Z",  // outside the instants we keep
      "1600-01-01T00:00:00Z",
      "२०२५-03-09T14:05:00Z",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_rfc3339(text);
    // This must come before error(), which has something to report just when the parse has failed.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().text().starts_with("invalid RFC 3339 date-time: ")) << parsed.error().text();
  }
}

TEST_F(TimeTest, ParsedInstantsCompareToTheNanosecond) {
  EXPECT_LT(at("2025-03-09T14:05:00Z"), at("2025-03-09T14:05:00.000000001Z"));
  EXPECT_EQ(at("2025-03-09T14:05:00+01:00"), at("2025-03-09 13:05:00z"));
  // Both sides fall in the same UTC second, 13:05:00, so the last nanosecond decides. A reader
  // that went through floating-point seconds would be likely to lose it.
  EXPECT_GT(at("2025-03-09T14:05:00.5+01:00"), at("2025-03-09T13:05:00.499999999Z"));
}

TEST_F(TimeTest, StampKeysReadEveryFourDigitYear) {
  // The pairs need years that an Instant can't hold, or differ by one nanosecond. Order follows
  // the instant and not the text: 10:00+02:00 is 08:00Z and so comes before 09:00Z, although it
  // would sort after it as a string.
  struct Case {
    const char* earlier;
    const char* later;
  } cases[] = {
      {"2300-01-01T09:00:00Z", "2300-01-01T10:00:00Z"},           {"2300-01-01T10:00:00+02:00", "2300-01-01T09:00:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000000001Z"}, {"0001-01-01T00:00:00Z", "2025-03-09T14:05:00Z"},
      {"2025-03-09T14:05:00Z", "9999-12-31T23:59:59.999999999Z"}, {"1600-02-29T00:00:00Z", "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.earlier);
    auto earlier = parse_rfc3339_key(c.earlier);
    auto later = parse_rfc3339_key(c.later);
    ASSERT_TRUE(earlier.has_value()) << earlier.error().text();
    ASSERT_TRUE(later.has_value()) << later.error().text();
    EXPECT_LT(*earlier, *later);
  }
  // Within the Instant range the key agrees with the Instant.
  auto key = parse_rfc3339_key("2025-03-09T14:05:00.5+01:00");
  ASSERT_TRUE(key.has_value());
  // The key splits an instant into whole seconds from 1970 and the nanoseconds within that second;
  // floor gives the matching seconds.
  EXPECT_EQ(key->seconds, floor<seconds>(at("2025-03-09T14:05:00.5+01:00")).time_since_epoch().count());
  EXPECT_EQ(key->nanos, 500'000'000);
  // 1 January of year 1 lies 719'162 days before 1970, and 719'162 * 86'400 = 62'135'596'800. The
  // count is far outside 32 bits, so seconds needs a wide signed type.
  EXPECT_EQ(parse_rfc3339_key("0001-01-01T00:00:00+00:00")->seconds, -62'135'596'800);
  // The key has bounds too: year 0000 and a fifth digit are refused, and the calendar is checked
  // just as in parse_rfc3339.
  for (const char* text : {"0000-12-31T23:59:59Z", "2025-02-29T00:00:00Z", "10000-01-01T00:00:00Z", "later"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339_key(text).has_value());
  }
}

// --- the clock ---

TEST_F(TimeTest, CurrentTimestampReadsTheClock) {
  FixedClock clock(at("2025-03-09T14:05:00.25Z"));
  EXPECT_EQ(current_timestamp(clock), "2025-03-09T14:05:00.250+00:00");
  // 250 ms plus 750 ms makes a whole second, so the fraction vanishes from the second stamp.
  clock.advance(750ms);
  EXPECT_EQ(current_timestamp(clock), "2025-03-09T14:05:01+00:00");

  // The two readings bracket the call. The stamp has to keep the clock's full precision: cut to
  // whole seconds, it would usually fall before this first reading. Equality is allowed because a
  // clock may return the same tick twice.
  Instant before = time_point_cast<nanoseconds>(system_clock::now());
  auto now = parse_rfc3339(current_timestamp());
  Instant after = time_point_cast<nanoseconds>(system_clock::now());
  ASSERT_TRUE(now.has_value());
  EXPECT_LE(before, *now);
  EXPECT_LE(*now, after);
}

// --- the closing rule of the zone files ---

TEST_F(TimeTest, PosixZoneRuleOffsets) {
  // A rule counts its offset west of Greenwich, so "CET-1" is +3600 and "EST5" is -18000. M3.5.0
  // is the last Sunday of March, at 02:00 when no time follows. Change times are in the local time
  // in force before the change: 02:00 at +1 hour and, in October, 03:00 at +2 hours both fall at
  // 01:00Z. In "0/0,J365/25" the end, 25:00 daylight time on 31 December, is midnight standard
  // time, when the next year's daylight time starts, so no winter is left.
  struct Case {
    const char* rule;
    const char* instant;
    std::int32_t offset;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2040-03-25T00:59:59Z", 3'600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2040-03-25T01:00:00Z", 7'200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2040-10-28T00:59:59Z", 7'200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2040-10-28T01:00:00Z", 3'600},
      {"EST5EDT", "2040-07-01T00:00:00Z", -14'400},  // no dates: the United States' rule
      {"EST5EDT", "2040-01-01T00:00:00Z", -18'000},
      // southern summer spans New Year
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", "2040-01-01T00:00:00Z", 49'500},
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", "2040-06-01T00:00:00Z", 45'900},
      // "daylight" time behind standard time (Dublin's winter)
      {"IST-1GMT0,M10.5.0,M3.5.0/1", "2040-07-01T00:00:00Z", 3'600},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", "2040-01-01T00:00:00Z", 0},
      // negative change times
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "2040-07-01T00:00:00Z", -3'600},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "2040-12-01T00:00:00Z", -7'200},
      // Julian days (Feb 29 never counted) and zero-based days
      {"XXX0YYY,J60/0,J300/0", "2040-03-01T00:00:00Z", 3'600},
      {"XXX0YYY,J60/0,J300/0", "2040-02-29T23:59:59Z", 0},
      {"XXX0YYY,59/0,300/0", "2040-02-29T00:00:00Z", 3'600},
      // daylight saving all year
      {"EST5EDT,0/0,J365/25", "2040-01-01T12:00:00Z", -14'400},
      {"EST5EDT,0/0,J365/25", "2040-12-31T23:59:59Z", -14'400},
      {"<+0330>-3:30", "2040-07-01T00:00:00Z", 12'600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.instant);
    auto rule = detail::PosixZoneRule::parse(c.rule);
    ASSERT_TRUE(rule.has_value());
    // offset_at of a rule takes whole seconds from 1970, not an Instant, hence the floor from
    // nanoseconds.
    EXPECT_EQ(rule->offset_at(floor<seconds>(at(c.instant)).time_since_epoch().count()), c.offset);
  }
}

TEST_F(TimeTest, PosixZoneRuleRejectsMalformedTexts) {
  // A zone needs a name of three letters or more and an offset, and a rule with change dates needs
  // both of them. Month, week and weekday are range-checked, J days start at 1, and text left over
  // at the end is refused. A change time may exceed a day, since "/25" is read in the table above,
  // but "/168" is too far.
  const char* cases[] = {
      "",
      "CET",
      "C-1",
      "CET-25",
      "CET-1CEST,M3.5.0",
      "CET-1CEST,M13.1.0,M10.5.0",
      "CET-1CEST,M3.6.0,M10.5.0",
      "CET-1CEST,M3.5.7,M10.5.0",
      "<+03",
      "<>3",
      "CET-1 ",
      "CET-1CEST,M3.5.0,M10.5.0/3x",
      "CET-1CEST,J0,J365",
      "CET-1CEST,M3.5.0/168,M10.5.0",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::PosixZoneRule::parse(text).has_value());
  }
}

// The one reading of the date arguments of periods, reports and exports.
TEST(PlainDate, DigitsAndDashesOnlyAndARealDate) {
  // Unpadded months and days are accepted, unlike in parse_rfc3339, so "2025-3-1" is 1 March.
  // Spaces are not trimmed, and a date that the calendar lacks, such as 29 February 2025, gives an
  // empty result and no neighbouring day.
  struct Case {
    const char* text;
    std::optional<year_month_day> date;
  } cases[] = {
      {"2025-03-10", 2025y / March / 10d},
      {"2025-3-1", 2025y / March / 1d},
      {"2024-02-29", 2024y / February / 29d},
      {"2025-02-29", std::nullopt},
      {"2025-03-10 ", std::nullopt},
      {" 2025-03-10", std::nullopt},
      {"2025-03-100", std::nullopt},
      {"2025/03/10", std::nullopt},
      {"2025-03-", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_plain_date(c.text), c.date);
  }
}

}  // namespace
}  // namespace th::records
