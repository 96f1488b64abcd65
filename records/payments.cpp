// The payment rule of the billing modes and the project totals it shares budgets over.
#include "records/payments.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

#include "records/text/text.hpp"

namespace th::records {
namespace {

// Prices a time entry and names the currency of the price. project_seconds_of first totals a
// list's seconds per project; entry_payment passes those totals to unrounded_payment, which picks
// the amount by billing mode, and then rounds once in the paid currency. paid_at_default_rate and
// payment_currency repeat the same choice of mode and rate, so the three must change together.
// Durations are cut to whole seconds, and backward ones count as 0.
std::int64_t whole_seconds(Instant start, Instant end) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The entry's mode, else the settings', else "hourly"; blank counts as unset.
std::string_view billing_mode_of(const TimeEntry& entry, const UserSettings& settings) {
  // The result is a view into the entry or the settings, untrimmed: " hourly " is not blank, so it
  // is chosen and then matches no mode.
  if (entry.billing_mode && !is_unicode_blank(*entry.billing_mode)) return *entry.billing_mode;
  if (!is_unicode_blank(settings.billing_mode)) return settings.billing_mode;
  return "hourly";
}

// Treats empty like absent. The pointer refers into the argument, which must outlive it.
const std::string* set_text(const std::optional<std::string>& text) {
  return text && !text->empty() ? &*text : nullptr;
}

}  // namespace

ProjectSeconds project_seconds_of(std::span<const TimeEntry> entries) {
  ProjectSeconds totals;
  for (const TimeEntry& entry : entries) {
    if (!entry.is_billable || !entry.end_time || !entry.project_id) continue;
    auto start = parse_rfc3339(entry.start_time);
    auto end = parse_rfc3339(*entry.end_time);
    if (!start || !end) continue;
    // Each entry is cut to whole seconds before adding, just as unrounded_payment cuts its own, so
    // the shares of a project's entries add up to its budget before rounding.
    totals[*entry.project_id] += whole_seconds(*start, *end);
  }
  return totals;
}

// Halves move away from zero on both sides: 0.125 gives 0.13 and -0.125 gives -0.13.
double round_to_cents(double amount) { return std::round(amount * 100.0) / 100.0; }

int currency_decimals(std::string_view code) {
  static constexpr std::string_view kWhole[] = {"BIF", "CLP", "DJF", "GNF", "ISK", "JPY", "KMF", "KRW", "PYG",
                                                "RWF", "UGX", "UYI", "VND", "VUV", "XAF", "XOF", "XPF"};
  static constexpr std::string_view kThousandths[] = {"BHD", "IQD", "JOD", "KWD", "LYD", "OMR", "TND"};
  if (code.size() != 3) return 2;
  std::string upper(code);
  for (char& c : upper) {
    // Only ASCII letters are raised, independent of the locale: "jpy" matches "JPY".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view whole : kWhole) {
    if (upper == whole) return 0;
  }
  for (std::string_view thousandths : kThousandths) {
    if (upper == thousandths) return 3;
  }
  return 2;
}

double round_to_minor_unit(double amount, std::string_view code) {
  switch (currency_decimals(code)) {
    case 0: return std::round(amount);
    // With KWD, 0.0625 becomes 62.5, then 63, then 0.063.
    case 3: return std::round(amount * 1000.0) / 1000.0;
    default: return round_to_cents(amount);
  }
}

std::string amount_text(double amount, std::string_view code) {
  const int decimals = currency_decimals(code);
  // to_chars rounds like printf, normally giving "2" for 2.5; rounding first gives "3", in line
  // with round_to_minor_unit. Other currencies are left to to_chars, so their amounts should
  // arrive already rounded.
  double value = decimals == 0 ? std::round(amount) : amount;
  if (value == 0) value = 0;  // no "-0.00"
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // An amount with too many digits for the buffer, such as 1e70, gives an empty string.
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

namespace {

// The amount before any rounding: rounding once, in the unit of the currency
// paid, is the caller's (a cent rounding first would move a yen amount twice).
std::optional<double> unrounded_payment(const TimeEntry& entry, const Project* project,
                                        const ProjectSeconds& project_seconds, const UserSettings& settings,
                                        Instant start, Instant end) {
  if (!entry.is_billable) return std::nullopt;
  const std::string_view mode = billing_mode_of(entry, settings);
  const auto seconds = static_cast<double>(whole_seconds(start, end));

  if (mode == "task") {
    // A task pays its fixed rate whatever the duration; there is no fallback to the project's or
    // the default rate.
    if (!entry.billable_rate) return std::nullopt;
    return *entry.billable_rate;
  }
  if (mode == "project") {
    // The total is the entry's own project's, found by the entry's id.
    if (project == nullptr || !project->budget || !entry.project_id) return std::nullopt;
    auto found = project_seconds.find(*entry.project_id);
    const std::int64_t total = found == project_seconds.end() ? 0 : found->second;
    // Guards the division: a project absent from the totals, or one whose entries all last 0
    // seconds, pays none.
    if (total < 1) return std::nullopt;
    // A budget of 900 with 1800 of 5400 seconds pays 300.
    return *project->budget * seconds / static_cast<double>(total);
  }
  if (mode == "hourly") {
    std::optional<double> rate = entry.billable_rate;
    // Only an unset rate falls through; a rate of 0 is a set rate and pays 0.
    if (!rate && project != nullptr) rate = project->hourly_rate;
    if (!rate) rate = settings.default_hourly_rate;
    if (!rate) return std::nullopt;
    // 5400 seconds at a rate of 40 is 1.5 * 40 = 60.
    return seconds / 3600.0 * *rate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> entry_payment(const TimeEntry& entry, const Project* project,
                                    const ProjectSeconds& project_seconds, const UserSettings& settings, Instant start,
                                    Instant end) {
  std::optional<double> amount = unrounded_payment(entry, project, project_seconds, settings, start, end);
  if (!amount) return std::nullopt;
  return round_to_minor_unit(*amount, payment_currency(entry, project, settings));
}

// The code is used as given: an unknown one rounds to two decimals.
std::optional<double> entry_payment(const TimeEntry& entry, const Project* project,
                                    const ProjectSeconds& project_seconds, const UserSettings& settings, Instant start,
                                    Instant end, std::string_view currency) {
  std::optional<double> amount = unrounded_payment(entry, project, project_seconds, settings, start, end);
  if (!amount) return std::nullopt;
  return round_to_minor_unit(*amount, currency);
}

// True only when the hourly branch of unrounded_payment would get as far as the settings' rate and
// find one.
bool paid_at_default_rate(const TimeEntry& entry, const Project* project, const UserSettings& settings) {
  if (!entry.is_billable || billing_mode_of(entry, settings) != "hourly" || entry.billable_rate) return false;
  if (project != nullptr && project->hourly_rate) return false;
  return settings.default_hourly_rate.has_value();
}

// Example: an hourly entry marked EUR without its own rate, on a project with a USD rate, gives
// USD; with its own rate it gives EUR.
std::string payment_currency(const TimeEntry& entry, const Project* project, const UserSettings& settings) {
  const std::string* project_currency = project != nullptr ? set_text(project->currency) : nullptr;
  if (entry.is_billable) {
    const std::string_view mode = billing_mode_of(entry, settings);
    // The project's budget, or its rate when the entry has none of its own.
    const bool project_amount =
        (mode == "project" && project != nullptr && project->budget) ||
        (mode == "hourly" && !entry.billable_rate && project != nullptr && project->hourly_rate);
    if (project_amount) return project_currency != nullptr ? *project_currency : settings.currency;
    // The settings' default rate.
    if (mode == "hourly" && !entry.billable_rate) return settings.currency;
  }
  // An entry's currency set but empty falls back to the settings', not to the project's.
  if (entry.currency) return entry.currency->empty() ? settings.currency : *entry.currency;
  // Reached only when the entry carries no currency and the amount is its own or there is none.
  if (project_currency != nullptr) return *project_currency;
  return settings.currency;
}

}  // namespace th::records
