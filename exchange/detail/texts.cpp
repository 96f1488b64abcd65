// Small text helpers the report and export code share.
#include "exchange/detail/texts.hpp"

#include <charconv>

#include "store/references.hpp"

namespace th::exchange::detail {
namespace {

// Keeps just the last two decimal digits, with a leading zero: 7 gives "07". The value must not be
// negative.
void append_two_digits(std::string& out, long value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string local_date_text(const records::Zone& zone, records::Instant instant) {
  return local_date_text(records::utc_to_local(zone, instant));
}

std::string local_time_text(const records::Zone& zone, records::Instant instant) {
  return local_time_text(records::utc_to_local(zone, instant));
}

std::string local_date_text(const records::OffsetInstant& local) { return records::date_text(local.local_date()); }

std::string local_time_text(const records::OffsetInstant& placed) {
  std::string out;
  append_local_time_text(out, placed);
  return out;
}

void append_local_time_text(std::string& out, const records::OffsetInstant& placed) {
  const records::LocalDateTime local = placed.local();
  // Floor rounds toward the past, also before 1970, so the time since local midnight stays between
  // 0 and 86399 seconds; 3725 becomes 01:02:05.
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const long seconds = static_cast<long>(std::chrono::floor<std::chrono::seconds>(local - day).count());
  append_two_digits(out, seconds / 3600);
  out += ':';
  append_two_digits(out, seconds / 60 % 60);
  out += ':';
  append_two_digits(out, seconds % 60);
}

// Cutting at 7 here, and at 4 for the year, relies on a date text with a four-digit year, as in
// "2024-03-09".
std::string month_text(std::chrono::year_month_day date) { return records::date_text(date).substr(0, 7); }

std::string year_text(std::chrono::year_month_day date) { return records::date_text(date).substr(0, 4); }

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // Each round takes one lead byte and then its continuation bytes, so a character is never split:
  // two characters of "aéb" are 3 bytes. A shorter text comes back whole.
  for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) {
    ++end;
    // Continuation bytes belong to the scalar value before them.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::int64_t whole_seconds(records::Instant start, records::Instant end) {
  // The cast drops the fraction: 2.9 seconds count as 2. An end before the start gives 0, so it
  // cannot lower a sum.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string fixed(double value, int decimals) {
  if (value == 0) value = 0;  // no "-0"
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // A value too long for the 64 characters, such as 1e70, makes to_chars report an error, and the
  // answer is an empty text instead of a cut number.
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace th::exchange::detail
