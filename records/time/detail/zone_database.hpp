// The time-zone database behind named zones: the one seam a platform replaces.
//
// Everything else (offset texts, local-time look-ups, gaps and overlaps) is
// computed in records/time/time.cpp from the offset a zone has at an instant, so a
// backend needs only these four operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace th::records::detail {

// One zone or link name of the database; lives as long as the program.
class NamedZoneRules;

// The zone of a database name, matched byte for byte; null when the name is
// unknown or its rules cannot be loaded.
const NamedZoneRules* find_named_zone(std::string_view name);

std::string_view named_zone_name(const NamedZoneRules& zone);

// Total offset east of UTC (standard plus daylight saving) at the instant.
std::int32_t named_zone_offset(const NamedZoneRules& zone, std::chrono::sys_seconds instant);

// Every name the database knows, in byte order.
std::vector<std::string_view> named_zone_names();

}  // namespace th::records::detail
