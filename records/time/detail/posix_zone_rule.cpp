// Reading and evaluating a POSIX TZ rule text (the footer of a compiled zone file).
#include "records/time/detail/posix_zone_rule.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace th::records::detail {
namespace {

using namespace std::chrono;

// A cursor over the rule text; every reader leaves it untouched on failure.
struct Reader {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  char peek() const { return done() ? '\0' : text[at]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool read_number(Reader& r, int max, int& value) {
  if (!is_digit(r.peek())) return false;
  long long v = 0;
  while (is_digit(r.peek())) {
    v = v * 10 + (r.peek() - '0');
    if (v > max) return false;
    ++r.at;
  }
  value = static_cast<int>(v);
  return true;
}

// An abbreviation: three or more letters, or anything quoted in < >.
bool read_name(Reader& r) {
  if (r.take('<')) {
    std::size_t start = r.at;
    while (!r.done() && r.peek() != '>') {
      char c = r.peek();
      if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-') return false;
      ++r.at;
    }
    return r.at > start && r.take('>');
  }
  std::size_t start = r.at;
  while (is_alpha(r.peek())) ++r.at;
  return r.at - start >= 3;
}

// [+-]hh[:mm[:ss]] in seconds; hours up to max_hours.
bool read_clock(Reader& r, int max_hours, std::int32_t& seconds) {
  int sign = 1;
  if (r.take('-')) {
    sign = -1;
  } else {
    r.take('+');
  }
  int h = 0, m = 0, s = 0;
  if (!read_number(r, max_hours, h)) return false;
  if (r.take(':')) {
    if (!read_number(r, 59, m)) return false;
    if (r.take(':') && !read_number(r, 59, s)) return false;
  }
  seconds = sign * (h * 3600 + m * 60 + s);
  return true;
}

bool read_day_rule(Reader& r, PosixZoneRule::DayRule& rule) {
  using Kind = PosixZoneRule::DayRule::Kind;
  if (r.take('J')) {
    rule.kind = Kind::julian_skipping_leap_day;
    if (!read_number(r, 365, rule.day) || rule.day < 1) return false;
  } else if (r.take('M')) {
    rule.kind = Kind::month_week_weekday;
    if (!read_number(r, 12, rule.month) || rule.month < 1) return false;
    if (!r.take('.') || !read_number(r, 5, rule.week) || rule.week < 1) return false;
    if (!r.take('.') || !read_number(r, 6, rule.weekday)) return false;
  } else {
    rule.kind = Kind::zero_based_day;
    if (!read_number(r, 365, rule.day)) return false;
  }
  rule.time = 7200;
  // The zone files' extension allows -167..167 hours here.
  if (r.take('/') && !read_clock(r, 167, rule.time)) return false;
  return true;
}

// Local seconds since 1970 at which the rule changes the clocks in year y.
std::int64_t local_change(const PosixZoneRule::DayRule& rule, int y) {
  using Kind = PosixZoneRule::DayRule::Kind;
  year yy{y};
  sys_days day;
  switch (rule.kind) {
    case Kind::julian_skipping_leap_day:
      day = sys_days{yy / January / 0} + days{rule.day + ((yy.is_leap() && rule.day > 59) ? 1 : 0)};
      break;
    case Kind::zero_based_day: day = sys_days{yy / January / 1} + days{rule.day}; break;
    case Kind::month_week_weekday: {
      month mm{static_cast<unsigned>(rule.month)};
      weekday wd{static_cast<unsigned>(rule.weekday)};
      day = rule.week == 5 ? sys_days{yy / mm / wd[last]} : sys_days{yy / mm / wd[static_cast<unsigned>(rule.week)]};
      break;
    }
  }
  return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86'400 + rule.time;
}

}  // namespace

std::optional<PosixZoneRule> PosixZoneRule::parse(std::string_view text) {
  constexpr std::int32_t kLimit = 86'399;
  Reader r{text};
  PosixZoneRule rule;
  std::int32_t west = 0;
  if (!read_name(r) || !read_clock(r, 24, west)) return std::nullopt;
  rule.standard_offset_ = -west;
  if (rule.standard_offset_ < -kLimit || rule.standard_offset_ > kLimit) return std::nullopt;
  if (r.done()) return rule;

  if (!read_name(r)) return std::nullopt;
  rule.has_daylight_ = true;
  rule.daylight_offset_ = rule.standard_offset_ + 3600;
  if (!r.done() && r.peek() != ',') {
    if (!read_clock(r, 24, west)) return std::nullopt;
    rule.daylight_offset_ = -west;
  }
  if (rule.daylight_offset_ < -kLimit || rule.daylight_offset_ > kLimit) return std::nullopt;
  if (r.done()) {
    // POSIX leaves the dates open; the common choice is the United States' rule.
    rule.start_ = DayRule{DayRule::Kind::month_week_weekday, 0, 3, 2, 0, 7200};
    rule.end_ = DayRule{DayRule::Kind::month_week_weekday, 0, 11, 1, 0, 7200};
    return rule;
  }
  if (!r.take(',') || !read_day_rule(r, rule.start_)) return std::nullopt;
  if (!r.take(',') || !read_day_rule(r, rule.end_)) return std::nullopt;
  if (!r.done()) return std::nullopt;
  return rule;
}

std::int32_t PosixZoneRule::offset_at(std::int64_t utc_seconds) const {
  if (!has_daylight_) return standard_offset_;
  // The changes of the neighbouring years too, so a change near New Year (or
  // a southern summer spanning it) is seen from either side.
  struct Change {
    std::int64_t at;
    bool to_daylight;
  };
  int y = static_cast<int>(year_month_day{floor<days>(sys_seconds{seconds{utc_seconds}})}.year());
  std::array<Change, 6> changes{};
  std::size_t n = 0;
  for (int each = y - 1; each <= y + 1; ++each) {
    changes[n++] = {local_change(start_, each) - standard_offset_, true};
    changes[n++] = {local_change(end_, each) - daylight_offset_, false};
  }
  // At equal instants the change into daylight saving comes last: a rule
  // whose end meets the next start means daylight saving all year.
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.at != b.at ? a.at < b.at : (!a.to_daylight && b.to_daylight);
  });
  const Change* in_force = nullptr;
  for (const Change& change : changes) {
    if (change.at <= utc_seconds) in_force = &change;
  }
  bool daylight = in_force ? in_force->to_daylight : !changes.front().to_daylight;
  return daylight ? daylight_offset_ : standard_offset_;
}

}  // namespace th::records::detail
