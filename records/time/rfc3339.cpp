// The RFC 3339 reader and writer, in plain integer arithmetic: the calendar
// types of <chrono> cost several times as much, and the server stamps every
// pushed row with one of these.
#include "records/time/rfc3339.hpp"

#include <chrono>
#include <limits>

namespace th::records {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Writes `value` with at least `width` digits at `out`; a negative value as 0.
char* put_padded(char* out, std::int64_t value, int width) {
  // The digits come out lowest first, so they are gathered here and copied backwards. Twenty-four
  // characters are ample, as a 64-bit value has at most 19 digits.
  char digits[24];
  int count = 0;
  std::uint64_t v = value < 0 ? 0 : static_cast<std::uint64_t>(value);
  // Runs at least once, so 0 still yields the digit "0".
  do {
    digits[count++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = count; i < width; ++i) *out++ = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

Error rfc3339_error(std::string_view reason) {
  return Error::message("invalid RFC 3339 date-time: " + std::string(reason));
}

// A reading position in the text. `at` never passes the end, which keeps the unsigned subtraction
// in digits() from wrapping.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  bool digits(int count, int& value) {
    if (text.size() - at < static_cast<std::size_t>(count)) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text[at + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    // The position moves only once all digits are read; after a failure `value` may hold a partial
    // number.
    at += static_cast<std::size_t>(count);
    return true;
  }
  // A plain loop: string_view::find calls memchr, which was a third of the
  // stamp reading in a CSV export (2 % of the export).
  bool take(std::string_view any_of) {
    if (at >= text.size()) return false;
    for (const char c : any_of) {
      if (text[at] == c) {
        ++at;
        return true;
      }
    }
    return false;
  }
};

}  // namespace

Result<Rfc3339Reading> read_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Cursor c{text};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Each step starts where the one before it stopped, and && ends the chain at the first mismatch.
  bool shape = c.digits(4, y) && c.take("-") && c.digits(2, mo) && c.take("-") && c.digits(2, d) && c.take("Tt ") &&
               c.digits(2, h) && c.take(":") && c.digits(2, mi) && c.take(":") && c.digits(2, s);
  if (!shape) return fail(rfc3339_error("expected YYYY-MM-DDTHH:MM:SS"));

  std::int64_t nanos = 0;
  if (c.take(".")) {
    int count = 0;
    while (c.at < text.size() && text[c.at] >= '0' && text[c.at] <= '9') {
      // Digits past nanoseconds are dropped.
      if (count < 9) nanos = nanos * 10 + (text[c.at] - '0');
      // Counts dropped digits too, so the padding below runs only for short fractions: ".5" gives
      // 5 with a count of 1, and eight multiplications make it 500,000,000.
      ++count;
      ++c.at;
    }
    if (count == 0) return fail(rfc3339_error("expected digits after the decimal point"));
    for (; count < 9; ++count) nanos *= 10;
  }

  int offset = 0;
  if (!c.take("Zz")) {
    // The sign must be looked at before take() steps over it, since take() does not tell which
    // character matched.
    bool west = c.at < text.size() && text[c.at] == '-';
    int oh = 0, om = 0;
    if (!c.take("+-") || !c.digits(2, oh) || !c.take(":") || !c.digits(2, om)) {
      return fail(rfc3339_error("expected Z or an offset +HH:MM"));
    }
    if (oh > 23 || om > 59) return fail(rfc3339_error("offset out of range"));
    offset = (west ? -1 : 1) * (oh * 3600 + om * 60);
  }
  if (c.at != text.size()) return fail(rfc3339_error("unexpected text after the offset"));

  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Has to come before the conversion to sys_days, which gives a meaningful day count only for a
  // real date such as not 30 February.
  if (!date.ok()) return fail(rfc3339_error("no such date"));
  if (h > 23 || mi > 59 || s > 60) return fail(rfc3339_error("no such time of day"));
  // sys_days counts days in an int, so every year 0000..9999 fits in seconds.
  const std::int64_t day_seconds = std::int64_t{sys_days{date}.time_since_epoch().count()} * kSecondsPerDay;
  // May fall outside the day, which the sum below absorbs: 02:00:00+03:00 gives -3600, or 23:00
  // UTC on the day before.
  const std::int64_t in_day = std::int64_t{h} * 3600 + mi * 60 + s - offset;
  return Rfc3339Reading{y, StampKey{day_seconds + in_day, static_cast<std::int32_t>(nanos)}};
}

std::optional<Instant> instant_of(StampKey key) {
  // The limit is 9,223,372,035 seconds; the spare second leaves room to add the nanoseconds
  // without overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  if (key.seconds > kLimit || key.seconds < -kLimit) return std::nullopt;
  return Instant{Duration{key.seconds * kNanosPerSecond + key.nanos}};
}

std::string rfc3339_text(StampKey key, UtcSuffix suffix) {
  std::int64_t days = key.seconds / kSecondsPerDay;
  std::int64_t seconds_in_day = key.seconds % kSecondsPerDay;
  // Division cuts toward zero, so times before 1970 need a step down: second -1 gives day 0 and
  // remainder -1, which become day -1 and 86,399, or 23:59:59.
  if (seconds_in_day < 0) {
    seconds_in_day += kSecondsPerDay;
    --days;
  }
  // The civil date of a day count (days since 1970-01-01), in eras of 400 years.
  const std::int64_t shifted = days + 719468;
  // Rounds down for negative counts as well, so day_of_era stays within 0..146,096. Years here
  // begin on 1 March, which puts the leap day last.
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;
  // The corrections take out the leap days before dividing by 365; without them the last days of a
  // year could count as the next year.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March: day_of_year 306 gives index 10, which becomes January, and day 306 -
  // 306 + 1 = 1.
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t day_of_month = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t nanos = key.nanos;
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
    // Picks the shortest of the three widths that loses nothing: 500,000,000 is written .500, and
    // 1,500,000 is written .001500.
    if (nanos % 1'000'000 == 0) {
      out = put_padded(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      out = put_padded(out, nanos / 1'000, 6);
    } else {
      out = put_padded(out, nanos, 9);
    }
  }
  if (suffix == UtcSuffix::letter_z) {
    *out++ = 'Z';
  } else {
    for (char c : {'+', '0', '0', ':', '0', '0'}) *out++ = c;
  }
  return std::string(text, static_cast<std::size_t>(out - text));
}

}  // namespace th::records
