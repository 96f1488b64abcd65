// The payment rules of the billing modes.
#include "commands/payments.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "store/references.hpp"

namespace th::commands {
namespace {

// Works out what a time entry earns under the task, project and hourly modes. project_seconds_of
// sums the time per project first, and entry_payment needs those totals to share out a budget.
// Both measure with whole_seconds, which drops fractions and turns an end before its start into 0.
// No payment is nullopt, which differs from 0.00.
std::int64_t whole_seconds(records::Instant start, records::Instant end) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
  return std::max<std::int64_t>(seconds, 0);
}

bool blank(const std::string& text) { return !store::has_visible_text(text); }

}  // namespace

ProjectSeconds project_seconds_of(const std::vector<records::TimeEntry>& entries) {
  ProjectSeconds totals;
  for (const records::TimeEntry& entry : entries) {
    // Running entries are left out of the totals, but the billing mode is not looked at.
    if (!entry.is_billable || !entry.end_time || !entry.project_id) continue;
    auto start = records::parse_rfc3339(entry.start_time);
    auto end = records::parse_rfc3339(*entry.end_time);
    if (!start || !end) continue;
    totals[*entry.project_id] += whole_seconds(*start, *end);
  }
  return totals;
}

double round_to_cents(double value) { return std::round(value * 100.0) / 100.0; }

std::optional<double> entry_payment(const records::TimeEntry& entry, const records::Project* project,
                                    const ProjectSeconds& project_seconds, const records::UserSettings& settings,
                                    records::Instant start, records::Instant end) {
  if (!entry.is_billable) return std::nullopt;
  std::string mode = "hourly";
  if (entry.billing_mode && !blank(*entry.billing_mode)) {
    // A mode that is set but unknown does not fall back to hourly: it ends in nullopt.
    mode = *entry.billing_mode;
  } else if (!blank(settings.billing_mode)) {
    mode = settings.billing_mode;
  }
  const std::int64_t seconds = whole_seconds(start, end);

  if (mode == "task") {
    if (!entry.billable_rate) return std::nullopt;
    return round_to_cents(*entry.billable_rate);
  }
  if (mode == "project") {
    if (project == nullptr || !project->budget || !entry.project_id) return std::nullopt;
    auto total = project_seconds.find(*entry.project_id);
    const std::int64_t total_seconds = total == project_seconds.end() ? 0 : total->second;
    // Also guards the division below.
    if (total_seconds < 1) return std::nullopt;
    // A budget of 1000 with 5400 of 18000 seconds gives 300.00. Shares are rounded singly, so
    // three equal shares of 100 make 99.99.
    return round_to_cents(*project->budget * static_cast<double>(seconds) / static_cast<double>(total_seconds));
  }
  if (mode == "hourly") {
    std::optional<double> rate = entry.billable_rate;
    // A rate of 0 counts as set and stops the search.
    if (!rate && project != nullptr) rate = project->hourly_rate;
    if (!rate) rate = settings.default_hourly_rate;
    if (!rate) return std::nullopt;
    return round_to_cents(static_cast<double>(seconds) / 3600.0 * *rate);
  }
  return std::nullopt;
}

}  // namespace th::commands
