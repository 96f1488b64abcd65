// Time zones, UTC instants, the program's RFC 3339 stamp and its parser, and the clock.
//
// Every instant is kept in UTC to the nanosecond. A user's zone is known only
// as a text and parsed again each time with parse_timezone; a Zone is a small
// value that is copied, never stored.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"

namespace th::records {

using Duration = std::chrono::nanoseconds;
// A UTC instant. Its range (years 1678 to 2261) is far wider than any time
// the program deals with; texts outside it do not parse.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
// A wall-clock date and time with no zone attached.
using LocalDateTime = std::chrono::local_time<std::chrono::nanoseconds>;

namespace detail {
class NamedZoneRules;  // one zone of the time-zone database (detail/zone_database.hpp)
}

// Fixed offsets lie within a day either way.
inline constexpr std::int32_t kMaxOffsetSeconds = 86'399;

// A named zone of the IANA database or a fixed offset east of UTC.
class Zone {
 public:
  enum class Kind { named, fixed_offset };

  // The default zone: the named zone "UTC".
  Zone();
  // The zone of a database name (exact, case-sensitive); none for an unknown name.
  static std::optional<Zone> named(std::string_view name);
  // None outside -86,399..+86,399 seconds.
  static std::optional<Zone> fixed_offset(std::int32_t seconds_east);

  Kind kind() const { return kind_; }
  bool is_named() const { return kind_ == Kind::named; }
  // The database name of a named zone; empty for a fixed offset.
  std::string_view name() const;
  // The offset of a fixed-offset zone; 0 for a named zone.
  std::int32_t fixed_offset_seconds() const { return offset_; }

  // The zone's total offset (standard plus daylight saving) at an instant.
  std::int32_t offset_at(Instant instant) const;

  friend bool operator==(const Zone& a, const Zone& b);

 private:
  Zone(Kind kind, const detail::NamedZoneRules* rules, std::int32_t offset);

  Kind kind_ = Kind::named;
  const detail::NamedZoneRules* rules_ = nullptr;  // null only for a named "UTC" the database lacks
  std::int32_t offset_ = 0;
};

// Never fails: a text that names no zone and is no readable offset gives the
// default zone, so a misspelt zone reads as UTC.
Zone parse_timezone(std::string_view text);

// An instant together with the offset its zone has at that instant.
struct OffsetInstant {
  Instant instant;
  std::int32_t offset_seconds = 0;

  LocalDateTime local() const {
    return LocalDateTime{instant.time_since_epoch() + std::chrono::seconds{offset_seconds}};
  }
  std::chrono::year_month_day local_date() const {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(local())};
  }
};

// The instant at which the zone's clocks show the local time; none when the
// time falls into a gap or an overlap (neither instant of an overlap is chosen).
std::optional<Instant> local_to_utc(const Zone& zone, LocalDateTime local);
// Every instant at which the zone's clocks show a local time, earlier first:
// one, two where the clocks went back, none in a gap (or outside the instant range).
struct LocalReadings {
  std::size_t count = 0;
  std::array<Instant, 2> instants{};
};
LocalReadings local_readings(const Zone& zone, LocalDateTime local);
// The instant a local time stands for where one is needed whatever the
// zone did: a time shown twice takes the earlier instant, a time in a gap is
// moved forward by the gap's length (02:30 in a one-hour spring gap reads as
// 03:30 after it). None only outside the instant range.
std::optional<Instant> local_to_utc_compatible(const Zone& zone, LocalDateTime local);
OffsetInstant utc_to_local(const Zone& zone, Instant instant);
// The local calendar date of an instant in the zone.
std::chrono::year_month_day local_date(const Zone& zone, Instant instant);
// The instant a date's day begins: its local midnight, the earlier one when
// midnight shows twice, the first instant after it when a clock change skips
// it. None only for an invalid date or one outside the instant range.
std::optional<Instant> day_start(const Zone& zone, std::chrono::year_month_day date);

// The text of a date as YYYY-MM-DD.
std::string date_text(std::chrono::year_month_day date);
// The reading of a date argument: 1 to 6 year digits, 1 or 2 month and day
// digits, "-" between them, nothing else, and a real date.
std::optional<std::chrono::year_month_day> parse_plain_date(std::string_view text);

// How the program's stamp writes the zero offset: "+00:00" everywhere except
// the report rows, which carry the letter Z.
enum class UtcSuffix { numeric_zero, letter_z };

// The program's RFC 3339 UTC stamp: 2025-03-09T14:05:00+00:00, with a fraction
// of 3, 6 or 9 digits only when the nanoseconds are not 0.
std::string timestamp_text(Instant instant, UtcSuffix suffix = UtcSuffix::numeric_zero);

// Reads an RFC 3339 date-time: "T", "t" or a space between date and time, an
// optional fraction (digits past the ninth are dropped), then "Z", "z" or a
// numeric offset. The result compares to the nanosecond.
// Years outside 1678..2261 are read but fail here: an Instant cannot hold them.
Result<Instant> parse_rfc3339(std::string_view text);

// A stamp read as parse_rfc3339 reads it, for years 0001..9999: whole seconds
// since 1970 and the nanoseconds within. Orders stamps an Instant cannot hold.
struct StampKey {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend auto operator<=>(const StampKey&, const StampKey&) = default;
};
Result<StampKey> parse_rfc3339_key(std::string_view text);
// The program's stamp for a reading past an Instant's years, in the same form as timestamp_text.
std::string timestamp_text(StampKey key, UtcSuffix suffix = UtcSuffix::numeric_zero);

// What is wrong with an entry's start and end, the first fault found: each is
// an instant parse_rfc3339_key reads (the end may be absent), and the end is
// not before the start. Every write of an entry's times holds them to this;
// what a writer does with a backwards end is its own rule (a pulled one is
// the server's to keep).
enum class EntryTimesFault { none, start_not_instant, end_not_instant, ends_before_start };
EntryTimesFault entry_times_fault(std::string_view start, std::optional<std::string_view> end);

// Where the current time comes from; tests pass a FixedClock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The system's clock.
const Clock& real_clock();

// A clock that shows what it is set to; safe to set from another thread.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Instant at) : nanoseconds_(at.time_since_epoch().count()) {}
  Instant now() const override { return Instant{Duration{nanoseconds_.load()}}; }
  void set(Instant at) { nanoseconds_.store(at.time_since_epoch().count()); }
  void advance(Duration by) { nanoseconds_.fetch_add(by.count()); }

 private:
  std::atomic<std::int64_t> nanoseconds_;
};

// The stamp of the clock's current time; the first form reads the real clock.
std::string current_timestamp();
std::string current_timestamp(const Clock& clock);

}  // namespace th::records
