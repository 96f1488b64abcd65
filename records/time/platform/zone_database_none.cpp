// The zone database of a build that reads none (the Windows sync server):
// every name is unknown, so only UTC and fixed offsets resolve.
#include "records/time/detail/zone_database.hpp"

namespace th::records::detail {

class NamedZoneRules {};

const NamedZoneRules* find_named_zone(std::string_view) { return nullptr; }
std::string_view named_zone_name(const NamedZoneRules&) { return {}; }
std::int32_t named_zone_offset(const NamedZoneRules&, std::chrono::sys_seconds) { return 0; }
std::vector<std::string_view> named_zone_names() { return {}; }

}  // namespace th::records::detail
