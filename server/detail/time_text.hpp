// The server's time texts: RFC 3339 in UTC with +00:00, and their reading.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "records/time/time.hpp"

namespace th::server::detail {

// "2024-05-01T10:00:00+00:00", with 3, 6 or 9 fraction digits only when the
// sub-second part is not zero.
std::string format_rfc3339(records::Instant instant);

// Any offset; T, t or a blank between date and time; the fraction optional.
// None also for an instant outside what records::Instant holds (years before 1678 or
// after 2261).
std::optional<records::Instant> parse_rfc3339(std::string_view text);
// The same reading in one pass: the whole seconds (any fraction dropped) of
// every readable text, for every year, and its instant when records::Instant holds it.
struct ReadStamp {
  std::chrono::sys_seconds seconds;
  std::optional<records::Instant> instant;
};
std::optional<ReadStamp> read_rfc3339(std::string_view text);

}  // namespace th::server::detail
