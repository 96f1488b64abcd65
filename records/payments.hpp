// What one time entry pays under its billing mode: hourly, a fixed task amount, or a share of a project budget.
//
// The entry lists and the reports price their rows by this one rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/references.hpp"
#include "records/settings.hpp"
#include "records/time/time.hpp"
#include "records/time_entry.hpp"

namespace th::records {

// Project id -> whole seconds of the billable finished entries of one list:
// the base over which a project budget is shared.
using ProjectSeconds = std::map<std::string, std::int64_t, std::less<>>;

// Every billable entry with a project whose start and end both read adds its
// whole seconds (0 when backward) to its project; a running entry adds nothing.
ProjectSeconds project_seconds_of(std::span<const TimeEntry> entries);

// round(x * 100) / 100 with halves away from zero.
double round_to_cents(double amount);

// Digits after the point of a currency's minor unit (ISO 4217): 0 for the yen
// and the other currencies without one, 3 for those counted in thousandths,
// else 2 (an empty or unknown code too). Codes are compared in capitals.
int currency_decimals(std::string_view code);
// An amount as the currency pays it, in its minor unit: whole yen, cents,
// thousandths of a dinar; halves away from zero.
double round_to_minor_unit(double amount, std::string_view code);
// "1234.50", "1235" (JPY), "12.350" (KWD): the currency's decimals, no
// grouping, no "-0", whatever the process locale.
std::string amount_text(double amount, std::string_view code);

// None unless billable. The mode is the entry's, else the settings', else
// "hourly" (blank after trimming counts as unset; the chosen text is then
// compared exactly). "task": the entry's rate; "project": the budget of the
// entry's project times the entry's seconds over that project's total;
// "hourly": hours times the entry's rate, else the project's, else the
// default rate. Any other mode, or a missing amount, pays none. `project` is
// the project the entry's project_id names, none when absent or unknown.
// Rounded once, to the minor unit of payment_currency's currency.
std::optional<double> entry_payment(const TimeEntry& entry, const Project* project,
                                    const ProjectSeconds& project_seconds, const UserSettings& settings, Instant start,
                                    Instant end);
// The same, rounded to the unit of `currency`: payment_currency's answer for
// this entry, where the caller has it already (or the entry it passes lacks
// the fields that answer reads).
std::optional<double> entry_payment(const TimeEntry& entry, const Project* project,
                                    const ProjectSeconds& project_seconds, const UserSettings& settings, Instant start,
                                    Instant end, std::string_view currency);

// Whether entry_payment takes the amount from the settings' default rate: a
// billable hourly entry with no rate of its own and none on its project.
bool paid_at_default_rate(const TimeEntry& entry, const Project* project, const UserSettings& settings);

// The currency of what entry_payment pays: that of the place the amount
// comes from. The settings' default rate is in the settings' currency and a
// project's rate or budget in the project's (the settings' when it has none),
// whatever currency the entry carries; the entry's own rate, and an entry that
// pays nothing, take the entry's currency, else the project's, else the
// settings' (an entry's empty currency gives the settings').
std::string payment_currency(const TimeEntry& entry, const Project* project, const UserSettings& settings);

}  // namespace th::records
