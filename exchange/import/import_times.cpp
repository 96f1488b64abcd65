// Date, time and duration cells of an import: the forms a spreadsheet writes, the zone's gaps and repeated hours.
#include "exchange/import/detail/import_times.hpp"

#include <optional>

#include "exchange/import/import.hpp"
#include "records/text/ascii.hpp"
#include "records/time/periods.hpp"

namespace th::exchange {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool take(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

// Exactly `width` digits.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t width) {
  const std::size_t start = pos;
  const auto value = records::read_ascii_digits(text, pos, width);
  if (!value || pos - start != width) return std::nullopt;
  return value;
}

// "%Y-%m-%d" or day.month.year, one or two digits for the day and the month either way, from `pos` on.
std::optional<std::chrono::year_month_day> read_date(std::string_view text, std::size_t& pos) {
  using namespace std::chrono;
  int y = 0, m = 0, d = 0;
  const std::size_t start = pos;
  if (auto first = records::read_ascii_digits(text, pos, 4); first && pos - start == 4) {
    y = *first;
    if (!take(text, pos, '-')) return std::nullopt;
    // One or two digits, as "%m" and "%d" read them: 2024-3-5.
    auto month_value = records::read_ascii_digits(text, pos, 2);
    if (!month_value || !take(text, pos, '-')) return std::nullopt;
    auto day_value = records::read_ascii_digits(text, pos, 2);
    if (!day_value) return std::nullopt;
    m = *month_value;
    d = *day_value;
  } else {
    pos = start;
    auto day_value = records::read_ascii_digits(text, pos, 2);
    if (!day_value || !take(text, pos, '.')) return std::nullopt;
    auto month_value = records::read_ascii_digits(text, pos, 2);
    if (!month_value || !take(text, pos, '.')) return std::nullopt;
    auto year_value = digits(text, pos, 4);
    if (!year_value) return std::nullopt;
    y = *year_value;
    m = *month_value;
    d = *day_value;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// H:MM or H:MM:SS from `pos` on, hours of one or two digits. Minutes and
// seconds take two digits, so a line cut inside its time ("09:0") does not read.
std::optional<std::chrono::seconds> read_time_of_day(std::string_view text, std::size_t& pos) {
  auto hour_value = records::read_ascii_digits(text, pos, 2);
  if (!hour_value || !take(text, pos, ':')) return std::nullopt;
  auto minute_value = digits(text, pos, 2);
  if (!minute_value) return std::nullopt;
  int second_value = 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    auto seconds_value = digits(text, pos, 2);
    if (!seconds_value) return std::nullopt;
    second_value = *seconds_value;
  }
  if (*hour_value > 23 || *minute_value > 59 || second_value > 59) return std::nullopt;
  return std::chrono::hours(*hour_value) + std::chrono::minutes(*minute_value) + std::chrono::seconds(second_value);
}

// "Z", or +HH:MM / -HH:MM / +HHMM, from `pos` to the end: seconds east of UTC.
std::optional<std::chrono::seconds> read_offset(std::string_view text, std::size_t& pos) {
  if (take(text, pos, 'Z') || take(text, pos, 'z')) return std::chrono::seconds(0);
  int sign = 1;
  if (take(text, pos, '-')) {
    sign = -1;
  } else if (!take(text, pos, '+')) {
    return std::nullopt;
  }
  auto hour_value = digits(text, pos, 2);
  if (!hour_value) return std::nullopt;
  take(text, pos, ':');
  auto minute_value = digits(text, pos, 2);
  if (!minute_value || *hour_value > 23 || *minute_value > 59) return std::nullopt;
  return std::chrono::seconds(sign * (*hour_value * 3600 + *minute_value * 60));
}

}  // namespace

namespace detail {


// Rows outside the "all" period would be imported into invisibility: no
// report, list or export shows them.
Readings within_report_years(Readings readings) {
  const records::Period years = records::all_report_years();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < readings.count; ++i) {
    // An end may fall on the span's end; a start there is refused by the row.
    if (readings.at[i] >= years.start && readings.at[i] <= years.end) readings.at[kept++] = readings.at[i];
  }
  if (kept < readings.count) {
    // A gap or a repeated hour at the span's very edge keeps the reading inside it.
    readings.gap = false;
    readings.outside_years = kept == 0;
    readings.count = kept;
  }
  return readings;
}

Readings read_instants(const records::Zone& zone, std::string_view date, std::string_view time) {
  Readings readings;
  if (date.empty()) return readings;
  std::size_t pos = 0;
  const auto day = read_date(date, pos);
  if (!day) return readings;
  std::chrono::seconds time_of_day{0};
  std::optional<std::chrono::seconds> offset;
  if (pos < date.size()) {
    // The ISO form: the time follows a "T" in the date cell, the time cell stays empty.
    if (!time.empty() || !take(date, pos, 'T')) return readings;
    const auto read = read_time_of_day(date, pos);
    if (!read) return readings;
    time_of_day = *read;
    if (pos < date.size()) {
      offset = read_offset(date, pos);
      if (!offset || pos != date.size()) return readings;
    }
  } else if (!time.empty()) {
    std::size_t time_pos = 0;
    const auto read = read_time_of_day(time, time_pos);
    if (!read || time_pos != time.size()) return readings;
    time_of_day = *read;
  }
  // Checked before any arithmetic: years far off overflow an instant's nanoseconds.
  // A day either side of the span leaves room for the zone's offset.
  if (day->year() < records::kFirstReportYear - std::chrono::years(1) || day->year() > records::kReportYearsEnd) {
    readings.outside_years = true;
    return readings;
  }
  const records::LocalDateTime local{std::chrono::local_days(*day).time_since_epoch() + time_of_day};
  if (!offset) readings.local = local;
  if (offset) {
    readings.at[readings.count++] = records::Instant{local.time_since_epoch()} - *offset;
    return within_report_years(readings);
  }
  const records::LocalReadings found = records::local_readings(zone, local);
  if (found.count > 0) {
    readings.count = found.count;
    readings.at = found.instants;
  } else if (const auto past_gap = records::local_to_utc_compatible(zone, local)) {
    readings.count = 2;
    readings.gap = true;
    readings.at = {records::Instant{local.time_since_epoch()} - std::chrono::seconds(zone.offset_at(*past_gap)),
                   *past_gap};
  }
  return within_report_years(readings);
}

}  // namespace detail

