// Helpers for the time tests: instants from stamps, local times, and a fixture
// that pins the process's own zone to one with daylight saving.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "records/time/time.hpp"
#include "test_support/tz_guard.hpp"

namespace th::records::testing {

inline Instant at(std::string_view stamp) {
  auto parsed = parse_rfc3339(stamp);
  EXPECT_TRUE(parsed.has_value()) << stamp;
  return parsed.value_or(Instant{});
}

inline LocalDateTime local(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  return LocalDateTime{local_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s};
}

inline Zone named_zone(std::string_view name) {
  auto zone = Zone::named(name);
  EXPECT_TRUE(zone.has_value()) << name;
  return zone.value_or(Zone{});
}

inline std::string stamp(Instant instant) { return timestamp_text(instant, UtcSuffix::letter_z); }

inline std::string stamp(const std::optional<Instant>& instant) {
  return instant ? stamp(*instant) : std::string("none");
}

// A wall-clock time as "YYYY-MM-DDTHH:MM:SS[.fraction]".
inline std::string local_text(LocalDateTime wall) {
  std::string text = timestamp_text(Instant{wall.time_since_epoch()}, UtcSuffix::letter_z);
  text.pop_back();
  return text;
}

// Nothing here may follow the machine's zone: the process runs in New York
// (daylight saving, far from UTC) while these tests run.
class ProcessZonePinned : public ::testing::Test {
 protected:
  void SetUp() override { zone_.emplace("America/New_York"); }
  void TearDown() override { zone_.reset(); }

 private:
  std::optional<th::test_support::TzGuard> zone_;
};

}  // namespace th::records::testing
