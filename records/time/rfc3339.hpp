// The one RFC 3339 reader and writer of both programs; each program keeps its own range of years on top.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/time/time.hpp"

namespace th::records {

// A date-time as the text has it: the year as written and the instant it
// names, whole seconds since 1970 with the nanoseconds within.
struct Rfc3339Reading {
  int year = 0;
  StampKey key;
};

// Reads YYYY-MM-DD, "T", "t" or a blank, HH:MM:SS, an optional fraction
// (digits past the ninth are dropped), then "Z", "z" or +HH:MM / -HH:MM with
// hours to 23. Second 60 is a leap second and reads as the next second's
// start. Every year 0000..9999 is read; which of them a caller takes is its
// own rule. The error names what is wrong with the text.
Result<Rfc3339Reading> read_rfc3339(std::string_view text);

// The instant of whole seconds and nanoseconds when 64-bit nanoseconds hold
// it with a second to spare (roughly 1677-09-21 to 2262-04-11); none past that.
std::optional<Instant> instant_of(StampKey key);

// The stamp of whole seconds since 1970 and the nanoseconds within, in UTC:
// 2025-03-09T14:05:00+00:00 (or ...Z), a fraction of 3, 6 or 9 digits only
// when the nanoseconds are not 0. Years take at least four digits; no text
// reads as a year before 0000, so none comes here.
std::string rfc3339_text(StampKey key, UtcSuffix suffix);

}  // namespace th::records