std::optional<records::Instant> parse_import_datetime(const records::Zone& zone, std::string_view date,
                                                      std::string_view time) {
  const detail::Readings readings = detail::read_instants(zone, date, time);
  if (readings.count == 0) return std::nullopt;
  return readings.usual();
}

namespace {

// H:MM:SS with hours of up to seven digits and a leading - for a negative one.
std::optional<std::chrono::seconds> read_hours_minutes_seconds(std::string_view text) {
  // Hours of this many digits reach past a century: enough for any entry.
  constexpr std::size_t kMaxHourDigits = 7;
  std::size_t pos = 0;
  const bool negative = take(text, pos, '-');
  const std::size_t start = pos;
  std::int64_t hour_value = 0;
  while (pos < text.size() && pos - start < kMaxHourDigits && is_digit(text[pos])) {
    hour_value = hour_value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start || !take(text, pos, ':')) return std::nullopt;
  const auto minute_value = digits(text, pos, 2);
  if (!minute_value || !take(text, pos, ':')) return std::nullopt;
  const auto second_value = digits(text, pos, 2);
  if (!second_value || pos != text.size() || *minute_value > 59 || *second_value > 59) return std::nullopt;
  const std::chrono::seconds total{hour_value * 3600 + *minute_value * 60 + *second_value};
  return negative ? -total : total;
}

// The short form of a length under an hour: "47:06 min", the space optional, "min" in any case.
std::optional<std::chrono::seconds> read_minutes_seconds(std::string_view text) {
  std::size_t pos = 0;
  const auto minute_value = records::read_ascii_digits(text, pos, 2);
  if (!minute_value || !take(text, pos, ':')) return std::nullopt;
  const auto second_value = digits(text, pos, 2);
  if (!second_value || *minute_value > 59 || *second_value > 59) return std::nullopt;
  if (records::ascii_lower(records::trim_ascii(text.substr(pos))) != "min") return std::nullopt;
  return std::chrono::minutes(*minute_value) + std::chrono::seconds(*second_value);
}

// Decimal hours with a point or a comma: "1.5", "0,75". A bare whole number
// is no such reading: it could as well be minutes.
std::optional<ImportDuration> read_decimal_hours(std::string_view text) {
  constexpr std::size_t kMaxWholeDigits = 7;
  constexpr std::size_t kMaxFractionDigits = 6;
  std::size_t pos = 0;
  const std::size_t start = pos;
  std::int64_t whole = 0;
  while (pos < text.size() && pos - start < kMaxWholeDigits && is_digit(text[pos])) {
    whole = whole * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start || !(take(text, pos, '.') || take(text, pos, ','))) return std::nullopt;
  const std::size_t fraction_start = pos;
  std::int64_t fraction = 0, unit = 1;
  while (pos < text.size() && pos - fraction_start < kMaxFractionDigits && is_digit(text[pos])) {
    fraction = fraction * 10 + (text[pos] - '0');
    unit *= 10;
    ++pos;
  }
  if (pos == fraction_start || pos != text.size()) return std::nullopt;
  // To the nearest second; the file's rounding leaves up to half its last digit open.
  const std::int64_t fraction_seconds = (fraction * 3600 * 2 + unit) / (unit * 2);
  const std::int64_t slack = (3600 + unit * 2 - 1) / (unit * 2);
  return ImportDuration{std::chrono::seconds(whole * 3600 + fraction_seconds), std::chrono::seconds(slack)};
}

}  // namespace

std::optional<ImportDuration> parse_import_duration(std::string_view text) {
  if (auto exact = read_hours_minutes_seconds(text)) return ImportDuration{*exact, std::chrono::seconds(0)};
  if (auto exact = read_minutes_seconds(text)) return ImportDuration{*exact, std::chrono::seconds(0)};
  return read_decimal_hours(text);
}

}  // namespace th::exchange
