// The dashboard PDF: key figures, bar, line, donut and calendar charts and tables, drawn as plain vector shapes.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "exchange/dashboard.hpp"
#include "exchange/detail/dashboard_layout.hpp"
#include "exchange/detail/texts.hpp"
#include "records/time/periods.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace {

using detail::ChartSeries;
using detail::DashboardLayout;
using detail::fixed;
using detail::kBarColor;
using detail::TableRow;

// The payment cell: the amount alone when the report has one currency (or
// none), else one line per currency with its code.
std::vector<std::string> payment_cell(const CurrencyTotals& payments, double payment, bool several) {
  if (!several) return {fixed(payment, 2)};
  std::vector<std::string> lines;
  for (const CurrencyAmount& a : payments.amounts()) lines.push_back(payment_text(a));
  // A group without payments in a multi-currency report still shows a plain 0.00 with no code, so
  // its cell is never left without a line.
  if (lines.empty()) lines.push_back(fixed(0, 2));
  return lines;
}

// Each inner list is one cell, given as its lines of text. The cell order label, time, payment,
// entries must match the headers passed to the table beside these rows.
std::vector<TableRow> group_rows(const std::vector<ReportGroup>& groups, bool several) {
  std::vector<TableRow> rows;
  for (const ReportGroup& g : groups) {
    rows.push_back({{g.label},
                    {records::format_duration_hms(g.seconds)},
                    payment_cell(g.payments, g.payment, several),
                    {std::to_string(g.entries)}});
  }
  return rows;
}

std::vector<TableRow> slice_rows(const std::vector<ReportSlice>& slices, bool several) {
  std::vector<TableRow> rows;
  for (const ReportSlice& s : slices) {
    // The share is a fraction, so 0.256 prints as 26%. Rows are rounded one by one, so three equal
    // thirds read 33% each and add up to 99%.
    rows.push_back({{s.label},
                    {records::format_duration_hms(s.seconds)},
                    payment_cell(s.payments, s.payment, several),
                    {fixed(s.share * 100, 0) + "%"}});
  }
  return rows;
}

std::vector<std::string> translated(std::initializer_list<const char*> keys) {
  std::vector<std::string> out;
  for (const char* key : keys) out.push_back(state::tr(key));
  return out;
}

}  // namespace

// A name that matches no section is ignored without an error, so a list holding just unknown names
// selects nothing.
bool section_selected(const std::vector<std::string>& sections, std::string_view name) {
  return sections.empty() || std::find(sections.begin(), sections.end(), name) != sections.end();
}

// A quarter of the maximum is rounded up to a round step, then the top is the first multiple of
// that step to reach the maximum. For 7, raw is 1.75, the step 2 and the ticks 0, 2, 4, 6, 8. Zero
// or a negative maximum counts as 1, giving 0, 0.5, 1.
NiceTicks nice_ticks(double max) {
  const double m = max > 0 ? max : 1;
  const double raw = m * 0.25;
  // The power of ten at or below raw, which leaves r between 1 and 10. The lower bound of 1e-9
  // keeps the logarithm finite.
  const double magnitude = std::pow(10.0, std::floor(std::log10(std::max(raw, 1e-9))));
  const double r = raw / magnitude;
  const double nice = r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10;
  const double step = magnitude * nice;
  NiceTicks out;
  out.top = std::ceil(m / step) * step;
  // Adding the step repeatedly gathers rounding error; without the small tolerance the tick at the
  // top could be lost.
  for (double t = 0; t <= out.top + 1e-9; t += step) out.ticks.push_back(t);
  return out;
}

std::string format_axis_number(double value) {
  // The tolerance lets a tick that is whole but for a tiny surplus from the summing print without
  // a decimal.
  return fixed(value, std::abs(value - std::trunc(value)) < 1e-6 ? 0 : 1);
}

