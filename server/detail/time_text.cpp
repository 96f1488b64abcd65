// The server's time texts: the shared RFC 3339 reader and writer, with the
// server's reach of years (every four-digit year for ordering, an instant
// wherever 64-bit nanoseconds hold one).
#include "server/detail/time_text.hpp"

#include "records/time/rfc3339.hpp"

namespace th::server::detail {

std::string format_rfc3339(records::Instant instant) { return records::timestamp_text(instant); }

std::optional<ReadStamp> read_rfc3339(std::string_view text) {
  auto reading = records::read_rfc3339(text);
  if (!reading) return std::nullopt;
  return ReadStamp{std::chrono::sys_seconds{std::chrono::seconds{reading->key.seconds}},
                   records::instant_of(reading->key)};
}

std::optional<records::Instant> parse_rfc3339(std::string_view text) {
  auto read = read_rfc3339(text);
  if (!read) return std::nullopt;
  return read->instant;
}

}  // namespace th::server::detail
