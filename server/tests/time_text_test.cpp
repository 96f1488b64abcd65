// The server's time texts and the desktop's over the same edge inputs: both
// programs read and write stamps with one reader and one writer, and each
// keeps its own range of years.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "records/time/time.hpp"
#include "server/detail/time_text.hpp"

namespace th::server {
namespace {

using namespace std::chrono;

// The instant 2024-03-31T01:02:03 UTC plus some nanoseconds.
constexpr std::int64_t kBaseSeconds = 1'711'846'923;

TEST(TimeText, DesktopAndServerReadTheEdgeInputsAlike) {
  // For each text: whether the desktop's instant reader and its ordering key
  // take it, whether the server's instant reader does, and the whole seconds since 1970 the server's one-pass
  // reading gives (none when it refuses the text). Where both give an
  // instant, it is the seconds plus `nanos`.
  struct Case {
    const char* name;
    const char* text;
    bool desktop_instant;
    bool desktop_key;  // the desktop's ordering key, for years 0001..9999
    bool server_instant;
    std::optional<std::int64_t> server_seconds;
    std::int64_t nanos = 0;
  } cases[] = {
      // accepted by both
      {"Z", "2024-03-31T01:02:03Z", true, true, true, kBaseSeconds},
      {"lower-case t and z", "2024-03-31t01:02:03z", true, true, true, kBaseSeconds},
      {"blank between date and time", "2024-03-31 01:02:03+00:00", true, true, true, kBaseSeconds},
      {"east offset", "2024-03-31T03:02:03+02:00", true, true, true, kBaseSeconds},
      {"west offset", "2024-03-30T23:02:03-02:00", true, true, true, kBaseSeconds},
      {"largest offset", "2024-04-01T01:01:03+23:59", true, true, true, kBaseSeconds},
      {"one fraction digit", "2024-03-31T01:02:03.5Z", true, true, true, kBaseSeconds, 500'000'000},
      {"digits past the ninth dropped", "2024-03-31T01:02:03.1234567899Z", true, true, true, kBaseSeconds, 123'456'789},
      {"leap second reads as the next", "2024-03-31T01:02:60Z", true, true, true, kBaseSeconds + 57},
      {"leap day", "2024-02-29T00:00:00Z", true, true, true, 1'709'164'800},
      {"first desktop year", "1678-01-01T00:00:00Z", true, true, true, -9'214'560'000},
      {"last desktop year", "2261-12-31T23:59:59Z", true, true, true, 9'214'646'399},
      // past the desktop's years: the server still reads the seconds
      {"year 0000", "0000-01-01T00:00:00Z", false, false, false, -62'167'219'200},
      {"year 0001", "0001-01-01T00:00:00Z", false, true, false, -62'135'596'800},
      {"year 9999", "9999-12-31T23:59:59Z", false, true, false, 253'402'300'799},
      {"late 1677, an instant on the server only", "1677-12-31T00:00:00Z", false, true, true, -9'214'646'400},
      {"early 2262, an instant on the server only", "2262-01-01T00:00:00Z", false, true, true, 9'214'646'400},
      {"past what nanoseconds hold", "2262-12-31T00:00:00Z", false, true, false, 9'246'096'000},
      // refused by both
      {"empty", "", false, false, false, std::nullopt},
      {"date only", "2024-03-31", false, false, false, std::nullopt},
      {"no offset", "2024-03-31T01:02:03", false, false, false, std::nullopt},
      {"offset without colon", "2024-03-31T01:02:03+0200", false, false, false, std::nullopt},
      {"offset hour 24", "2024-03-31T01:02:03+24:00", false, false, false, std::nullopt},
      {"offset minute 60", "2024-03-31T01:02:03+01:60", false, false, false, std::nullopt},
      {"point without digits", "2024-03-31T01:02:03.Z", false, false, false, std::nullopt},
      {"text after the offset", "2024-03-31T01:02:03Zx", false, false, false, std::nullopt},
      {"no such day", "2024-02-30T00:00:00Z", false, false, false, std::nullopt},
      {"month 13", "2024-13-01T00:00:00Z", false, false, false, std::nullopt},
      {"hour 24", "2024-03-31T24:00:00Z", false, false, false, std::nullopt},
      {"minute 60", "2024-03-31T01:60:00Z", false, false, false, std::nullopt},
      {"second 61", "2024-03-31T01:02:61Z", false, false, false, std::nullopt},
      {"five-digit year", "12024-03-31T01:02:03Z", false, false, false, std::nullopt},
      {"one-digit month", "2024-3-31T01:02:03Z", false, false, false, std::nullopt},
      {"other separator", "2024-03-31_01:02:03Z", false, false, false, std::nullopt},
      {"sign before the year", "+2024-03-31T01:02:03Z", false, false, false, std::nullopt},
      {"lower-case offset letter only", "2024-03-31T01:02:03+z", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto desktop = records::parse_rfc3339(c.text);
    EXPECT_EQ(desktop.has_value(), c.desktop_instant);
    const auto key = records::parse_rfc3339_key(c.text);
    EXPECT_EQ(key.has_value(), c.desktop_key);
    const auto server = detail::parse_rfc3339(c.text);
    EXPECT_EQ(server.has_value(), c.server_instant);
    const auto read = detail::read_rfc3339(c.text);
    ASSERT_EQ(read.has_value(), c.server_seconds.has_value());
    if (!read) continue;
    EXPECT_EQ(read->seconds.time_since_epoch().count(), *c.server_seconds);
    EXPECT_EQ(read->instant, server);
    // Built only where an instant was read: a year such as 0000 is past what an instant holds.
    const auto expected = [&] { return records::Instant{seconds{*c.server_seconds} + nanoseconds{c.nanos}}; };
    if (desktop) {
      EXPECT_EQ(*desktop, expected());
    }
    if (key) {
      EXPECT_EQ(*key, (records::StampKey{*c.server_seconds, static_cast<std::int32_t>(c.nanos)}));
    }
    if (server) {
      EXPECT_EQ(*server, expected());
    }
  }
}

TEST(TimeText, DesktopAndServerWriteTheSameStamp) {
  for (const std::int64_t nanos : {0LL, 1LL, 120'000'000LL, 123'456'000LL, 123'456'789LL, 999'999'999LL}) {
    for (const std::int64_t whole :
         {kBaseSeconds, std::int64_t{0}, std::int64_t{-1}, std::int64_t{-9'214'560'000}, std::int64_t{9'214'646'399}}) {
      const records::Instant instant{seconds{whole} + nanoseconds{nanos}};
      SCOPED_TRACE(instant.time_since_epoch().count());
      EXPECT_EQ(detail::format_rfc3339(instant), records::timestamp_text(instant));
    }
  }
}

}  // namespace
}  // namespace th::server
