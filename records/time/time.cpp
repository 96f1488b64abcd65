// Time zones, local and UTC times, and the years each stamp reader takes (the text itself: rfc3339.cpp).
#include "records/time/time.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "records/text/ascii.hpp"
#include "records/text/text.hpp"
#include "records/time/detail/zone_database.hpp"
#include "records/time/rfc3339.hpp"

namespace th::records {
namespace {

using namespace std::chrono;

// --- zone texts ---

// One optional sign, then one or more digits, within the signed 32-bit range.
std::optional<std::int64_t> read_int32(std::string_view text, bool allow_sign) {
  bool negative = false;
  if (allow_sign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit so that a long text cannot overflow the sum. It lets 2,147,483,648
    // through because that is valid after a minus; the test after the loop refuses it without one.
    if (value > 2'147'483'648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2'147'483'647LL) return std::nullopt;
  return value;
}

// --- RFC 3339 ---

void append_padded(std::string& out, std::int64_t value, int width) {
  std::array<char, 24> digits{};
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value < 0 ? -value : value);
  (void)ec;  // 24 characters hold every 64-bit value
  // The sign stands before the padding and does not count toward the width: -5 at width 4 becomes
  // -0005.
  if (value < 0) out += '-';
  for (auto n = end - digits.data(); n < width; ++n) out += '0';
  out.append(digits.data(), end);
}

// Years whose every instant, give or take a day of offset, fits an Instant.
constexpr int kFirstYear = 1678;
// An Instant ends in April 2262, so 2261 is the last year it holds whole.
constexpr int kLastYear = 2261;
// Years a four-digit stamp can write.
constexpr int kFirstStampYear = 1;
constexpr int kLastStampYear = 9999;

Error year_out_of_range() { return Error::message("invalid RFC 3339 date-time: year out of range"); }

}  // namespace

// --- Zone ---

Zone::Zone() {
  // Looked up once, on first use, and shared by all default zones. The result may be null; name()
  // and offset_at() then answer "UTC" and 0.
  static const detail::NamedZoneRules* const utc = detail::find_named_zone("UTC");
  rules_ = utc;
}

Zone::Zone(Kind kind, const detail::NamedZoneRules* rules, std::int32_t offset)
    : kind_(kind), rules_(rules), offset_(offset) {}

std::optional<Zone> Zone::named(std::string_view name) {
  const detail::NamedZoneRules* rules = detail::find_named_zone(name);
  if (!rules) return std::nullopt;
  return Zone(Kind::named, rules, 0);
}

std::optional<Zone> Zone::fixed_offset(std::int32_t seconds_east) {
  if (seconds_east < -kMaxOffsetSeconds || seconds_east > kMaxOffsetSeconds) return std::nullopt;
  return Zone(Kind::fixed_offset, nullptr, seconds_east);
}

std::string_view Zone::name() const {
  if (kind_ == Kind::fixed_offset) return {};
  return rules_ ? detail::named_zone_name(*rules_) : std::string_view("UTC");
}

std::int32_t Zone::offset_at(Instant instant) const {
  // Also covers a named zone without rules, whose offset_ is 0.
  if (kind_ == Kind::fixed_offset || !rules_) return offset_;
  // Rounds down, not toward zero, so an instant before 1970 with a fraction is looked up at the
  // second it lies in.
  return detail::named_zone_offset(*rules_, floor<seconds>(instant));
}

bool operator==(const Zone& a, const Zone& b) {
  if (a.kind_ != b.kind_) return false;
  // Named zones compare by name and not by rules pointer, so a "UTC" without rules still has a
  // name to compare. A named UTC and a fixed offset of 0 differ, as their kinds do.
  return a.kind_ == Zone::Kind::fixed_offset ? a.offset_ == b.offset_ : a.name() == b.name();
}

Zone parse_timezone(std::string_view text) {
  std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return Zone{};
  // The database is asked first, with the letter case as given; only a text it does not know is
  // upper-cased and read as an offset.
  if (auto named = Zone::named(trimmed)) return *named;

  std::string upper(trimmed);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string_view rest = upper;
  // Strips the prefix so that "utc+2" leaves "+2", read as 7,200 seconds. A bare "utc" leaves
  // nothing and becomes the fixed offset 0.
  if (rest.size() > 2 && (rest.starts_with("UTC") || rest.starts_with("GMT"))) rest.remove_prefix(3);
  if (rest.empty() || rest == "Z") return *Zone::fixed_offset(0);

  std::int64_t sign = 1;
  if (rest.front() == '-' || rest.front() == '+') {
    sign = rest.front() == '-' ? -1 : 1;
    rest.remove_prefix(1);
  }
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  // With a colon the text is hours and minutes; without one all digits are hours, so "+0530" reads
  // as 530 hours and falls back to the default zone.
  if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    auto h = read_int32(rest.substr(0, colon), true);
    auto m = read_int32(rest.substr(colon + 1), true);
    if (!h || !m) return Zone{};
    hours = *h;
    minutes = *m;
  } else {
    auto h = read_int32(rest, false);
    if (!h) return Zone{};
    hours = *h;
  }
  // Signed on purpose: an hours part that carries its own "-" passes.
  if (hours > 23 || minutes > 59) return Zone{};
  std::int64_t offset = sign * (hours * 3600 + minutes * 60);
  // The check above has no lower bound, so large negative hours or minutes are caught here, before
  // the cast to 32 bits.
  if (offset < -kMaxOffsetSeconds || offset > kMaxOffsetSeconds) return Zone{};
  return *Zone::fixed_offset(static_cast<std::int32_t>(offset));
}

