// The billing rule: modes, rates, rounding, and the project budget shared over one list's finished entries.
#include "records/payments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace th::records {
namespace {

Instant at(std::string_view stamp) { return parse_rfc3339(stamp).value(); }

// Sets "project" mode and no rate, so a payment can come only from a share of the project's
// budget. A missing end time marks an entry that is still running.
TimeEntry billable_entry(std::optional<std::string> project_id, std::string start, std::optional<std::string> end) {
  TimeEntry entry;
  entry.is_billable = true;
  entry.billing_mode = "project";
  entry.project_id = std::move(project_id);
  entry.start_time = std::move(start);
  entry.end_time = std::move(end);
  return entry;
}

TEST(EntryPayment, ModesRatesAndRounding) {
  UserSettings hourly_settings;
  hourly_settings.billing_mode = "hourly";
  UserSettings with_default = hourly_settings;
  with_default.default_hourly_rate = 60;
  UserSettings task_settings;
  task_settings.billing_mode = "task";
  // The sixth value is the project's hourly rate; the budget, the seventh, stays empty here so
  // that only the rate can matter.
  Project rated{"p1", "P", std::nullopt, std::nullopt, false, 200.0, std::nullopt, std::nullopt, false};

  // An empty payment means that nothing can be charged, which differs from a charge of 0.0. For
  // example, 5400 seconds at 1000 is 1.5 hours and pays 1500, while one second at 0.333 is about
  // 0.00009 and still yields an amount, 0.0. In task mode the rate is the whole amount, so 60
  // seconds at 12.5 pay 12.5.
  struct Case {
    const char* name;
    bool billable;
    std::optional<std::string> mode;
    std::optional<double> rate;
    const Project* project;
    const UserSettings* settings;
    std::int64_t seconds;
    std::optional<double> payment;
  } cases[] = {
      {"hourly 1h30 at 1000", true, "hourly", 1000, nullptr, &hourly_settings, 5400, 1500.0},
      {"one second at 0.333 rounds to zero", true, "hourly", 0.333, nullptr, &hourly_settings, 1, 0.0},
      {"a half cent rounds away from zero", true, "hourly", 0.125, nullptr, &hourly_settings, 3600, 0.13},
      {"not billable earns nothing", false, "hourly", 1000, nullptr, &hourly_settings, 3600, std::nullopt},
      {"project rate when the entry has none", true, "hourly", std::nullopt, &rated, &hourly_settings, 1800, 100.0},
      {"default rate last", true, std::nullopt, std::nullopt, nullptr, &with_default, 900, 15.0},
      {"no rate anywhere", true, "hourly", std::nullopt, nullptr, &hourly_settings, 3600, std::nullopt},
      {"task mode is the fixed amount", true, "task", 12.5, nullptr, &hourly_settings, 60, 12.5},
      {"task mode without a rate, whatever the project", true, "task", std::nullopt, &rated, &hourly_settings, 60,
       std::nullopt},
      {"blank mode takes the settings' mode", true, " ", 7.0, nullptr, &task_settings, 3600, 7.0},
      {"modes are compared exactly", true, "Hourly", 1000, nullptr, &hourly_settings, 3600, std::nullopt},
      {"a backward span counts as zero seconds", true, "hourly", 1000, nullptr, &hourly_settings, -60, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeEntry entry;
    entry.is_billable = c.billable;
    entry.billing_mode = c.mode;
    entry.billable_rate = c.rate;
    const Instant start = at("2025-03-10T09:00:00Z");
    // The project totals are left empty because no row here uses "project" mode. The negative span
    // in the last row puts the end a minute before the start.
    EXPECT_EQ(entry_payment(entry, c.project, {}, *c.settings, start, start + std::chrono::seconds(c.seconds)),
              c.payment);
  }
}

TEST(RoundToCents, HalvesAwayFromZero) {
  // 0.125 has an exact binary form, so this is a true tie of 12.5 cents and not a value slightly
  // off it. Rounding halves to even would give 0.12.
  EXPECT_EQ(round_to_cents(0.125), 0.13);
  EXPECT_EQ(round_to_cents(-0.125), -0.13);
  EXPECT_EQ(round_to_cents(2.5), 2.5);
  EXPECT_EQ(round_to_cents(0.004), 0.0);
}

// Amounts go out in the currency's own unit: whole yen, cents of roubles,
// thousandths of Kuwaiti dinars.
TEST(CurrencyUnits, AmountsCarryTheCurrencysOwnDecimals) {
  struct Case {
    const char* name;
    const char* currency;
    double amount;
    int decimals;
    double rounded;
    const char* text;
  } cases[] = {
      {"rouble", "RUB", 1234.567, 2, 1234.57, "1234.57"}, {"yen", "JPY", 145916.67, 0, 145917, "145917"},
      {"yen in small letters", "jpy", 0.5, 0, 1, "1"},    {"won", "KRW", 99.4, 0, 99, "99"},
      {"dinar", "KWD", 12.3456, 3, 12.346, "12.346"},     {"no code", "", 12.5, 2, 12.5, "12.50"},
      {"unknown code", "XYZ", 3, 2, 3, "3.00"},           {"no minus zero", "JPY", -0.4, 0, -0.0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(currency_decimals(c.currency), c.decimals);
    // This comparison treats -0.0 and 0.0 as equal, so for the -0.4 yen row only the text check
    // below can show that the minus sign is gone.
    EXPECT_EQ(round_to_minor_unit(c.amount, c.currency), c.rounded);
    EXPECT_EQ(amount_text(c.amount, c.currency), c.text);
  }
}

// One rounding, to the unit of the currency paid: a yen amount is never made
// cents first (4385.4989 would become 4385.50, then 4386).
TEST(EntryPayment, RoundsOnceToThePaidCurrencysOwnUnit) {
  // Each entry lasts exactly one hour, so the rate is also the unrounded payment and the rows test
  // nothing but the rounding. 4385.4989 gives 4385 in yen and 4385.5 in roubles.
  struct Case {
    const char* name;
    const char* currency;
    double rate;
    double payment;
  } cases[] = {
      {"yen just under a half", "JPY", 4385.4989, 4385},
      {"yen at a half", "JPY", 10.5, 11},
      {"roubles to cents", "RUB", 4385.4989, 4385.5},
      {"dinars to thousandths", "KWD", 1.2344, 1.234},
  };
  UserSettings settings;
  settings.billing_mode = "hourly";
  const Instant start = at("2025-03-10T09:00:00Z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeEntry entry;
    entry.is_billable = true;
    // No billing mode is set on the entry, so the "hourly" of the settings applies.
    entry.billable_rate = c.rate;
    entry.currency = c.currency;
    EXPECT_EQ(entry_payment(entry, nullptr, {}, settings, start, start + std::chrono::hours(1)), c.payment);
  }
}

// Who sees what depends on the viewer's default rate only where the amount comes from it.
TEST(EntryPayment, PaidAtTheDefaultRateOnlyWithoutARateOfItsOwnOrItsProjects) {
  // Neither settings object names a billing mode, so the rows without a mode of their own rely on
  // the default one being charged by the hour.
  UserSettings with_rate;
  with_rate.default_hourly_rate = 1500;
  UserSettings without_rate;
  const Project rated{"p1", "P", std::nullopt, std::nullopt, false, 40.0, std::nullopt, std::nullopt, false};
  const Project unrated{"p2", "Q", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, false};
  // The rate is looked for on the entry, then on its project, then in the settings, and the answer
  // is true only when the search gets to the last and finds a rate there. A task amount doesn't
  // fall back to the default rate, so it gives false even with one set.
  struct Case {
    const char* name;
    bool billable;
    std::optional<std::string> mode;
    std::optional<double> rate;
    const Project* project;
    const UserSettings* settings;
    bool at_default;
  } cases[] = {
      {"hourly, no rate anywhere but the default", true, std::nullopt, std::nullopt, &unrated, &with_rate, true},
      {"no project at all", true, std::string("hourly"), std::nullopt, nullptr, &with_rate, true},
      {"the entry's own rate", true, std::nullopt, 25.0, nullptr, &with_rate, false},
      {"the project's rate", true, std::nullopt, std::nullopt, &rated, &with_rate, false},
      {"no default rate: pays nothing", true, std::nullopt, std::nullopt, nullptr, &without_rate, false},
      {"not billable", false, std::nullopt, std::nullopt, nullptr, &with_rate, false},
      {"a fixed task amount", true, std::string("task"), std::nullopt, nullptr, &with_rate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeEntry entry;
    entry.is_billable = c.billable;
    entry.billing_mode = c.mode;
    entry.billable_rate = c.rate;
    EXPECT_EQ(paid_at_default_rate(entry, c.project, *c.settings), c.at_default);
  }
}

// The list's rows and the reports' rows once had their own copies of this
// rule that differed in which project's total a "project" entry shares: it is
// always the total of the project the entry's own project_id names.
TEST(EntryPayment, AProjectBudgetIsSharedOverTheEntrysOwnProject) {
  // The seventh value is the budget, 1000 for both projects; neither has an hourly rate.
  const Project budgeted{"p1", "P", std::nullopt, std::nullopt, false, std::nullopt, 1000.0, std::nullopt, false};
  const Project other{"p2", "Q", std::nullopt, std::nullopt, false, std::nullopt, 1000.0, std::nullopt, false};
  const std::vector<TimeEntry> list = {
      billable_entry("p1", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z"),
      billable_entry("p1", "2025-03-10T10:00:00Z", "2025-03-10T13:00:00Z"),
      billable_entry("p2", "2025-03-10T13:00:00Z", "2025-03-10T14:00:00Z"),
      billable_entry("p1", "2025-03-10T14:00:00Z", std::nullopt),  // running: no part of the total
  };
  const ProjectSeconds totals = project_seconds_of(list);
  // The inner parentheses keep the preprocessor from taking the commas inside the braces as
  // separators between macro arguments. p1 has one hour and three hours finished, which makes 4 *
  // 3600 seconds.
  EXPECT_EQ(totals, (ProjectSeconds{{"p1", 4 * 3600}, {"p2", 3600}}));

  UserSettings settings;
  // A payment is the budget times the entry's seconds over its project's total. For p1, 3600 of
  // 14400 seconds of 1000 pay 250, and a running entry of 1800 seconds pays 125 although its time
  // is not in the total. In the row that pairs p2 with the p1 record, the budget comes from the
  // record and the total from the id: 3600 of 3600 seconds pay the full 1000. p3 has no total to
  // divide by, so it has no payment.
  struct Case {
    const char* name;
    std::optional<std::string> project_id;
    const Project* project;
    std::int64_t seconds;
    std::optional<double> payment;
  } cases[] = {
      {"a quarter of its project's hours", "p1", &budgeted, 3600, 250.0},
      {"the rest of them", "p1", &budgeted, 3 * 3600, 750.0},
      {"a running entry's share on the finished total", "p1", &budgeted, 1800, 125.0},
      {"all of the other project's hours", "p2", &other, 3600, 1000.0},
      {"the entry's id names the total, not the record handed in", "p2", &budgeted, 3600, 1000.0},
      {"without a project id there is no project", std::nullopt, &budgeted, 3600, std::nullopt},
      {"an unknown project", "p1", nullptr, 3600, std::nullopt},
      {"a project without hours in the list", "p3", &budgeted, 3600, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry has no end time in any row; the span to be paid is given by the two instants
    // passed to entry_payment.
    const TimeEntry entry = billable_entry(c.project_id, "2025-03-10T09:00:00Z", std::nullopt);
    const Instant start = at("2025-03-10T09:00:00Z");
    EXPECT_EQ(entry_payment(entry, c.project, totals, settings, start, start + std::chrono::seconds(c.seconds)),
              c.payment);
  }
}

}  // namespace
}  // namespace th::records
