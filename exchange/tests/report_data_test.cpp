// Report aggregation: groupings, breakdowns and shares, the matrix, skipped rows and the JSON form.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "exchange/report.hpp"
#include "exchange/tests/exchange_fixture.hpp"

namespace th::exchange::testing {
namespace {

// Checks how report rows are turned into totals, periods, breakdowns by client, project, tag, user
// and task, a matrix of hours and JSON text. Most tests make rows with the shared row() helper,
// change the fields that matter, pass them to build_report_data and compare the figures with ones
// worked out by hand. The last test feeds a ReportDataBuilder row by row instead and holds it to
// what build_report_data gives for the same rows. The fixture switches messages to English around
// each test, because labels such as "— no client —" and "Other" are compared as text.
class ReportDataTest : public ::testing::Test {
 protected:
  void SetUp() override { state::set_message_language(state::Language::english); }
  // Sets Russian outright and does not restore a remembered language, so a test that runs later in
  // the same program starts from Russian whatever was set before.
  void TearDown() override { state::set_message_language(state::Language::russian); }
};

// Keeps the groups in the order given, so comparing its result checks the sorting as well as the
// texts.
std::vector<std::string> labels(const std::vector<ReportGroup>& groups) {
  std::vector<std::string> out;
  for (const ReportGroup& g : groups) out.push_back(g.label);
  return out;
}

// The rows go in newest first while the expected periods run oldest first, so the sorting is
// tested along with the labels. A week is labelled by its first day: with Monday weeks, Sunday 10
// March belongs to the week of 4 March and Monday 11 March opens its own; with Sunday weeks both
// days fall in the week of 10 March.
TEST_F(ReportDataTest, PeriodLabelsByGroupingAndWeekStart) {
  // Sunday 10 and Monday 11 March 2024.
  const std::vector<records::ReportRow> rows = {row("b", "2024-03-11T10:00:00Z", "2024-03-11T11:00:00Z"),
                                                row("a", "2024-03-10T10:00:00Z", "2024-03-10T11:00:00Z")};
  struct Case {
    const char* grouping;
    const char* week_start;
    std::vector<std::string> periods;
  } cases[] = {
      {"week", "monday", {"2024-03-04", "2024-03-11"}},
      {"week", "sunday", {"2024-03-10"}},
      {"week", "Sunday", {"2024-03-04", "2024-03-11"}},  // only the exact text starts weeks on Sunday
      {"month", "monday", {"2024-03"}},
      {"year", "monday", {"2024"}},
      {"day", "monday", {"2024-03-10", "2024-03-11"}},
      {"Month", "monday", {"2024-03-10", "2024-03-11"}},  // unknown groupings group by day
  };
  for (const Case& c : cases) {
    // All the cases fail on the same line, so the trace says which grouping and week start was
    // being tried.
    SCOPED_TRACE(std::string(c.grouping) + " " + c.week_start);
    EXPECT_EQ(labels(build_report_data(rows, records::Zone(), c.grouping, c.week_start).by_period), c.periods);
  }
}

// The row crosses local midnight, yet its two hours are not split: all 7200 seconds go to 10
// January, both in the period list and in the workload. At +03:00 the start, 22:00 UTC, is already
// 01:00 on the 11th.
TEST_F(ReportDataTest, ARowCountsOnTheLocalDayItStarts) {
  // 23:00 to 01:00 in Berlin (UTC+1 in January).
  const std::vector<records::ReportRow> rows = {row("late", "2025-01-10T22:00:00Z", "2025-01-11T00:00:00Z")};
  ReportData data = build_report_data(rows, records::parse_timezone("Europe/Berlin"), "day", "monday");
  ASSERT_EQ(data.by_period.size(), 1u);
  EXPECT_EQ(data.by_period[0].label, "2025-01-10");
  EXPECT_EQ(data.by_period[0].seconds, 7200);
  ASSERT_EQ(data.workload.size(), 1u);
  EXPECT_EQ(data.workload[0].label, "2025-01-10");
  EXPECT_EQ(data.workload[0].seconds, 7200);
  // Three hours east of UTC the same row starts on the next day.
  EXPECT_EQ(build_report_data(rows, records::parse_timezone("+03:00"), "day", "monday").workload[0].label,
            "2025-01-11");
}

// One row lasts an hour and the other three, so shares are parts of 14400 seconds: 10800 / 14400 =
// 0.75 and 3600 / 14400 = 0.25. Both are exact in binary, which is why plain equality works here.
TEST_F(ReportDataTest, BreakdownsWithSharesAndNoneLabels) {
  records::ReportRow a = row("Build", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z");
  a.client = "A";
  a.project = "Site";
  a.tags = {{"x", "#111111"}, {"y", std::nullopt}};
  a.payment = 10.5;
  a.billable = true;
  a.author_color = "#abcdef";
  records::ReportRow none = row("Build", "2025-03-10T11:00:00Z", "2025-03-10T14:00:00Z");
  // A client made only of spaces must count as no client, just as the empty author below counts as
  // no user.
  none.client = "  ";
  none.author = "";
  ReportData data = build_report_data({none, a}, records::Zone(), "day", "monday");

  ASSERT_EQ(data.by_client.size(), 2u);
  EXPECT_EQ(data.by_client[0].label, "— no client —");
  EXPECT_EQ(data.by_client[0].seconds, 10800);
  EXPECT_EQ(data.by_client[0].share, 0.75);
  EXPECT_EQ(data.by_client[1].label, "A");
  EXPECT_EQ(data.by_client[1].share, 0.25);
  EXPECT_EQ(data.by_client[1].payment, 10.5);
  // The row's colours belong to its author and its first tag; the client slice takes neither.
  EXPECT_EQ(data.by_client[1].color, std::nullopt);
  ASSERT_EQ(data.by_project.size(), 2u);
  EXPECT_EQ(data.by_project[0].label, "— no project —");
  ASSERT_EQ(data.by_user.size(), 2u);
  EXPECT_EQ(data.by_user[0].label, "— no user —");
  EXPECT_EQ(data.by_user[1].label, "Anna");
  EXPECT_EQ(data.by_user[1].color, "#abcdef");
  ASSERT_EQ(data.by_task.size(), 1u);
  // Both rows have the task "Build", so they merge into one slice that holds the whole time.
  EXPECT_EQ(data.by_task[0].entries, 2);
  EXPECT_EQ(data.by_task[0].share, 1.0);
  // A row with two tags counts in both.
  ASSERT_EQ(data.by_tag.size(), 2u);
  // Each tag gets the row's full hour, not half of it, and the untagged row makes no slice, so tag
  // shares need not add up to 1.
  EXPECT_EQ(data.by_tag[0].share, 0.25);
  EXPECT_EQ(data.by_tag[0].color, "#111111");
  EXPECT_EQ(data.by_tag[1].color, std::nullopt);

  EXPECT_EQ(data.totals.seconds, 14400);
  EXPECT_EQ(data.totals.entries, 2);
  EXPECT_EQ(data.totals.billable_seconds, 3600);
  EXPECT_EQ(data.totals.payment, 10.5);
  ASSERT_EQ(data.detailed.size(), 2u);
  EXPECT_EQ(data.detailed[0].client, "  ");  // the detail keeps the row's own texts
  EXPECT_EQ(data.detailed[1].tags, "x, y");
  EXPECT_EQ(data.detailed[1].period, "2025-03-10");
}

// Totals rank the columns: C12 has 12 hours, C3 has 3, C2 has 2 + 0.5 = 2.5 and C1 has 1.5. The
// extra half hours therefore leave C1 and C2 the two smallest, and they are the ones folded into
// "Other" after the ten named clients.
TEST_F(ReportDataTest, TwelveClientsGiveTenColumnsAndOther) {
  std::vector<records::ReportRow> rows;
  // Client k works k hours on 11 March, and the two smallest also on 10 March.
  for (int k = 1; k <= 12; ++k) {
    records::ReportRow r = row("t", "2025-03-11T00:00:00Z", "2025-03-11T00:00:00Z");
    r.client = "C" + std::to_string(k);
    // The row is made with no length and stretched here, so that k alone decides the hours.
    r.end = r.start + std::chrono::hours(k);
    rows.push_back(r);
  }
  for (int k = 1; k <= 2; ++k) {
    records::ReportRow r = row("t", "2025-03-10T00:00:00Z", "2025-03-10T00:30:00Z");
    r.client = "C" + std::to_string(k);
    rows.push_back(r);
  }
  ReportData data = build_report_data(rows, records::Zone(), "day", "monday");
  ASSERT_EQ(data.matrix_series.size(), 11u);
  EXPECT_EQ(data.matrix_series[0], "C12");
  EXPECT_EQ(data.matrix_series[9], "C3");
  EXPECT_EQ(data.matrix_series[10], "Other");
  // Rows come newest first; the matrix runs oldest first like the period list.
  EXPECT_EQ(data.matrix_rows, (std::vector<std::string>{"2025-03-10", "2025-03-11"}));
  EXPECT_EQ(labels(data.by_period), data.matrix_rows);
  ASSERT_EQ(data.matrix_values.size(), 2u);
  EXPECT_EQ(data.matrix_values[1][0], 12.0);
  EXPECT_EQ(data.matrix_values[1][10], 3.0);  // C1 and C2 on 11 March
  // C12 did not work on 10 March; its cell is still there, holding zero, so the value columns stay
  // in line with matrix_series.
  EXPECT_EQ(data.matrix_values[0][0], 0.0);
  EXPECT_EQ(data.matrix_values[0][10], 1.0);  // C1 and C2 half an hour each on 10 March

  // The first ten rows are C1 to C10 on 11 March. Exactly ten clients all get their own column, so
  // no "Other" is added.
  rows.resize(10);
  EXPECT_EQ(build_report_data(rows, records::Zone(), "day", "monday").matrix_series.size(), 10u);
}

// One bad row has a task of blanks only, the other ends before it starts. Comparing the whole JSON
// text with that of the good row alone shows a leak into any figure it carries, not just the
// totals.
TEST_F(ReportDataTest, RowsFailingTheCheckChangeNothing) {
  records::ReportRow good = row("Work", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z");
  records::ReportRow blank = row(" \t", "2025-03-10T09:00:00Z", "2025-03-10T12:00:00Z");
  // This row comes first in the input, so if it were counted its USD would become the report's
  // currency.
  blank.currency = "USD";
  records::ReportRow backward = row("Work", "2025-03-10T12:00:00Z", "2025-03-10T11:00:00Z");
  backward.client = "B";
  const std::string alone = report_data_to_json(build_report_data({good}, records::Zone(), "day", "monday"));
  EXPECT_EQ(report_data_to_json(build_report_data({blank, good, backward}, records::Zone(), "day", "monday")), alone);
}

// The first row has no currency and is passed over, so the second gives USD; the later EUR does
// not replace it. With no currency in any row the result is an empty text.
TEST_F(ReportDataTest, CurrencyOfTheFirstCountedRowThatHasOne) {
  records::ReportRow none = row("a", "2025-03-10T12:00:00Z", "2025-03-10T13:00:00Z");
  none.currency = "";
  records::ReportRow usd = row("b", "2025-03-10T10:00:00Z", "2025-03-10T11:00:00Z");
  usd.currency = "USD";
  usd.payment = 5;
  records::ReportRow eur = row("c", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z");
  eur.currency = "EUR";
  eur.payment = 7;
  ReportData data = build_report_data({none, usd, eur}, records::Zone(), "day", "monday");
  EXPECT_EQ(data.currency, "USD");
  EXPECT_EQ(data.totals.payment, 12.0);  // the record's one figure adds them up
  // What is shown is kept per currency, by code.
  EXPECT_EQ(data.totals.payments.amounts(), (std::vector<CurrencyAmount>{{"EUR", 7}, {"USD", 5}}));
  EXPECT_EQ(build_report_data({none}, records::Zone(), "day", "monday").currency, "");
}

// Payments add up per currency, in exact cents, in the totals and in every
// group and slice; a row without a currency is its own total, listed last.
TEST_F(ReportDataTest, PaymentsAreTotalledPerCurrency) {
  struct Paid {
    const char* currency;
    double payment;
    const char* client;
  } paid[] = {
      {"RUB", 2975229.56, "ООО «Ромашка»"}, {"RUB", 0.1, "ООО «Ромашка»"}, {"USD", 114674.53, "Globex"},
      {"USD", 0.2, "ООО «Ромашка»"},        {"EUR", 9999.89, "Globex"},    {"", 12.5, "Globex"},
  };
  std::vector<records::ReportRow> rows;
  for (const Paid& p : paid) {
    records::ReportRow r = row("Work", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z");
    r.currency = p.currency;
    r.payment = p.payment;
    r.client = p.client;
    rows.push_back(std::move(r));
  }
  // A row with a currency but no payment adds nothing to that currency.
  records::ReportRow unpaid = row("Work", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z");
  unpaid.currency = "GBP";
  rows.push_back(unpaid);
  const ReportData data = build_report_data(rows, records::Zone(), "month", "monday");
  // Sums such as 2975229.56 + 0.1 are compared with == to 2975229.66, so adding up plain doubles
  // and keeping their rounding error could fail here. GBP must be absent, as its only row has no
  // payment.
  const std::vector<CurrencyAmount> all{{"EUR", 9999.89}, {"RUB", 2975229.66}, {"USD", 114674.73}, {"", 12.5}};
  EXPECT_EQ(data.totals.payments.amounts(), all);
  ASSERT_EQ(data.by_period.size(), 1u);
  EXPECT_EQ(data.by_period[0].payments.amounts(), all);
  EXPECT_EQ(data.workload[0].payments.amounts(), all);
  // Returns a copy of the slice and dereferences the search result unchecked, so the label must be
  // one that by_client holds.
  const auto client = [&](std::string_view label) {
    return *std::find_if(data.by_client.begin(), data.by_client.end(),
                         [&](const ReportSlice& s) { return s.label == label; });
  };
  EXPECT_EQ(client("ООО «Ромашка»").payments.amounts(),
            (std::vector<CurrencyAmount>{{"RUB", 2975229.66}, {"USD", 0.2}}));
  EXPECT_EQ(client("Globex").payments.amounts(),
            (std::vector<CurrencyAmount>{{"EUR", 9999.89}, {"USD", 114674.53}, {"", 12.5}}));
  std::vector<std::string> texts;
  for (const CurrencyAmount& a : data.totals.payments.amounts()) texts.push_back(payment_text(a));
  // The amount has two decimals, then a space, then the code; without a currency the space stays,
  // hence "12.50 ".
  EXPECT_EQ(texts, (std::vector<std::string>{"9999.89 EUR", "2975229.66 RUB", "114674.73 USD", "12.50 "}));
}

TEST_F(ReportDataTest, JsonFormOfEmptyAndSmallReports) {
  // With no rows the keys all stay, with zeros and empty arrays, and the comparison as text also
  // fixes the key order and the number forms, such as 0 for seconds but 0.0 for payment.
  EXPECT_EQ(report_data_to_json(build_report_data({}, records::Zone(), "day", "monday")),
            R"({"currency":"","totals":{"seconds":0,"payment":0.0,"payments":[],"entries":0,"billable_seconds":0},)"
            R"("by_period":[],"by_client":[],"by_project":[],"by_tag":[],"by_user":[],"by_task":[],"workload":[],)"
            R"("detailed":[],"detailed_total":0,"matrix_rows":[],"matrix_series":[],"matrix_values":[]})");

  records::ReportRow r = row("Fix", "2025-03-10T09:00:00Z", "2025-03-10T10:30:00Z");
  r.client = "A";
  r.payment = 12.5;
  r.billable = true;
  r.tags = {{"x", "#fff000"}};
  // Grouping by month changes the periods, the detail's period and the matrix rows to "2025-03",
  // while the workload stays by day. Matrix values are hours: 5400 seconds give 1.5.
  EXPECT_EQ(
      report_data_to_json(build_report_data({r}, records::Zone(), "month", "monday")),
      R"({"currency":"RUB","totals":{"seconds":5400,"payment":12.5,"payments":[{"currency":"RUB","amount":12.5}],"entries":1,"billable_seconds":5400},)"
      R"("by_period":[{"label":"2025-03","seconds":5400,"payment":12.5,"payments":[{"currency":"RUB","amount":12.5}],"entries":1}],)"
      R"("by_client":[{"label":"A","seconds":5400,"payment":12.5,"payments":[{"currency":"RUB","amount":12.5}],"entries":1,"share":1.0,"color":null}],)"
      R"("by_project":[{"label":"— no project —","seconds":5400,"payment":12.5,"payments":[{"currency":"RUB","amount":12.5}],"entries":1,"share":1.0,"color":null}],)"
      R"("by_tag":[{"label":"x","seconds":5400,"payment":12.5,"payments":[{"currency":"RUB","amount":12.5}],"entries":1,"share":1.0,"color":"#fff000"}],)"
      R"("by_user":[{"label":"Anna","seconds":5400,"payment":12.5,"payments":[{"currency":"RUB","amount":12.5}],"entries":1,"share":1.0,"color":null}],)"
      R"("by_task":[{"label":"Fix","seconds":5400,"payment":12.5,"payments":[{"currency":"RUB","amount":12.5}],"entries":1,"share":1.0,"color":null}],)"
      R"("workload":[{"label":"2025-03-10","seconds":5400,"payment":12.5,"payments":[{"currency":"RUB","amount":12.5}],"entries":1}],)"
      R"("detailed":[{"period":"2025-03","client":"A","project":"","task":"Fix","tags":"x","seconds":5400,)"
      R"("payment":12.5,"billable":true}],"detailed_total":1,)"
      R"("matrix_rows":["2025-03"],"matrix_series":["A"],"matrix_values":[[1.5]]})");
}

// Rows added in any order, each placed by its rowid, give the figures of the
// rows in their order: where the first row decides (the currency, a slice's
// colour), the newest start does, equal starts by the lower rowid.
TEST_F(ReportDataTest, PlacedRowsInAnyOrderGiveTheFiguresOfTheRowsInOrder) {
  struct Placed {
    records::ReportRow row;
    std::int64_t rowid;
  };
  // Start and end are first the same text, then the end moves an hour on; rows differ only in
  // start, currency, colours and rowid.
  const auto make = [](const char* start, const char* currency, std::optional<std::string> author_color,
                       std::optional<std::string> tag_color, std::int64_t rowid) {
    records::ReportRow r = row("Build", start, start);
    r.end = r.start + std::chrono::hours(1);
    r.currency = currency;
    r.author = "Bob";
    r.author_color = std::move(author_color);
    r.tags = {{"x", std::move(tag_color)}};
    return Placed{r, rowid};
  };
  // In their order: newest start first, the two at 10:00 by rowid.
  const std::vector<Placed> ordered = {
      make("2025-03-12T09:00:00Z", "", std::nullopt, std::nullopt, 9),
      make("2025-03-11T10:00:00Z", "EUR", "#222222", "#aaaaaa", 3),
      make("2025-03-11T10:00:00Z", "USD", "#333333", "#bbbbbb", 7),
      make("2025-03-10T08:00:00Z", "RUB", "#444444", "#cccccc", 1),
  };
  std::vector<records::ReportRow> rows;
  for (const Placed& p : ordered) rows.push_back(p.row);
  const ReportData expected = build_report_data(rows, records::Zone(), "day", "monday");
  // Pins the reference itself, so the comparisons below cannot pass merely because both ways of
  // building are wrong alike.
  ASSERT_EQ(expected.currency, "EUR");
  ASSERT_EQ(expected.by_user[0].color, "#222222");

  // Must start in ascending order: next_permutation returns false on wrapping round to it, so the
  // loop tries all 24 orders.
  std::vector<std::size_t> order = {0, 1, 2, 3};
  const records::Zone utc;  // the builder keeps a reference to its zone
  do {
    // A fresh builder for each order, since finish() is called on it as an rvalue. Details are
    // dropped, and the loop compares only aggregated figures.
    ReportDataBuilder builder(utc, "day", "monday", ReportDataBuilder::Details::drop);
    for (const std::size_t i : order) builder.add_placed(ordered[i].row, ordered[i].rowid);
    const ReportData data = std::move(builder).finish();
    EXPECT_EQ(data.currency, expected.currency);
    EXPECT_EQ(data.by_user[0].color, expected.by_user[0].color);
    EXPECT_EQ(data.by_tag[0].color, expected.by_tag[0].color);
    EXPECT_EQ(data.totals.seconds, expected.totals.seconds);
    EXPECT_EQ(data.totals.payments, expected.totals.payments);
    EXPECT_EQ(labels(data.by_period), labels(expected.by_period));
    EXPECT_EQ(data.matrix_rows, expected.matrix_rows);
    EXPECT_EQ(data.matrix_values, expected.matrix_values);
  } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
}  // namespace th::exchange::testing
