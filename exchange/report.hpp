// Reports: the rows of one user's entries in a period, their filters and payments, and the aggregated report data.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/config.hpp"
#include "records/references.hpp"
#include "records/results.hpp"
#include "records/settings.hpp"
#include "records/time/periods.hpp"
#include "records/time/time.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"

namespace th::exchange {

// The id that stands for "none of this kind" in a filter list.
inline constexpr std::string_view kNoneId = "__none__";

// Each list narrows the entries; an empty list lets every entry through.
// kNoneId in a list keeps the entries without one: an absent or empty id is
// none, and so is the user's own id as the author; an entry passes the tag
// list with any one of its tags.
struct ReportFilters {
  std::vector<std::string> client_ids;   // against client_ref_id
  std::vector<std::string> project_ids;  // against project_id
  std::vector<std::string> tag_ids;      // against the entry's tag ids
  std::vector<std::string> member_ids;   // against created_by
};

// Both "%Y-%m-%d" texts of a custom range; callers pass none unless both were given.
struct CustomDates {
  std::string start;
  std::string end;
};
std::optional<CustomDates> custom_dates(const std::optional<std::string>& start, const std::optional<std::string>& end);

// The zone text of the user signed in on this device ("UTC" without one).
Result<std::string> viewer_timezone(store::Connection& db, const records::Config& config);

// The user's own zone; a missing user, an empty zone text or a store error give UTC.
records::Zone user_timezone(store::Connection& db, std::string_view user_id);

// The custom dates as local midnights in the zone. Checked whatever the
// preset is: "Invalid date: {value}" or "Invalid date in the time zone".
Result<std::optional<records::CustomRange>> custom_range_in(const records::Zone& zone,
                                                            const std::optional<CustomDates>& dates);

// The range of `preset` at `now` in the user's zone (see user_timezone) and
// week start. Both dates make the custom range of local midnights; with one
// or none there is none. Errors: custom_range_in's, the period resolution's,
// or a store error.
Result<records::Period> period_from_args(store::Connection& db, std::string_view user_id, std::string_view preset,
                                         const std::optional<std::string>& start_date,
                                         const std::optional<std::string>& end_date, records::Instant now);

// The bounds of the entry lists: no preset, an empty one or "all" keeps
// `from` and `to` as sent; otherwise the preset's range (the short forms
// "week", "month" and "year" name this week, month and year) as stamps, by
// period_from_args.
struct ListBounds {
  std::optional<std::string> from;
  std::optional<std::string> to;
};
Result<ListBounds> resolve_list_range(store::Connection& db, std::string_view user_id,
                                      const std::optional<std::string>& preset, const std::optional<std::string>& from,
                                      const std::optional<std::string>& to, records::Instant now);

// What a report reads: whose entries, dated in which zone, in the period of
// which preset (with its custom dates), through which filters. It refers to
// the caller's values, which outlive the call it is made for.
struct ReportScope {
  std::string_view user_id;
  const records::Zone& zone;
  std::string_view preset;
  const std::optional<CustomDates>& dates;
  const ReportFilters& filters;
};

// The rows of the user's entries that start in the period (newest start
// first), dated in the scope's zone. The caller holds the store lock; the
// connection's clock is the present moment.
Result<std::vector<records::ReportRow>> load_report_entries(store::Connection& db, const ReportScope& scope);

// What load_report_entries lists, in its order, handed to `visit` one row at
// a time as the store gives them, so memory does not grow with the rows (the
// exports). A visit's error ends the walk with it. Answers the rows visited.
// Unpriced rows carry no payment (nor the viewer's rate), for a file with no
// payment cell: it is spared the pricing and, when a project has a budget,
// the first walk that adds up the budget's seconds (the CSV of 100,000
// entries, one project with a budget: 0.48 s priced, 0.31 s unpriced).
using ReportRowVisitor = std::function<Status(const records::ReportRow&)>;
enum class RowPayments { priced, unpriced };
Result<std::uint64_t> for_each_report_row(store::Connection& db, const ReportScope& scope,
                                          const ReportRowVisitor& visit, RowPayments payments = RowPayments::priced);

// The same rows in the table's order, each with its rowid, which places it
// among the others: newest start first, equal starts by ascending rowid (see
// ReportDataBuilder::add_placed). Reading in the table's order keeps SQLite
// from jumping about the file, some twice as fast over a big period.
using PlacedRowVisitor = std::function<Status(const records::ReportRow&, std::int64_t rowid)>;
Result<std::uint64_t> for_each_placed_report_row(store::Connection& db, const ReportScope& scope,
                                                 const PlacedRowVisitor& visit);

// How many currencies the paid rows of for_each_report_row are in, counted
// in one walk that builds no rows (rows the row check leaves out not
// counted): the writers show each amount's code when there are several.
Result<std::size_t> count_payment_currencies(store::Connection& db, const ReportScope& scope);

// Whether for_each_report_row would visit any row, found without reading them all.
Result<bool> has_report_rows(store::Connection& db, const ReportScope& scope);

// The check every figure and every export applies to a row: the errors
// "export: task is required" and "export: end time is before start time".
Status validate_export_row(const records::ReportRow& row);

// --- payments ---

// An amount in one currency; the currency is empty for rows that have none.
struct CurrencyAmount {
  std::string currency;
  double amount = 0;
  friend bool operator==(const CurrencyAmount&, const CurrencyAmount&) = default;
};

// Payments added up per currency and never across currencies: a total in
// roubles and dollars is two totals. Kept in whole cents (each row's payment
// is already rounded to cents), so the sums are exact.
class CurrencyTotals {
 public:
  void add(std::string_view currency, double amount);
  bool empty() const { return cents_.empty(); }
  std::size_t size() const { return cents_.size(); }
  // One per currency added, by currency code; the one without a code last.
  std::vector<CurrencyAmount> amounts() const;
  // The amount of one currency, 0 when none was added.
  double amount(std::string_view currency) const;
  friend bool operator==(const CurrencyTotals&, const CurrencyTotals&) = default;

