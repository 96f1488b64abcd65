// The server's time texts, written and read without the C library's locale.
#include "server/detail/time_text.hpp"

#include <cstdint>
#include <limits>

namespace th::server::detail {
namespace {

// Writes `value` with at least `width` digits at `out`; a negative value as 0.
char* put_padded(char* out, std::int64_t value, int width) {
  char digits[24];
  int count = 0;
  std::uint64_t v = value < 0 ? 0 : static_cast<std::uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = count; i < width; ++i) *out++ = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

bool read_digits(std::string_view text, std::size_t& pos, int count, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i, ++pos) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    value = value * 10 + (text[pos] - '0');
  }
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_rfc3339(Instant instant) {
  // Plain integer arithmetic: the calendar types of <chrono> cost several
  // times as much, and every pushed row is stamped with one of these.
  constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
  const std::int64_t count = instant.time_since_epoch().count();
  std::int64_t days = count / kNanosPerDay;
  std::int64_t in_day = count % kNanosPerDay;
  if (in_day < 0) {
    in_day += kNanosPerDay;
    --days;
  }
  // The civil date of a day count (days since 1970-01-01), in eras of 400 years.
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t day_of_month = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t seconds_in_day = in_day / 1'000'000'000;
  const std::int64_t nanos = in_day % 1'000'000'000;
  char text[64];
  char* out = put_padded(text, year, 4);
  *out++ = '-';
  out = put_padded(out, month, 2);
  *out++ = '-';
  out = put_padded(out, day_of_month, 2);
  *out++ = 'T';
  out = put_padded(out, seconds_in_day / 3600, 2);
  *out++ = ':';
  out = put_padded(out, seconds_in_day / 60 % 60, 2);
  *out++ = ':';
  out = put_padded(out, seconds_in_day % 60, 2);
  if (nanos != 0) {
    *out++ = '.';
    if (nanos % 1000000 == 0) {
      out = put_padded(out, nanos / 1000000, 3);
    } else if (nanos % 1000 == 0) {
      out = put_padded(out, nanos / 1000, 6);
    } else {
      out = put_padded(out, nanos, 9);
    }
  }
  for (char c : {'+', '0', '0', ':', '0', '0'}) *out++ = c;
  return std::string(text, static_cast<std::size_t>(out - text));
}

namespace {

struct ParsedTime {
  std::chrono::sys_seconds seconds;
  std::int64_t nanos = 0;
};

std::optional<ParsedTime> parse_parts(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, d)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !read_digits(text, pos, 2, s)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  if (pos >= text.size()) return std::nullopt;
  int offset_minutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // A leap second (60) is accepted and read as the next second's start.
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  sys_seconds whole = sys_days{date} + hours{h} + minutes{mi} + seconds{s} - minutes{offset_minutes};
  return ParsedTime{whole, nanos};
}

}  // namespace

std::optional<ReadStamp> read_rfc3339(std::string_view text) {
  using namespace std::chrono;
  auto parts = parse_parts(text);
  if (!parts) return std::nullopt;
  ReadStamp read{parts->seconds, std::nullopt};
  // Nanoseconds in 64 bits reach from 1677 to 2262; a year outside that has
  // no instant here (and would overflow).
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  std::int64_t count = parts->seconds.time_since_epoch().count();
  if (count <= kLimit && count >= -kLimit) read.instant = Instant{nanoseconds{count * 1'000'000'000 + parts->nanos}};
  return read;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  auto read = read_rfc3339(text);
  if (!read) return std::nullopt;
  return read->instant;
}

}  // namespace th::server::detail
