// The closing rule of a compiled zone file, a POSIX TZ text such as
// "CET-1CEST,M3.5.0,M10.5.0/3": the zone's offsets after its last listed
// transition. The system's files list transitions only up to 2037 and the
// date library does not read this rule, so we evaluate it ourselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace th::records::detail {

class PosixZoneRule {
 public:
  // None for a text that is not a well-formed rule (or the empty text).
  static std::optional<PosixZoneRule> parse(std::string_view text);

  // Offset east of UTC in seconds at a UTC instant (seconds since 1970).
  std::int32_t offset_at(std::int64_t utc_seconds) const;

  struct DayRule {
    enum class Kind { julian_skipping_leap_day, zero_based_day, month_week_weekday };
    Kind kind = Kind::month_week_weekday;
    int day = 0;                           // Jn: 1..365; n: 0..365
    int month = 0, week = 0, weekday = 0;  // Mm.w.d: 1..12, 1..5 (5 = last), 0..6 (Sunday 0)
    std::int32_t time = 7200;              // local time of the change, seconds; may be negative or past 24 h
  };

 private:
  std::int32_t standard_offset_ = 0;  // east of UTC
  bool has_daylight_ = false;
  std::int32_t daylight_offset_ = 0;  // east of UTC
  DayRule start_;                     // daylight saving begins (given in standard time)
  DayRule end_;                       // daylight saving ends (given in daylight time)
};

}  // namespace th::records::detail
