// The payment rule of the billing modes and the project totals it shares budgets over.
#include "records/payments.hpp"

#include <chrono>
#include <cmath>

#include "records/text.hpp"

namespace th::records {
namespace {

std::int64_t whole_seconds(Instant start, Instant end) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace

ProjectSeconds project_seconds_of(std::span<const TimeEntry> entries) {
  ProjectSeconds totals;
  for (const TimeEntry& entry : entries) {
    if (!entry.is_billable || !entry.end_time || !entry.project_id) continue;
    auto start = parse_rfc3339(entry.start_time);
    auto end = parse_rfc3339(*entry.end_time);
    if (!start || !end) continue;
    totals[*entry.project_id] += whole_seconds(*start, *end);
  }
  return totals;
}

double round_to_cents(double amount) { return std::round(amount * 100.0) / 100.0; }

std::optional<double> entry_payment(const TimeEntry& entry, const Project* project,
                                    const ProjectSeconds& project_seconds, const UserSettings& settings, Instant start,
                                    Instant end) {
  if (!entry.is_billable) return std::nullopt;
  std::string_view mode = "hourly";
  if (entry.billing_mode && !is_unicode_blank(*entry.billing_mode)) {
    mode = *entry.billing_mode;
  } else if (!is_unicode_blank(settings.billing_mode)) {
    mode = settings.billing_mode;
  }
  const auto seconds = static_cast<double>(whole_seconds(start, end));

  if (mode == "task") {
    if (!entry.billable_rate) return std::nullopt;
    return round_to_cents(*entry.billable_rate);
  }
  if (mode == "project") {
    // The total is the entry's own project's, found by the entry's id.
    if (project == nullptr || !project->budget || !entry.project_id) return std::nullopt;
    auto found = project_seconds.find(*entry.project_id);
    const std::int64_t total = found == project_seconds.end() ? 0 : found->second;
    if (total < 1) return std::nullopt;
    return round_to_cents(*project->budget * seconds / static_cast<double>(total));
  }
  if (mode == "hourly") {
    std::optional<double> rate = entry.billable_rate;
    if (!rate && project != nullptr) rate = project->hourly_rate;
    if (!rate) rate = settings.default_hourly_rate;
    if (!rate) return std::nullopt;
    return round_to_cents(seconds / 3600.0 * *rate);
  }
  return std::nullopt;
}

}  // namespace th::records
