// Small text helpers the report and export code share: local date and time texts, blanks.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/time/time.hpp"

namespace th::exchange::detail {

// Local texts of an instant in a zone, written digit by digit (no locale).
std::string local_date_text(const records::Zone& zone, records::Instant instant);  // %Y-%m-%d
std::string local_time_text(const records::Zone& zone, records::Instant instant);  // %H:%M:%S, fraction dropped

// The same texts of an instant already placed in its zone, so one zone
// look-up serves both.
std::string local_date_text(const records::OffsetInstant& local);
std::string local_time_text(const records::OffsetInstant& local);
void append_local_time_text(std::string& out, const records::OffsetInstant& local);

// "%Y-%m" and "%Y" of a date.
std::string month_text(std::chrono::year_month_day date);
std::string year_text(std::chrono::year_month_day date);

// The first `count` Unicode scalar values of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

// The value with this many decimals, never "-0"; empty if it cannot be written.
std::string fixed(double value, int decimals);

// Whole seconds from start to end, cut toward zero, 0 when negative.
std::int64_t whole_seconds(records::Instant start, records::Instant end);

}  // namespace th::exchange::detail
