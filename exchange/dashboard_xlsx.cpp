// The dashboard workbook: summary, period, matrix, breakdown, workload and detail sheets with native charts.
#include <charconv>
#include <cmath>

#include "exchange/dashboard.hpp"
#include "exchange/detail/xlsx_book.hpp"
#include "records/periods.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace {

using detail::xlsx_error;

// Hours, payments and shares go in as numbers of two decimals, halves away from zero.
double two_decimals(double value) { return std::round(value * 100) / 100; }

std::string fixed(double value, int decimals) {
  if (value == 0) value = 0;
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// Writes cells on one sheet and keeps the first failure.
class SheetWriter {
 public:
  SheetWriter(lxw_worksheet* sheet, lxw_format* number) : sheet_(sheet), number_(number) {}

  void text(lxw_row_t row, lxw_col_t col, const std::string& value) {
    keep(worksheet_write_string(sheet_, row, col, value.c_str(), nullptr));
  }
  void hundredths(lxw_row_t row, lxw_col_t col, double value) {
    keep(worksheet_write_number(sheet_, row, col, two_decimals(value), number_));
  }
  void number(lxw_row_t row, lxw_col_t col, double value) {
    keep(worksheet_write_number(sheet_, row, col, value, nullptr));
  }
  void headers(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) text(0, static_cast<lxw_col_t>(i), texts[i]);
  }
  void keep(lxw_error e) {
    if (e != LXW_NO_ERROR && error_ == LXW_NO_ERROR) error_ = e;
  }
  Status status() const {
    if (error_ != LXW_NO_ERROR) return fail(xlsx_error(error_));
    return {};
  }
  lxw_worksheet* sheet() const { return sheet_; }

 private:
  lxw_worksheet* sheet_;
  lxw_format* number_;
  lxw_error error_ = LXW_NO_ERROR;
};

class DashboardBook {
 public:
  DashboardBook(lxw_workbook* workbook, lxw_format* number) : workbook_(workbook), number_(number) {}

  Result<SheetWriter> sheet(const std::string& name) {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
    if (sheet == nullptr) return fail_message("the workbook refused the sheet name " + name);
    return SheetWriter(sheet, number_);
  }

  // A chart at (row, col) with one series per (name, value column) over rows 1 to n.
  Status chart(SheetWriter& sheet, const std::string& sheet_name, std::uint8_t type, const std::string& title,
               int width, int height, lxw_row_t row, lxw_col_t col, lxw_row_t n,
               const std::vector<std::pair<std::string, lxw_col_t>>& series, bool legend_bottom) {
    lxw_chart* chart = workbook_add_chart(workbook_, type);
    if (chart == nullptr) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
    chart_title_set_name(chart, title.c_str());
    if (legend_bottom) chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    for (const auto& [name, value_col] : series) {
      lxw_chart_series* s = chart_add_series(chart, nullptr, nullptr);
      if (s == nullptr) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
      chart_series_set_categories(s, sheet_name.c_str(), 1, 0, n, 0);
      chart_series_set_values(s, sheet_name.c_str(), 1, value_col, n, value_col);
      chart_series_set_name(s, name.c_str());
    }
    // libxlsxwriter's default chart is 480 × 288 pixels.
    lxw_chart_options options{};
    options.x_scale = width / 480.0;
    options.y_scale = height / 288.0;
    sheet.keep(worksheet_insert_chart_opt(sheet.sheet(), row, col, chart, &options));
    return sheet.status();
  }

  Status group_sheet(const std::string& name, const std::vector<ReportGroup>& groups) {
    SheetWriter sheet = TH_TRY(this->sheet(name));
    write_groups(sheet, groups);
    return sheet.status();
  }

