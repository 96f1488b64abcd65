// The server's time texts, written and read without the C library's locale.
#include "server/detail/time_text.hpp"

#include <cstdint>
#include <limits>

namespace th::server::detail {
namespace {

void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  int count = 0;
  std::uint64_t v = value < 0 ? 0 : static_cast<std::uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = count; i < width; ++i) out += '0';
  while (count > 0) out += digits[--count];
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
  using namespace std::chrono;
  auto day = floor<days>(instant);
  year_month_day date{day};
  auto in_day = instant - day;
  auto time = hh_mm_ss<nanoseconds>(in_day);
  std::string out;
  append_padded(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_padded(out, time.hours().count(), 2);
  out += ':';
  append_padded(out, time.minutes().count(), 2);
  out += ':';
  append_padded(out, time.seconds().count(), 2);
  std::int64_t nanos = time.subseconds().count();
  if (nanos != 0) {
    out += '.';
    if (nanos % 1000000 == 0) {
      append_padded(out, nanos / 1000000, 3);
    } else if (nanos % 1000 == 0) {
      append_padded(out, nanos / 1000, 6);
    } else {
      append_padded(out, nanos, 9);
    }
  }
  out += "+00:00";
  return out;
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

std::optional<std::chrono::sys_seconds> parse_rfc3339_seconds(std::string_view text) {
  auto parts = parse_parts(text);
  if (!parts) return std::nullopt;
  return parts->seconds;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  auto parts = parse_parts(text);
  if (!parts) return std::nullopt;
  // Nanoseconds in 64 bits reach from 1677 to 2262; a year outside that has
  // no instant here (and would overflow).
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  std::int64_t count = parts->seconds.time_since_epoch().count();
  if (count > kLimit || count < -kLimit) return std::nullopt;
  return Instant{nanoseconds{count * 1'000'000'000 + parts->nanos}};
}

}  // namespace th::server::detail