 private:
  std::vector<std::pair<std::string, std::int64_t>> cents_;  // by code, "" last; a few currencies at most
};

// "2975229.66 RUB": two decimals, a space, the code (nothing after the space without one).
std::string payment_text(const CurrencyAmount& amount);
// The currencies of a total in their order.
std::vector<std::string> currencies_of(const CurrencyTotals& totals);

// --- aggregation ---

// `payment` adds every currency together and is kept for the record's
// JSON form; what is shown to people comes from `payments`.
struct ReportTotals {
  std::int64_t seconds = 0;
  double payment = 0;
  std::int64_t entries = 0;
  std::int64_t billable_seconds = 0;
  CurrencyTotals payments;
  // Other people's entries priced at the viewer's own default rate (see
  // ReportRow::at_viewer_rate): the total is then the viewer's own view.
  std::int64_t viewer_rate_entries = 0;
};

struct ReportSlice {
  std::string label;
  std::int64_t seconds = 0;
  double payment = 0;
  std::int64_t entries = 0;
  double share = 0;  // of the total seconds, 0 to 1
  std::optional<std::string> color;
  CurrencyTotals payments;
};

struct ReportGroup {
  std::string label;
  std::int64_t seconds = 0;
  double payment = 0;
  std::int64_t entries = 0;
  CurrencyTotals payments;
  // The first day of a period named by a date (a day, a week), so a
  // workbook can write it as a date; none for months and years.
  std::optional<std::chrono::sys_days> first_day;
};

struct ReportDetail {
  std::string period;
  std::string client;
  std::string project;
  std::string task;
  std::string tags;  // names joined by ", "
  std::int64_t seconds = 0;
  double payment = 0;
  bool billable = false;
  std::string currency;                            // the row's own
  std::optional<std::chrono::sys_days> first_day;  // as the period's group has it
};

struct ReportData {
  std::string currency;
  ReportTotals totals;
  std::vector<ReportGroup> by_period;  // oldest first
  std::vector<ReportSlice> by_client;  // largest first, like the other breakdowns
  std::vector<ReportSlice> by_project;
  std::vector<ReportSlice> by_tag;
  std::vector<ReportSlice> by_user;
  std::vector<ReportSlice> by_task;
  std::vector<ReportGroup> workload;  // one per local day, oldest first
  std::vector<ReportDetail> detailed;
  // How many detail lines the period holds in all, whatever page `detailed`
  // is: a caller asking page by page knows when it has them all.
  std::int64_t detailed_total = 0;
  std::vector<std::string> matrix_rows;            // period labels, first occurrence order
  std::vector<std::string> matrix_series;          // the ten largest clients, then "Other"
  std::vector<std::vector<double>> matrix_values;  // hours
};

// The report's parts in the report_data answer's form.
void write_json(json::Writer& writer, const CurrencyAmount& amount);
void write_json(json::Writer& writer, const CurrencyTotals& payments);
void write_json(json::Writer& writer, const ReportTotals& totals);
void write_json(json::Writer& writer, const ReportSlice& slice);
void write_json(json::Writer& writer, const ReportGroup& group);
void write_json(json::Writer& writer, const ReportDetail& detail);

// The sections a dashboard export may be asked for; none asked means all.
inline constexpr std::string_view kDashboardSections[] = {"kpi",
                                                          "chart_periods",
                                                          "chart_matrix",
                                                          "chart_trend",
                                                          "chart_pie_clients",
                                                          "chart_pie_projects",
                                                          "chart_pie_users",
                                                          "chart_pie_tasks",
                                                          "chart_calendar",
                                                          "table_periods",
                                                          "table_clients",
                                                          "table_projects",
                                                          "table_users",
                                                          "table_tasks",
                                                          "table_tags",
                                                          "table_workload",
                                                          "table_detail"};

// Cannot fail: rows that fail validate_export_row are left out of every figure.
ReportData build_report_data(const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                             std::string_view grouping, std::string_view week_start);

// build_report_data fed one row at a time, for rows that are never held all
// at once. With Details::drop the detail lines are left out: a renderer that
// shows none, or one that writes each as its row comes (see detail).
class ReportDataBuilder {
 public:
  enum class Details { keep, drop };
  ReportDataBuilder(const records::Zone& zone, std::string_view grouping, std::string_view week_start,
                    Details details = Details::keep);
  ~ReportDataBuilder();
  void reserve(std::size_t rows);
  // Rows in their order: where the figures depend on it (the report's
  // currency, a slice's colour), the first row decides.
  void add(const records::ReportRow& row);
  // Rows in any order, each placed by its rowid (see
  // for_each_placed_report_row): the figures come out as add gives them for
  // the rows in their order. Not to be mixed with add.
  void add_placed(const records::ReportRow& row, std::int64_t rowid);
  ReportData finish() &&;
  // The row's line as `detailed` would hold it; none for a row the figures leave out.
  std::optional<ReportDetail> detail(const records::ReportRow& row) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The compact JSON object, keys in field order.
std::string report_data_to_json(const ReportData& data);

}  // namespace th::exchange
