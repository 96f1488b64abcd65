// What one time entry pays under its billing mode: hourly, a fixed task amount, or a share of a project budget.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/references.hpp"
#include "records/settings.hpp"
#include "records/time.hpp"
#include "records/time_entry.hpp"

namespace th::commands {

// Project id -> whole seconds of the billable finished entries of one list:
// the base over which a project budget is shared.
using ProjectSeconds = std::map<std::string, std::int64_t, std::less<>>;

ProjectSeconds project_seconds_of(const std::vector<records::TimeEntry>& entries);

// To cents, halves away from zero.
double round_to_cents(double value);

// None unless billable. The mode is the entry's, else the settings', else
// "hourly" (blank counts as unset). "task": the entry's rate; "project": the
// budget times the entry's seconds over the project's total; "hourly": hours
// times the entry's rate, else the project's, else the default rate. Any
// other mode, or a missing amount, pays none.
std::optional<double> entry_payment(const records::TimeEntry& entry, const records::Project* project,
                                    const ProjectSeconds& project_seconds, const records::UserSettings& settings,
                                    records::Instant start, records::Instant end);

}  // namespace th::commands
