// The system clock in the store's stamp form.
#include "store/detail/clock.hpp"

#include <chrono>
#include <ctime>

namespace th::store::detail {

namespace {
// Builds the current UTC time as text with a fixed "+00:00" ending, field by field without any
// locale. Each number is filled in from its last digit over a row of zeros, so 7 at width 4 gives
// "0007", and digits beyond the width are dropped from the left.
void append_digits(std::string& out, long long value, int width) {
  std::string digits(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0 && value > 0; --i, value /= 10) digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  out += digits;
}
}  // namespace

std::string system_timestamp() {
  using namespace std::chrono;
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{now - day};
  std::string out;
  append_digits(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_digits(out, time.hours().count(), 2);
  out += ':';
  append_digits(out, time.minutes().count(), 2);
  out += ':';
  append_digits(out, time.seconds().count(), 2);
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120,000,000 ns
  // gives ".120", 1,500,000 gives ".001500", 120,500 gives ".000120500", and 0 gives no point at
  // all.
  const long long nanos = time.subseconds().count();
  if (nanos % 1'000'000'000 == 0) {
  } else if (nanos % 1'000'000 == 0) {
    out += '.';
    append_digits(out, nanos / 1'000'000, 3);
  } else if (nanos % 1'000 == 0) {
    out += '.';
    append_digits(out, nanos / 1'000, 6);
  } else {
    out += '.';
    append_digits(out, nanos, 9);
  }
  out += "+00:00";
  return out;
}

}  // namespace th::store::detail