Result<std::string> draw_dashboard_pdf(PdfCanvas& canvas, std::string_view title, const ReportData& data,
                                       std::string_view metric, const std::vector<std::string>& sections) {
  const PdfFaces faces = TH_TRY(embed_dejavu_faces(canvas));
  DashboardLayout layout(canvas, faces);
  layout.title(title);
  const auto selected = [&](std::string_view name) { return section_selected(sections, name); };
  const bool payment = metric == "payment";
  // The metric affects the period bars alone; the matrix chart is labelled in hours whichever is
  // chosen.
  const std::string metric_label = state::tr(payment ? "metric.payment" : "metric.time_hours");

  // The order of these checks fixes the order in the document; the order of names in the request
  // has no effect.
  if (selected("kpi")) layout.key_figures(data);
  if (selected("chart_periods")) {
    std::vector<std::string> categories;
    for (const ReportGroup& g : data.by_period) categories.push_back(g.label);
    std::vector<ChartSeries> series;
    const std::vector<std::string> currencies = currencies_of(data.totals.payments);
    if (payment && currencies.size() > 1) {
      // Payments in several currencies are bars side by side, one series each, never one sum.
      for (std::size_t j = 0; j < currencies.size(); ++j) {
        // Colours start over after twelve series, so index 12 takes the first one again.
        ChartSeries s{currencies[j], kChartPalette[j % 12], {}};
        // One value per period, in the order of the categories, keeps the bars under their labels.
        for (const ReportGroup& g : data.by_period) s.values.push_back(g.payments.amount(currencies[j]));
        series.push_back(std::move(s));
      }
    } else {
      ChartSeries s{metric_label, kBarColor, {}};
      for (const ReportGroup& g : data.by_period) {
        // Seconds become fractional hours: 5400 gives 1.5.
        s.values.push_back(payment ? g.payment : static_cast<double>(g.seconds) / 3600.0);
      }
      series.push_back(std::move(s));
    }
    layout.bar_chart(state::tr("sheet.periods"), metric_label, categories, series);
  }
  // A selected matrix is left out when it has no rows or no series.
  if (selected("chart_matrix") && !data.matrix_rows.empty() && !data.matrix_series.empty()) {
    std::vector<ChartSeries> series;
    for (std::size_t j = 0; j < data.matrix_series.size(); ++j) {
      ChartSeries s{data.matrix_series[j], kChartPalette[j % 12], {}};
      for (std::size_t i = 0; i < data.matrix_rows.size(); ++i) {
        // Values are stored by row and then series, and are turned here into one list per series.
        // A missing row or a short one is drawn as 0, so the lists stay as long as the row labels.
        const bool has = i < data.matrix_values.size() && j < data.matrix_values[i].size();
        s.values.push_back(has ? data.matrix_values[i][j] : 0);
      }
      series.push_back(std::move(s));
    }
    layout.bar_chart(state::tr("report.matrix_title"), state::tr("metric.time_hours"), data.matrix_rows, series);
  }
  if (selected("chart_trend")) layout.trend(data.workload);
  if (selected("chart_pie_clients")) layout.donut(state::tr("report.clients_title"), data.by_client);
  if (selected("chart_pie_projects")) layout.donut(state::tr("report.projects_title"), data.by_project);
  if (selected("chart_pie_users")) layout.donut(state::tr("report.users_title"), data.by_user);
  if (selected("chart_pie_tasks")) layout.donut(state::tr("report.tasks_title"), data.by_task);
  if (selected("chart_calendar")) layout.calendar(data.workload);

  // Decided from the totals for the whole report, so the tables agree: once two currencies occur,
  // a group with just one still shows its code.
  const bool several = data.totals.payments.size() > 1;
  const auto group_headers = translated({"col.period", "col.time", "col.payment", "col.entries"});
  if (selected("table_periods"))
    layout.table(state::tr("report.periods_table"), group_headers, group_rows(data.by_period, several));
  if (selected("table_clients")) {
    layout.table(state::tr("report.clients_table"), translated({"col.client", "col.time", "col.payment", "col.share"}),
                 slice_rows(data.by_client, several));
  }
  if (selected("table_projects")) {
    layout.table(state::tr("report.projects_table"),
                 translated({"col.project", "col.time", "col.payment", "col.share"}),
                 slice_rows(data.by_project, several));
  }
  if (selected("table_users")) {
    layout.table(state::tr("report.users_table"), translated({"col.user", "col.time", "col.payment", "col.share"}),
                 slice_rows(data.by_user, several));
  }
  if (selected("table_tags")) {
    layout.table(state::tr("sheet.tags"), translated({"col.tag", "col.time", "col.payment", "col.share"}),
                 slice_rows(data.by_tag, several));
  }
  // Workload rows are groups like the periods, so they share those headers and end in an entry
  // count instead of a share.
  if (selected("table_workload"))
    layout.table(state::tr("sheet.workload"), group_headers, group_rows(data.workload, several));
  // Comes after the last drawing call. A caller with a streaming canvas receives the bytes through
  // its sink and takes just success or failure from this result.
  return canvas.save();
}

Result<std::string> render_dashboard_pdf(std::string_view title, const ReportData& data, std::string_view metric,
                                         const std::vector<std::string>& sections) {
  // The title serves twice, for the document itself and as the heading drawn on the page.
  std::unique_ptr<PdfCanvas> canvas = new_pdf_document(title);
  return draw_dashboard_pdf(*canvas, title, data, metric, sections);
}

}  // namespace th::exchange
