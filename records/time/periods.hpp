// Period presets as UTC ranges in the user's zone, week starts, the midnight
// split, duration texts and the period labels of export file names.
//
// All pure functions of their arguments; the current time is passed in (or,
// for the label of "all", read from the given clock).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/time/time.hpp"

namespace th::records {

// [start, end): end is the first instant after the period.
struct Period {
  Instant start;
  Instant end;
  friend bool operator==(const Period&, const Period&) = default;
};

// The years the "all" preset spans, UTC: every entry a report can show starts
// from the first up to, not including, the end year.
inline constexpr std::chrono::year kFirstReportYear{1970};
inline constexpr std::chrono::year kReportYearsEnd{2100};
// The "all" preset's range.
Period all_report_years();

// The local midnights of the user's first and last chosen day.
struct CustomRange {
  Instant first_day;
  Instant last_day;
};

// Presets: "all", "today" (also the empty text), "yesterday", "this_week",
// "last_week", "this_month", "last_month", "this_year", "last_year", "custom";
// matched after lower-casing. `week_start` is the user's setting ("monday" or
// "sunday"). Errors: "custom preset requires start and end dates", "invalid
// custom start date", "invalid custom end date", "unknown period preset: {}".
Result<Period> resolve_period(std::string_view preset, const Zone& zone, Instant now, std::string_view week_start,
                              const std::optional<CustomRange>& custom);

// The start (see day_start) of the week holding the instant's local date. Only
// "sunday" (six letters, any ASCII case) starts weeks on Sunday.
Instant week_start_date(Instant instant, const Zone& zone, std::string_view week_start);

// Zero, one or two segments split at the start's UTC midnight: a span over
// several midnights still gives two, the second covering all later days. The
// first ends at 23:59:59.999 of the start's date (at its start, when that
// lies within the day's last millisecond).
using Segment = Period;
std::vector<Segment> split_at_midnight(Instant start, Instant end);

// HH:MM:SS of whole seconds (cut toward zero, negative shown as 00:00:00),
// each part at least two digits; hours are not wrapped at 24.
std::string format_duration_hms(Duration duration);
std::string format_duration_hms(std::int64_t seconds);

// The short label export file names carry: "week_W2", "this_month_2025-03",
// "2025-03-01_2025-03-31". The preset is compared as given (not lower-cased);
// "all" is labelled with the clock's current local date.
std::string period_file_label(std::string_view preset, Instant start, Instant end, const Zone& zone,
                              const Clock& clock = real_clock());

// The error "unknown period preset: {}" for the preset.
Error unknown_preset_error(std::string_view preset);

}  // namespace th::records