// --- local and UTC ---

LocalReadings local_readings(const Zone& zone, LocalDateTime local) {
  LocalReadings readings;
  // Keep a day's margin inside the Instant range for the offset arithmetic.
  constexpr auto kMargin = days{2};
  if (local < LocalDateTime::min() + kMargin || local > LocalDateTime::max() - kMargin) return readings;
  if (!zone.is_named()) {
    // A fixed offset has no gaps or overlaps, so there is exactly one reading.
    readings.instants[readings.count++] = Instant{local.time_since_epoch()} - seconds{zone.fixed_offset_seconds()};
    return readings;
  }
  auto whole = floor<seconds>(local);
  Duration fraction = local - whole;
  sys_seconds as_utc{whole.time_since_epoch()};
  // The local time is first taken as if it were UTC, then tried with the offsets in force a day
  // before, at and a day after that point. If clocks go from +2 to +1 at 01:00 UTC, local 02:30
  // gives 00:30 and 01:30 UTC, and both are kept.
  std::array<std::int32_t, 3> offsets{zone.offset_at(as_utc - days{1}), zone.offset_at(as_utc),
                                      zone.offset_at(as_utc + days{1})};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || offsets[j] == offsets[i];
    // The three offsets are usually equal; without this the same instant would be listed twice.
    if (seen) continue;
    sys_seconds candidate = as_utc - seconds{offsets[i]};
    // A candidate counts only if the zone really has that offset there, which leaves none in a
    // gap. The count test keeps writes inside the two-element array.
    if (zone.offset_at(candidate) != offsets[i] || readings.count == readings.instants.size()) continue;
    readings.instants[readings.count++] = Instant{candidate} + fraction;
  }
  // Offsets are tried in the order of the probes, so the promise of earlier first is enforced
  // here.
  if (readings.count == 2 && readings.instants[1] < readings.instants[0]) {
    std::swap(readings.instants[0], readings.instants[1]);
  }
  return readings;
}

std::optional<Instant> local_to_utc(const Zone& zone, LocalDateTime local) {
  // Keep a day's margin inside the Instant range for the offset arithmetic.
  constexpr auto kMargin = days{2};
  if (local < LocalDateTime::min() + kMargin || local > LocalDateTime::max() - kMargin) return std::nullopt;
  if (!zone.is_named()) return Instant{local.time_since_epoch()} - seconds{zone.fixed_offset_seconds()};

  // Zone changes fall on whole seconds, so the sub-second part rides along.
  auto whole = floor<seconds>(local);
  Duration fraction = local - whole;
  sys_seconds as_utc{whole.time_since_epoch()};
  // Every instant showing this local time lies within a day of as_utc; the
  // offsets in force across that window are the only candidates.
  std::array<std::int32_t, 3> offsets{zone.offset_at(as_utc - days{1}), zone.offset_at(as_utc),
                                      zone.offset_at(as_utc + days{1})};
  std::optional<sys_seconds> found;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || offsets[j] == offsets[i];
    // Needed for more than speed: on an ordinary day the equal offsets would find the same instant
    // again, and it would pass for an overlap.
    if (seen) continue;
    sys_seconds candidate = as_utc - seconds{offsets[i]};
    if (zone.offset_at(candidate) != offsets[i]) continue;
    if (found) return std::nullopt;  // an overlap: two instants show this time
    found = candidate;
  }
  if (!found) return std::nullopt;  // a gap: no instant shows this time
  return Instant{*found} + fraction;
}

