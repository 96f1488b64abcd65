// Date, time and duration cells of an import read as instants of the user's zone.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "records/time/time.hpp"

namespace th::exchange::detail {

// The instants a date and a time cell may stand for, earlier first. A time
// the clocks skipped has two readings: with the offset after the change
// (before the gap) and with the offset before it (past the gap).
struct Readings {
  std::size_t count = 0;  // none: the cells do not read, or name a time outside the report years
  std::array<records::Instant, 2> at{};
  bool gap = false;
  bool outside_years = false;
  // The wall-clock time the cells show, when they carry no offset of their own.
  std::optional<records::LocalDateTime> local{};

  // The reading taken when nothing else decides: the earlier instant of a
  // repeated hour, the one past a gap.
  records::Instant usual() const { return gap ? at[1] : at[0]; }
  // Whether one reading lies within a second of the instant: the file holds
  // whole seconds of instants that may have had a fraction.
  // `slack` widens that for a Duration given in coarse units.
  bool agrees_with(records::Instant instant, std::chrono::seconds slack = std::chrono::seconds(0)) const {
    return reading_near(instant, slack).has_value();
  }
  // The reading within a second (and the slack) of the instant, the nearest of two.
  std::optional<records::Instant> reading_near(records::Instant instant,
                                               std::chrono::seconds slack = std::chrono::seconds(0)) const {
    std::optional<records::Instant> nearest;
    records::Instant::duration nearest_apart{};
    for (std::size_t i = 0; i < count; ++i) {
      const auto apart = at[i] > instant ? at[i] - instant : instant - at[i];
      if (apart > std::chrono::seconds(1) + slack) continue;
      if (!nearest || apart < nearest_apart) {
        nearest = at[i];
        nearest_apart = apart;
      }
    }
    return nearest;
  }
};

// The readings of a start or end given as a date cell and a time cell (or an
// ISO date-time in the date cell), within the report years.
Readings read_instants(const records::Zone& zone, std::string_view date, std::string_view time);

}  // namespace th::exchange::detail