  Status slice_sheet(const std::string& name, const std::string& first_header, const std::vector<ReportSlice>& slices,
                     bool with_chart) {
    SheetWriter sheet = TH_TRY(this->sheet(name));
    sheet.headers({first_header, state::tr("col.hours"), state::tr("col.time"), state::tr("col.payment"),
                   state::tr("col.entries"), state::tr("col.share")});
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const auto row = static_cast<lxw_row_t>(i + 1);
      const ReportSlice& s = slices[i];
      sheet.text(row, 0, s.label);
      sheet.hundredths(row, 1, static_cast<double>(s.seconds) / 3600.0);
      sheet.text(row, 2, records::format_duration_hms(s.seconds));
      sheet.hundredths(row, 3, s.payment);
      sheet.number(row, 4, static_cast<double>(s.entries));
      sheet.hundredths(row, 5, s.share);
    }
    TH_TRY_VOID(sheet.status());
    if (!with_chart || slices.empty()) return {};
    return chart(sheet, name, LXW_CHART_PIE, name, 420, 300, 1, 7, static_cast<lxw_row_t>(slices.size()),
                 {{state::tr("col.hours"), 1}}, false);
  }

  void write_groups(SheetWriter& sheet, const std::vector<ReportGroup>& groups) {
    sheet.headers({state::tr("col.period"), state::tr("col.hours"), state::tr("col.time"), state::tr("col.payment"),
                   state::tr("col.entries")});
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const auto row = static_cast<lxw_row_t>(i + 1);
      const ReportGroup& g = groups[i];
      sheet.text(row, 0, g.label);
      sheet.hundredths(row, 1, static_cast<double>(g.seconds) / 3600.0);
      sheet.text(row, 2, records::format_duration_hms(g.seconds));
      sheet.hundredths(row, 3, g.payment);
      sheet.number(row, 4, static_cast<double>(g.entries));
    }
  }

 private:
  lxw_workbook* workbook_;
  lxw_format* number_;
};

Status summary_sheet(DashboardBook& book, const ReportData& data) {
  SheetWriter sheet = TH_TRY(book.sheet(state::tr("sheet.summary")));
  sheet.headers({state::tr("col.indicator"), state::tr("col.value")});
  const ReportTotals& t = data.totals;
  const std::int64_t days = static_cast<std::int64_t>(data.workload.size());
  const std::pair<std::string, std::string> rows[] = {
      {state::tr("kpi.total_time"), records::format_duration_hms(t.seconds)},
      {state::tr("col.payment"), fixed(t.payment, 2) + " " + data.currency},
      {state::tr("kpi.entries"), std::to_string(t.entries)},
      {state::tr("kpi.billable_time"), records::format_duration_hms(t.billable_seconds)},
      {"% billable",
       fixed(t.seconds > 0 ? static_cast<double>(t.billable_seconds) * 100 / static_cast<double>(t.seconds) : 0, 0) +
           "%"},
      {state::tr("kpi.avg_per_day"), records::format_duration_hms(days > 0 ? t.seconds / days : 0)},
      {state::tr("kpi.top_client"), data.by_client.empty() ? std::string() : data.by_client.front().label},
      {state::tr("kpi.top_project"), data.by_project.empty() ? std::string() : data.by_project.front().label},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    sheet.text(static_cast<lxw_row_t>(i + 1), 0, rows[i].first);
    sheet.text(static_cast<lxw_row_t>(i + 1), 1, rows[i].second);
  }
  sheet.keep(worksheet_set_column(sheet.sheet(), 0, 0, 22, nullptr));
  sheet.keep(worksheet_set_column(sheet.sheet(), 1, 1, 28, nullptr));
  return sheet.status();
}

Status matrix_sheet(DashboardBook& book, const ReportData& data) {
  const std::string name = state::tr("sheet.matrix");
  SheetWriter sheet = TH_TRY(book.sheet(name));
  sheet.text(0, 0, state::tr("col.period"));
  for (std::size_t j = 0; j < data.matrix_series.size(); ++j) {
    sheet.text(0, static_cast<lxw_col_t>(j + 1), data.matrix_series[j]);
  }
  for (std::size_t i = 0; i < data.matrix_rows.size(); ++i) {
    const auto row = static_cast<lxw_row_t>(i + 1);
    sheet.text(row, 0, data.matrix_rows[i]);
    if (i >= data.matrix_values.size()) continue;
    for (std::size_t j = 0; j < data.matrix_values[i].size(); ++j) {
      sheet.hundredths(row, static_cast<lxw_col_t>(j + 1), data.matrix_values[i][j]);
    }
  }
  TH_TRY_VOID(sheet.status());
  if (data.matrix_rows.empty() || data.matrix_series.empty()) return {};
  std::vector<std::pair<std::string, lxw_col_t>> series;
  for (std::size_t j = 0; j < data.matrix_series.size(); ++j) {
    series.emplace_back(data.matrix_series[j], static_cast<lxw_col_t>(j + 1));
  }
  return book.chart(sheet, name, LXW_CHART_COLUMN, state::tr("report.matrix_title"), 720, 380, 1,
                    static_cast<lxw_col_t>(data.matrix_series.size() + 2),
                    static_cast<lxw_row_t>(data.matrix_rows.size()), series, true);
}

