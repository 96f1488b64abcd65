// Named zones from the system's tzdata (/usr/share/zoneinfo) through date/tz.
//
// Debian builds date/tz over the compiled zone files. It lists every zone and
// link name found there, plus "localtime", a link to the machine's own zone
// that is no database name, so that one is left out. The library stops at the
// files' last listed transition (2037); after it we apply the file's closing
// rule (detail/posix_zone_rule.hpp) so daylight saving goes on.
#include "records/time/detail/zone_database.hpp"

#include <date/tz.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/time/detail/posix_zone_rule.hpp"

namespace th::records::detail {

class NamedZoneRules {
 public:
  NamedZoneRules(std::string name, const date::time_zone* zone) : name_(std::move(name)), zone_(zone) {}

  const std::string& name() const { return name_; }

  // Loads the zone's rules once; false when they cannot be read.
  bool load() const {
    std::call_once(loaded_, [this] {
      try {
        (void)zone_->get_info(date::sys_seconds{});
        usable_ = true;
      } catch (const std::exception&) {
        usable_ = false;  // an unreadable file: the name is treated as unknown
      }
      if (usable_) closing_rule_ = read_closing_rule();
    });
    return usable_;
  }

  std::int32_t offset_at(date::sys_seconds instant) const {
    if (!load()) return 0;
    try {
      date::sys_info info = zone_->get_info(instant);
      if (closing_rule_ && info.end >= kOpenEnded) {
        return closing_rule_->offset_at(instant.time_since_epoch().count());
      }
      return static_cast<std::int32_t>(info.offset.count());
    } catch (const std::exception&) {
      return 0;  // load() proved the file readable; this is not expected
    }
  }

 private:
  // The library marks the period after the last transition as ending near the
  // end of its calendar range.
  static constexpr date::sys_seconds kOpenEnded = date::sys_days{date::year{9999} / date::December / 31};
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  // The rule text on the last line of a version 2+ file; none for version 1
  // files, an empty rule or a text we cannot read.
  std::optional<PosixZoneRule> read_closing_rule() const {
    std::ifstream in("/usr/share/zoneinfo/" + name_, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    bytes.resize(kMaxFileBytes);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() < 6 || bytes.compare(0, 4, "TZif") != 0 || bytes[4] < '2' || bytes.back() != '\n') {
      return std::nullopt;
    }
    std::size_t line = bytes.rfind('\n', bytes.size() - 2);
    if (line == std::string::npos) return std::nullopt;
    return PosixZoneRule::parse(std::string_view(bytes).substr(line + 1, bytes.size() - line - 2));
  }

  std::string name_;
  const date::time_zone* zone_;
  mutable std::once_flag loaded_;
  mutable bool usable_ = false;
  mutable std::optional<PosixZoneRule> closing_rule_;
};

namespace {

using Database = std::map<std::string, std::unique_ptr<NamedZoneRules>, std::less<>>;

const Database& database() {
  static const Database names = [] {
    Database result;
    try {
      for (const date::time_zone& zone : date::get_tzdb().zones) {
        std::string name(zone.name());
        if (name == "localtime") continue;
        result.emplace(name, std::make_unique<NamedZoneRules>(name, &zone));
      }
    } catch (const std::exception&) {
      // No readable database: only fixed offsets remain, and "UTC" acts as offset 0.
    }
    return result;
  }();
  return names;
}

}  // namespace

const NamedZoneRules* find_named_zone(std::string_view name) {
  const Database& names = database();
  auto found = names.find(name);
  if (found == names.end() || !found->second->load()) return nullptr;
  return found->second.get();
}

std::string_view named_zone_name(const NamedZoneRules& zone) { return zone.name(); }

std::int32_t named_zone_offset(const NamedZoneRules& zone, std::chrono::sys_seconds instant) {
  return zone.offset_at(instant);
}

std::vector<std::string_view> named_zone_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : database()) names.push_back(entry.first);
  return names;
}

}  // namespace th::records::detail