std::optional<Instant> local_to_utc_compatible(const Zone& zone, LocalDateTime local) {
  constexpr auto kMargin = days{2};
  if (local < LocalDateTime::min() + kMargin || local > LocalDateTime::max() - kMargin) return std::nullopt;
  // The range is already checked, so for a fixed offset this call yields an instant.
  if (!zone.is_named()) return local_to_utc(zone, local);

  auto whole = floor<seconds>(local);
  Duration fraction = local - whole;
  sys_seconds as_utc{whole.time_since_epoch()};
  const std::array<std::int32_t, 3> offsets{zone.offset_at(as_utc - days{1}), zone.offset_at(as_utc),
                                            zone.offset_at(as_utc + days{1})};
  std::optional<sys_seconds> earliest;
  // The largest offset gives the earliest reading, which the gap case below starts from.
  std::int32_t largest = offsets[0];
  // Repeated offsets need no skipping here, since the same candidate cannot change the minimum.
  for (std::int32_t offset : offsets) {
    largest = std::max(largest, offset);
    const sys_seconds candidate = as_utc - seconds{offset};
    if (zone.offset_at(candidate) != offset) continue;
    if (!earliest || candidate < *earliest) earliest = candidate;
  }
  if (earliest) return Instant{*earliest} + fraction;
  // A gap: the earliest reading lies before the change, so the offset there
  // is the one the clocks had; read with it, the time lands past the gap.
  const std::int32_t before = zone.offset_at(as_utc - seconds{largest});
  // With a change from +1 to +2 at 01:00 UTC, local 02:30 is skipped. The largest offset leads to
  // 00:30 UTC, where the zone still has +1; read with +1 the time is 01:30 UTC, which shows as
  // 03:30.
  return Instant{as_utc - seconds{before}} + fraction;
}

OffsetInstant utc_to_local(const Zone& zone, Instant instant) { return {instant, zone.offset_at(instant)}; }

year_month_day local_date(const Zone& zone, Instant instant) { return utc_to_local(zone, instant).local_date(); }

std::optional<Instant> day_start(const Zone& zone, year_month_day date) {
  // An invalid date such as 30 February must be stopped before local_days turns it into a day
  // count.
  if (!date.ok()) return std::nullopt;
  const LocalDateTime midnight{local_days{date}};
  constexpr auto kMargin = days{2};
  if (midnight < LocalDateTime::min() + kMargin || midnight > LocalDateTime::max() - kMargin) return std::nullopt;
  if (!zone.is_named()) return local_to_utc(zone, midnight);

  const sys_seconds as_utc{floor<seconds>(midnight).time_since_epoch()};
  const std::array<std::int32_t, 3> offsets{zone.offset_at(as_utc - days{1}), zone.offset_at(as_utc),
                                            zone.offset_at(as_utc + days{1})};
  std::optional<sys_seconds> earliest;
  // `low` and `high` grow to span all candidates, so that they bracket the clock change if
  // midnight turns out to be skipped.
  sys_seconds low = as_utc - seconds{offsets[0]};
  sys_seconds high = low;
  for (std::int32_t offset : offsets) {
    const sys_seconds candidate = as_utc - seconds{offset};
    low = std::min(low, candidate);
    high = std::max(high, candidate);
    // Comes after the bounds are widened, because in a gap every candidate fails this test and the
    // search still needs them.
    if (zone.offset_at(candidate) != offset) continue;
    if (!earliest || candidate < *earliest) earliest = candidate;
  }
  if (earliest) return Instant{*earliest};

  // Midnight falls in a skipped stretch: the day begins at the change, the
  // first second whose local time is past midnight.
  auto shown = [&](sys_seconds t) { return t + seconds{zone.offset_at(t)}; };
  // Finds the first second that shows midnight or later, relying on local time crossing midnight
  // once within the bracket. If clocks jump from 00:00 to 01:00 with a change from -3 to -2 at
  // 03:00 UTC, the bracket is 02:00 to 03:00 UTC and the search ends at 03:00, which shows 01:00.
  while (low < high) {
    const sys_seconds middle = low + (high - low) / 2;
    if (shown(middle) >= as_utc) {
      high = middle;
    } else {
      // `middle` is ruled out, so the search moves past it; without the added second the loop
      // could stall when the bounds are one second apart.
      low = middle + seconds{1};
    }
  }
  return Instant{low};
}