Status detail_sheet(DashboardBook& book, const ReportData& data) {
  SheetWriter sheet = TH_TRY(book.sheet(state::tr("sheet.detail")));
  sheet.headers({state::tr("col.period"), state::tr("col.client"), state::tr("col.project"), state::tr("col.task"),
                 state::tr("col.tags"), state::tr("col.time"), state::tr("col.payment"), "Billable"});
  for (std::size_t i = 0; i < data.detailed.size(); ++i) {
    const auto row = static_cast<lxw_row_t>(i + 1);
    const ReportDetail& d = data.detailed[i];
    sheet.text(row, 0, d.period);
    sheet.text(row, 1, d.client);
    sheet.text(row, 2, d.project);
    sheet.text(row, 3, d.task);
    sheet.text(row, 4, d.tags);
    sheet.text(row, 5, records::format_duration_hms(d.seconds));
    sheet.number(row, 6, d.payment);
    sheet.text(row, 7, d.billable ? "Yes" : "No");
  }
  return sheet.status();
}

}  // namespace

Result<std::string> render_dashboard_xlsx(const ReportData& data, std::string_view metric,
                                          const std::vector<std::string>& sections) {
  detail::XlsxBook workbook = TH_TRY(detail::XlsxBook::create("dashboard"));
  lxw_format* number = workbook_add_format(workbook.get());
  if (number == nullptr) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
  format_set_num_format(number, "0.00");
  DashboardBook book(workbook.get(), number);
  const auto selected = [&](std::string_view name) { return section_selected(sections, name); };

  if (selected("kpi")) TH_TRY_VOID(summary_sheet(book, data));
  if (selected("chart_periods") || selected("table_periods")) {
    const std::string name = state::tr("sheet.periods");
    SheetWriter sheet = TH_TRY(book.sheet(name));
    book.write_groups(sheet, data.by_period);
    TH_TRY_VOID(sheet.status());
    if (selected("chart_periods") && !data.by_period.empty()) {
      const bool payment = metric == "payment";
      TH_TRY_VOID(book.chart(sheet, name, LXW_CHART_COLUMN, name, 660, 360, 1, 6,
                             static_cast<lxw_row_t>(data.by_period.size()),
                             {{state::tr(payment ? "metric.payment" : "metric.time_hours"), payment ? 3 : 1}}, false));
    }
  }
  if (selected("chart_matrix")) TH_TRY_VOID(matrix_sheet(book, data));
  const struct {
    const char* sheet;
    const char* header;
    const std::vector<ReportSlice>& slices;
    const char* table;
    const char* chart;  // none for the tags
  } breakdowns[] = {
      {"sheet.clients", "col.client", data.by_client, "table_clients", "chart_pie_clients"},
      {"sheet.projects", "col.project", data.by_project, "table_projects", "chart_pie_projects"},
      {"sheet.tags", "col.tag", data.by_tag, "table_tags", nullptr},
      {"sheet.users", "col.user", data.by_user, "table_users", "chart_pie_users"},
      {"sheet.tasks", "col.task", data.by_task, "table_tasks", "chart_pie_tasks"},
  };
  for (const auto& b : breakdowns) {
    const bool chart = b.chart != nullptr && selected(b.chart);
    if (!selected(b.table) && !chart) continue;
    TH_TRY_VOID(book.slice_sheet(state::tr(b.sheet), state::tr(b.header), b.slices, chart));
  }
  if (selected("table_workload")) TH_TRY_VOID(book.group_sheet(state::tr("sheet.workload"), data.workload));
  if (selected("table_detail")) TH_TRY_VOID(detail_sheet(book, data));
  return workbook.save();
}

}  // namespace th::exchange
