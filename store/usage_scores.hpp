// Recency-weighted pick counters of clients, projects and tags, local to this device.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "store/database.hpp"

namespace th::store {

// Each pick adds 1; older picks lose half their weight every this many days.
inline constexpr double kUsageHalfLifeDays = 30.0;

// A user's scores by kind: record id to score as of its last pick.
struct UsageScores {
  std::map<std::string, double> clients;
  std::map<std::string, double> projects;
  std::map<std::string, double> tags;

  bool operator==(const UsageScores&) const = default;
};

// {"clients": {...}, "projects": {...}, "tags": {...}}, scores as floating numbers.
void write_json(json::Writer& writer, const UsageScores& scores);

// The score a pick gives: 1 for a first pick or a row without stamp, else the
// old score decayed over its age plus 1. A stamp that does not read, or lies
// in the future, counts as age 0.
double next_usage_score(std::optional<double> old_score, const std::optional<std::string>& stamp, records::Instant now);

// Counts one pick at the connection's now; nothing is checked or queued.
Status bump_usage_score(Connection& db, std::string_view user_id, std::string_view entity_type,
                        std::string_view entity_id);
// Rows of types other than exactly "client", "project" and "tag" are skipped.
Result<UsageScores> load_usage_scores(Connection& db, std::string_view user_id);

}  // namespace th::store