std::string date_text(year_month_day date) {
  std::string out;
  append_padded(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.day()), 2);
  return out;
}

std::optional<std::chrono::year_month_day> parse_plain_date(std::string_view text) {
  std::size_t pos = 0;
  auto year = read_ascii_digits(text, pos, 6);
  // The length is tested before the character is read, and pos++ steps over the dash for the next
  // number.
  if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto month = read_ascii_digits(text, pos, 2);
  if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto day = read_ascii_digits(text, pos, 2);
  // The day must end the text, so a date followed by a time or a blank is refused.
  if (!day || pos != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// --- the stamp ---

std::string timestamp_text(Instant instant, UtcSuffix suffix) {
  // Rounding down keeps the nanoseconds within 0..999,999,999 before 1970 too: half a second
  // before it becomes second -1 and 500,000,000.
  const auto whole = floor<seconds>(instant);
  const auto nanos = (instant - whole).count();
  return rfc3339_text(StampKey{whole.time_since_epoch().count(), static_cast<std::int32_t>(nanos)}, suffix);
}

std::string timestamp_text(StampKey key, UtcSuffix suffix) { return rfc3339_text(key, suffix); }

Result<Instant> parse_rfc3339(std::string_view text) {
  const Rfc3339Reading reading = TH_TRY(read_rfc3339(text));
  // Tests the year as written, not the UTC year. The offset can move the instant into a
  // neighbouring year by less than a day, which an Instant still holds.
  if (reading.year < kFirstYear || reading.year > kLastYear) return fail(year_out_of_range());
  return Instant{seconds{reading.key.seconds}} + Duration{reading.key.nanos};
}

Result<StampKey> parse_rfc3339_key(std::string_view text) {
  const Rfc3339Reading reading = TH_TRY(read_rfc3339(text));
  // In effect this refuses year 0000, as four digits cannot exceed 9999. The key itself may still
  // lie just outside these years in UTC once the offset is applied.
  if (reading.year < kFirstStampYear || reading.year > kLastStampYear) return fail(year_out_of_range());
  return reading.key;
}

// Checks the start first, so a bad start hides any fault of the end.
EntryTimesFault entry_times_fault(std::string_view start, std::optional<std::string_view> end) {
  const Result<StampKey> start_key = parse_rfc3339_key(start);
  if (!start_key) return EntryTimesFault::start_not_instant;
  if (!end) return EntryTimesFault::none;
  const Result<StampKey> end_key = parse_rfc3339_key(*end);
  if (!end_key) return EntryTimesFault::end_not_instant;
  // Compares instants and not texts, so stamps with different offsets order correctly: 10:00+02:00
  // equals 08:00Z. An end equal to the start is no fault.
  return *end_key < *start_key ? EntryTimesFault::ends_before_start : EntryTimesFault::none;
}

// --- the clock ---

namespace {
class RealClock final : public Clock {
 public:
  // The system clock's tick differs between platforms, so it is converted to the nanoseconds of an
  // Instant.
  Instant now() const override { return time_point_cast<Duration>(system_clock::now()); }
};
}  // namespace

const Clock& real_clock() {
  // Created on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const RealClock clock;
  return clock;
}

std::string current_timestamp() { return current_timestamp(real_clock()); }
std::string current_timestamp(const Clock& clock) { return timestamp_text(clock.now()); }

}  // namespace th::records
