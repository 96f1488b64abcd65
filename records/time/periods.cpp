// Period presets, week starts, the midnight split, duration texts and period labels.
#include "records/time/periods.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "records/text/detail/unicode_text.hpp"

namespace th::records {
namespace {

using namespace std::chrono;

// Length is compared first, then each byte with only ASCII capitals folded, so "Sunday" and
// "SUNDAY" match while "sunday " or "sun" does not. Any text that fails here makes week_start_date
// count from Monday.
bool is_sunday_text(std::string_view text) {
  constexpr std::string_view kSunday = "sunday";
  if (text.size() != kSunday.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSunday[i]) return false;
  }
  return true;
}

// The local midnight of the first day of the month `offset` months after the
// month of `date`.
std::optional<Instant> month_start(const Zone& zone, year_month_day date, int offset) {
  // The month arithmetic carries across years: January 2024 with offset -1 gives December 2023.
  // The day of `date` is dropped before the shift, so the 31st cannot lead to a date the target
  // month lacks.
  year_month shifted = year_month{date.year(), date.month()} + months{offset};
  return day_start(zone, shifted / day{1});
}

// Pads with zeros up to `width` but never cuts: with width 2, 7 becomes "07" and 123 stays "123".
// Meant for values of zero or more, since a minus sign would land after the padding.
void append_number(std::string& out, std::int64_t value, int width) {
  std::array<char, 24> digits{};
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  (void)ec;  // 24 characters hold every 64-bit value
  for (auto n = end - digits.data(); n < width; ++n) out += '0';
  out.append(digits.data(), end);
}

std::string year_month_text(year_month_day date) {
  std::string out;
  append_number(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_number(out, static_cast<unsigned>(date.month()), 2);
  return out;
}

// ISO 8601: weeks start on Monday, and week 1 holds the year's first Thursday.
unsigned iso_week_number(year_month_day date) {
  sys_days day_of{date};
  weekday wd{day_of};
  // The Thursday of a week decides which year the week belongs to. Friday 1 January 2021 goes back
  // 4 days to Monday and on 3 to Thursday 31 December 2020; that is 365 days after 1 January 2020,
  // and 365 / 7 + 1 gives week 53.
  sys_days thursday = day_of - days{(wd.iso_encoding() - 1)} + days{3};
  year week_year = year_month_day{thursday}.year();
  auto since = thursday - sys_days{week_year / January / 1};
  return static_cast<unsigned>(since.count() / 7 + 1);
}

}  // namespace

Error unknown_preset_error(std::string_view preset) {
  return Error::of_kind(ErrorKind::unknown_preset, "unknown period preset: " + std::string(preset));
}

Instant week_start_date(Instant instant, const Zone& zone, std::string_view week_start) {
  year_month_day date = local_date(zone, instant);
  unsigned since_monday = weekday{sys_days{date}}.iso_encoding() - 1;  // Monday 0 .. Sunday 6
  // Counting from Sunday moves every weekday one step further from the start, and the remainder
  // brings Sunday itself back to 0: Wednesday goes back 2 days to Monday or 3 to Sunday, and
  // Sunday goes back 6 or 0.
  unsigned back = is_sunday_text(week_start) ? (since_monday + 1) % 7 : since_monday;
  year_month_day first{sys_days{date} - days{back}};
  return day_start(zone, first).value_or(instant);
}

// Both bounds are UTC midnights, with no zone involved, unlike the other presets.
Period all_report_years() {
  return Period{Instant{sys_days{kFirstReportYear / January / 1}}, Instant{sys_days{kReportYearsEnd / January / 1}}};
}

Result<Period> resolve_period(std::string_view preset, const Zone& zone, Instant now, std::string_view week_start,
                              const std::optional<CustomRange>& custom) {
  // Matching ignores letter case here, whereas period_file_label compares the preset exactly as
  // given.
  std::string name = detail::unicode_lowercase(preset);
  year_month_day today = local_date(zone, now);
  Instant today_start = day_start(zone, today).value_or(now);
  // Days and weeks end at the next local midnight, so a day with a clock change
  // holds its 23 or 25 hours.
  auto start_of = [&](sys_days date, Instant fallback) {
    return day_start(zone, year_month_day{date}).value_or(fallback);
  };

  if (name.empty() || name == "today") return Period{today_start, start_of(sys_days{today} + days{1}, now)};
  if (name == "yesterday") return Period{start_of(sys_days{today} - days{1}, now), today_start};
  if (name == "all") {
    return all_report_years();
  }
  if (name == "this_week" || name == "last_week") {
    Instant week = week_start_date(today_start, zone, week_start);
    // Stepping by calendar days from the local date, not by 168 hours, keeps the neighbouring
    // week's bound on a local midnight when the clocks change in between.
    sys_days week_day{local_date(zone, week)};
    if (name == "this_week") return Period{week, start_of(week_day + days{7}, week)};
    return Period{start_of(week_day - days{7}, week), week};
  }
  if (name == "this_month" || name == "last_month") {
    Instant month = month_start(zone, today, 0).value_or(today_start);
    year_month_day month_date = local_date(zone, month);
    if (name == "this_month") return Period{month, month_start(zone, month_date, 1).value_or(month)};
    // The end is the very instant at which this_month starts, so the two periods meet without a
    // gap.
    return Period{month_start(zone, month_date, -1).value_or(month), month};
  }
  if (name == "this_year" || name == "last_year") {
    auto year_start = [&](year y) { return day_start(zone, y / January / 1).value_or(today_start); };
    year current = today.year();
    if (name == "this_year") return Period{year_start(current), year_start(current + years{1})};
    return Period{year_start(current - years{1}), year_start(current)};
  }
  if (name == "custom") {
    if (!custom)
      return fail(Error::of_kind(ErrorKind::period_needs_dates, "custom preset requires start and end dates"));
    // Only the local dates of the two custom instants count; their time of day is dropped. A day
    // without a start is an error here, where the other presets fall back to a nearby instant.
    auto first = day_start(zone, local_date(zone, custom->first_day));
    if (!first) return fail(Error::of_kind(ErrorKind::bad_period_date, "invalid custom start date"));
    // The last day is included: a range from 1 to 3 March ends at the start of 4 March.
    auto after_last = day_start(zone, year_month_day{sys_days{local_date(zone, custom->last_day)} + days{1}});
    if (!after_last) return fail(Error::of_kind(ErrorKind::bad_period_date, "invalid custom end date"));
    return Period{*first, *after_last};
  }
  return fail(unknown_preset_error(name));
}

std::vector<Segment> split_at_midnight(Instant start, Instant end) {
  if (end <= start) return {};
  // Days are cut at UTC midnight, as no zone is passed in. 23:00 to 01:00 becomes 23:00 to
  // 23:59:59.999 and 00:00 to 01:00.
  sys_days start_day = floor<days>(start);
  if (floor<days>(end) == start_day) return {Segment{start, end}};
  Instant next_day{start_day + days{1}};
  // A start within the day's last millisecond would end its segment before it
  // began; such a segment ends at its start instead.
  Instant day_end = std::max(start, next_day - milliseconds{1});
  return {Segment{start, day_end}, Segment{next_day, end}};
}

std::string format_duration_hms(Duration duration) {
  // Fractions of a second are cut off, not rounded: 59.9 seconds reads "00:00:59".
  return format_duration_hms(static_cast<std::int64_t>(duration_cast<seconds>(duration).count()));
}

std::string format_duration_hms(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  std::string out;
  // Hours are not wrapped into days: 3725 seconds give "01:02:05" and 360000 give "100:00:00".
  append_number(out, seconds / 3600, 2);
  out += ':';
  append_number(out, seconds % 3600 / 60, 2);
  out += ':';
  append_number(out, seconds % 60, 2);
  return out;
}

std::string period_file_label(std::string_view preset, Instant start, Instant end, const Zone& zone,
                              const Clock& clock) {
  year_month_day first = local_date(zone, start);
  auto week = [&] {
    std::string number;
    append_number(number, iso_week_number(first), 1);
    return number;
  };
  // Labelled with the current local date, because the start of this period is the same fixed year
  // every time.
  if (preset == "all") return "all_" + date_text(local_date(zone, clock.now()));
  if (preset == "today") return "today_" + date_text(first);
  if (preset == "yesterday") return "yesterday_" + date_text(first);
  if (preset == "this_week") return "week_W" + week();
  if (preset == "last_week") return "last_week_W" + week();
  if (preset == "this_month") return "this_month_" + year_month_text(first);
  if (preset == "last_month") return "last_month_" + year_month_text(first);
  if (preset == "this_year" || preset == "last_year") {
    std::string out(preset);
    out += '_';
    append_number(out, static_cast<int>(first.year()), 4);
    return out;
  }
  // The period's last instant falls on its last day, however long that day is.
  return date_text(first) + "_" + date_text(local_date(zone, end > start ? end - Duration{1} : start));
}

}  // namespace th::records
