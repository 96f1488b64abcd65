// The dashboard workbook: summary, period, matrix, breakdown, workload and detail sheets with native charts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "exchange/dashboard.hpp"
#include "exchange/detail/texts.hpp"
#include "exchange/detail/xlsx_book.hpp"
#include "records/payments.hpp"
#include "records/time/periods.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace {

using detail::xlsx_error;

// The entries workbook's typed forms: a date, and a length of time in hours past 24.
constexpr const char* kDateFormat = "yyyy-mm-dd";
// The brackets keep the hours counting instead of starting again after a full day: 90000 seconds
// is stored as 90000 / 86400 = 1.0417 days and reads 25:00:00.
constexpr const char* kDurationFormat = "[hh]:mm:ss";

// Hours, payments and shares go in as numbers of two decimals, halves away from zero.
double two_decimals(double value) { return std::round(value * 100) / 100; }

using detail::fixed;

// How many character widths a text takes in a spreadsheet cell: wide East
// Asian characters and emoji two, joiners and marks none.
std::size_t display_width(std::string_view text) {
  // Decodes UTF-8 by hand, one code point per turn of the loop, and adds up the width of each. A
  // byte count would not do: one Han character is three bytes but two widths.
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte tells how many bytes follow it, and 0x3F >> extra masks off its marker bits.
    // For "é", bytes C3 A9, extra is 1 and the mask 0x1F leaves 3; the loop then makes (3 << 6) |
    // 0x29 = 0xE9.
    const std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    // The bound on the size keeps a text that ends in the middle of a character from being read
    // past its end; `at` then steps beyond the size and the outer loop stops.
    for (std::size_t i = 1; i <= extra && at + i < text.size(); ++i) {
      c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    at += extra + 1;
    // This test has to come before the wide one: the skin tones 0x1F3FB to 0x1F3FF lie inside the
    // emoji range below and would count two, although they only colour the emoji before them.
    if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x0300 && c <= 0x036F) || (c >= 0x1F3FB && c <= 0x1F3FF)) {
      continue;
    }
    // With these ranges three Han characters measure 6, the same as six Latin letters.
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

// Column widths, in character units, from the longest value written into
// each column, so no number shows as "###" and no text is hidden.
constexpr double kColumnPadding = 2;
constexpr double kNarrowestColumn = 8;
// A longer text stops widening its column here. It is still written to its cell, so only the view
// of it is limited.
constexpr double kWidestColumn = 80;

// Writes cells on one sheet, keeps the first failure and the longest value of each column.
class SheetWriter {
 public:
  // `cut` counts the texts cut to a cell's size.
  SheetWriter(lxw_worksheet* sheet, lxw_format* number, std::uint64_t& cut)
      : sheet_(sheet), number_(number), cut_(&cut) {}

  void text(lxw_row_t row, lxw_col_t col, const std::string& value) {
    std::string shown = value;
    if (detail::fit_cell(shown)) ++*cut_;
    keep(worksheet_write_string(sheet_, row, col, shown.c_str(), nullptr));
    seen(col, display_width(value));
  }
  // The value is rounded before it is written, so the cell holds what it shows: 5000 seconds are
  // 1.3889 hours and go in as 1.39. The width is measured on that same text, here four characters.
  void hundredths(lxw_row_t row, lxw_col_t col, double value) {
    keep(worksheet_write_number(sheet_, row, col, two_decimals(value), number_));
    seen(col, fixed(two_decimals(value), 2).size());
  }
  // An amount in its currency's unit under that currency's number format.
  void amount(lxw_row_t row, lxw_col_t col, double value, const std::string& currency, lxw_format* format) {
    // The rounded amount is the one written and measured, so sums made in the spreadsheet add up
    // the stored figure, not a hidden longer one.
    const double rounded = records::round_to_minor_unit(value, currency);
    keep(worksheet_write_number(sheet_, row, col, rounded, format));
    // Leaves room for a space and the code, four more characters for EUR, because the summary's
    // format prints the code beside the number. Where the code stands in the heading instead, the
    // column is only a little wider.
    seen(col, records::amount_text(rounded, currency).size() + (currency.empty() ? 0 : currency.size() + 1));
  }
  // A day as a spreadsheet's date serial (days since 1899-12-30).
  void date(lxw_row_t row, lxw_col_t col, std::chrono::sys_days day, lxw_format* format) {
    // The serial of 1970-01-01, the day from which sys_days counts. 1970-01-02 is day 1 there and
    // becomes 25570.
    constexpr double kSpreadsheetUnixDay = 25569;
    keep(worksheet_write_number(sheet_, row, col,
                                static_cast<double>(day.time_since_epoch().count()) + kSpreadsheetUnixDay, format));
    // The pattern yyyy-mm-dd takes ten characters whatever the day.
    seen(col, 10);
  }
  // A period's cell: its date where it is named by one, else its label.
  void period(lxw_row_t row, lxw_col_t col, const std::string& label, std::optional<std::chrono::sys_days> first_day,
              lxw_format* date_format) {
    // Decided cell by cell. A real date can be sorted and computed with in a spreadsheet, while a
    // label without a date has to stay text.
    if (first_day) {
      date(row, col, *first_day, date_format);
    } else {
      text(row, col, label);
    }
  }
  // A length of time as a spreadsheet's fraction of a day, shown as hours past 24.
  void duration(lxw_row_t row, lxw_col_t col, std::int64_t seconds, lxw_format* format) {
    // The fraction is stored unrounded: 5400 seconds become 0.0625 and read 01:30:00 under the
    // duration format.
    keep(worksheet_write_number(sheet_, row, col, static_cast<double>(seconds) / 86400.0, format));
    seen(col, records::format_duration_hms(seconds).size());
  }
  // For short formats of the caller's own, such as a percentage. The width is taken as six
  // characters without looking at the value; with the padding that is exactly kNarrowestColumn, so
  // such a cell does not widen its column.
  void number(lxw_row_t row, lxw_col_t col, double value, lxw_format* format) {
    keep(worksheet_write_number(sheet_, row, col, value, format));
    seen(col, 6);
  }
  void number(lxw_row_t row, lxw_col_t col, double value) {
    keep(worksheet_write_number(sheet_, row, col, value, nullptr));
    // The General format shows up to eleven characters of a number.
    char buffer[64];
    // Gives the shortest text that reads back as the same number: 12.5 counts 4, while a third
    // needs far more than eleven characters and is held to 11. If the conversion fails, 11 is
    // assumed.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    seen(col, error == std::errc() ? std::min<std::size_t>(static_cast<std::size_t>(end - buffer), 11) : 11);
  }
  // Every column written gets the width of its longest value, at least `narrowest[col]` where given.
  void size_columns(const std::vector<double>& narrowest = {}) {
    // Call this after the last cell of the sheet, since later writes no longer change the widths.
    // A column that was skipped to the left of a written one counts as length 0 and gets the
    // narrowest width.
    for (std::size_t col = 0; col < longest_.size(); ++col) {
      // Three characters give 3 + 2 = 5 and are raised to 8; two hundred give 202 and are lowered
      // to 80. The caller's own minimum is applied after these bounds, so it could also exceed the
      // upper one.
      double width = std::clamp(static_cast<double>(longest_[col]) + kColumnPadding, kNarrowestColumn, kWidestColumn);
      if (col < narrowest.size()) width = std::max(width, narrowest[col]);
      keep(worksheet_set_column(sheet_, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr));
    }
  }
  // Headings take row 0, so data starts at row 1; the chart ranges count on that. They go through
  // text() and therefore widen their columns like any value.
  void headers(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) text(0, static_cast<lxw_col_t>(i), texts[i]);
  }
  // Later errors do not replace the first one, which is the likeliest cause of the rest. Writing
  // goes on after a failure, so a caller has to ask status() before it reports success.
  void keep(lxw_error e) {
    if (e != LXW_NO_ERROR && error_ == LXW_NO_ERROR) error_ = e;
  }
  // Asking does not clear the failure: once a write has failed, every later call returns the same
  // error.
  Status status() const {
    if (error_ != LXW_NO_ERROR) return fail(xlsx_error(error_));
    return {};
  }
  lxw_worksheet* sheet() const { return sheet_; }

 private:
  // The list grows up to the column on demand, and columns passed over on the way start at 0.
  void seen(lxw_col_t col, std::size_t width) {
    if (longest_.size() <= col) longest_.resize(col + 1, 0);
    longest_[col] = std::max(longest_[col], width);
  }

  // Belongs to the workbook, as the formats do; the writer frees nothing and must not be used
  // after the workbook is closed.
  lxw_worksheet* sheet_;
  lxw_format* number_;
  // Points at the count of the whole book, so the writers of all sheets add to one number.
  std::uint64_t* cut_;
  lxw_error error_ = LXW_NO_ERROR;
  std::vector<std::size_t> longest_;
};

// The payment columns of a sheet: one when the report has one currency (or
// none), else one per currency, side by side, each headed with its code.
struct PaymentColumns {
  std::vector<std::string> currencies;  // empty: the one column of every payment
  std::string single;                   // that one column's currency
  // Never 0, because the payment column is there even when nothing was paid. Columns to the right
  // of the payments are therefore shifted by count() - 1.
  std::size_t count() const { return std::max<std::size_t>(currencies.size(), 1); }
  std::vector<std::string> headers() const {
    if (currencies.empty()) return {state::tr("col.payment")};
    std::vector<std::string> out;
    // Amounts kept without a currency get the bare heading; those in EUR get it followed by ",
    // EUR".
    for (const std::string& c : currencies) out.push_back(state::tr("col.payment") + (c.empty() ? "" : ", " + c));
    return out;
  }
  // Decided once from the totals of the whole report, so every row of every sheet has the same
  // payment columns even if its own payments lack one of the currencies. Without payments the
  // single column takes the report's currency.
  static PaymentColumns of(const ReportData& data) {
    if (data.totals.payments.size() <= 1) {
      const std::vector<std::string> one = currencies_of(data.totals.payments);
      return {{}, one.empty() ? data.currency : one.front()};
    }
    return {currencies_of(data.totals.payments), {}};
  }
};

// Adds sheets and charts to one workbook and keeps what they share: the two-decimal format, the
// layout of the payment columns, the formats made so far and the count of cut texts. Sheet writers
// point into this object, so it must stay in place while one of them is in use.
class DashboardBook {
 public:
  DashboardBook(lxw_workbook* workbook, lxw_format* number, PaymentColumns payments)
      : workbook_(workbook), number_(number), payments_(std::move(payments)) {}

  Result<SheetWriter> sheet(const std::string& name) {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
    // libxlsxwriter returns null for a name it cannot accept, such as one already used in the
    // workbook or longer than 31 characters. The names are translated texts, so two that coincide
    // in some language end up here.
    if (sheet == nullptr)
      return fail(Error::from_library("libxlsxwriter", "the workbook refused the sheet name " + name));
    return SheetWriter(sheet, number_, cells_cut_);
  }

  std::uint64_t cells_cut() const { return cells_cut_; }

  // A chart at (row, col) with one series per (name, value column) over rows 1 to n.
  Status chart(SheetWriter& sheet, const std::string& sheet_name, std::uint8_t type, const std::string& title,
               int width, int height, lxw_row_t row, lxw_col_t col, lxw_row_t n,
               const std::vector<std::pair<std::string, lxw_col_t>>& series, bool legend_bottom) {
    // The caller makes sure that n is at least 1. With no rows the ranges below would run from row
    // 1 back to row 0.
    lxw_chart* chart = workbook_add_chart(workbook_, type);
    if (chart == nullptr) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
    chart_title_set_name(chart, detail::xlsx_text(title).c_str());
    if (legend_bottom) chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    for (const auto& [name, value_col] : series) {
      // The series starts without ranges and gets them by row and column numbers, which spares
      // building a formula with a quoted sheet name.
      lxw_chart_series* s = chart_add_series(chart, nullptr, nullptr);
      if (s == nullptr) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
      // Rows and columns count from 0 and row 0 holds the headings. Twelve groups give rows 1 to
      // 12, which the spreadsheet calls A2 to A13.
      chart_series_set_categories(s, sheet_name.c_str(), 1, 0, n, 0);
      chart_series_set_values(s, sheet_name.c_str(), 1, value_col, n, value_col);
      chart_series_set_name(s, detail::xlsx_text(name).c_str());
    }
    // libxlsxwriter's default chart is 480 × 288 pixels.
    lxw_chart_options options{};
    // The size is given as a factor of the default: 720 pixels wide is a scale of 1.5.
    options.x_scale = width / 480.0;
    options.y_scale = height / 288.0;
    sheet.keep(worksheet_insert_chart_opt(sheet.sheet(), row, col, chart, &options));
    return sheet.status();
  }

  Status group_sheet(const std::string& name, const std::vector<ReportGroup>& groups) {
    // The `this->` is needed: the new variable already hides the method of the same name inside
    // its own initializer.
    SheetWriter sheet = TH_TRY(this->sheet(name));
    write_groups(sheet, groups);
    sheet.size_columns();
    return sheet.status();
  }

  const PaymentColumns& payments() const { return payments_; }

  // A number format of the workbook, made once per pattern.
  lxw_format* format(const std::string& pattern) {
    // Without this lookup the detail sheet would add new formats to the workbook for every row it
    // writes.
    auto found = formats_.find(pattern);
    if (found != formats_.end()) return found->second;
    lxw_format* made = workbook_add_format(workbook_);
    // A format that could not be made is not remembered, so the next call tries again; the cell is
    // then written without a number format.
    if (made == nullptr) return nullptr;
    format_set_num_format(made, pattern.c_str());
    formats_.emplace(pattern, made);
    return made;
  }
  // Money keeps its currency's decimals; the code is in the column's heading.
  lxw_format* money(const std::string& currency) {
    // Two decimals give "0.00", three give "0.000", and a currency without decimals gives "0",
    // with no trailing point.
    const int decimals = records::currency_decimals(currency);
    return format(decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0");
  }

  // The payment cells of one row from column `first` on.
  void payment_cells(SheetWriter& sheet, lxw_row_t row, lxw_col_t first, double payment,
                     const CurrencyTotals& amounts) {
    // The single column takes the row's overall payment; several columns take the row's amount per
    // currency.
    if (payments_.currencies.empty()) {
      sheet.amount(row, first, payment, payments_.single, money(payments_.single));
      return;
    }
    // The order of the currencies is also the order of the headings, so an amount always lands
    // under its own code. Each row writes a cell in each of the columns.
    for (std::size_t j = 0; j < payments_.currencies.size(); ++j) {
      const std::string& currency = payments_.currencies[j];
      sheet.amount(row, static_cast<lxw_col_t>(first + j), amounts.amount(currency), currency, money(currency));
    }
  }

  Status slice_sheet(const std::string& name, const std::string& first_header, const std::vector<ReportSlice>& slices,
                     bool with_chart) {
    SheetWriter sheet = TH_TRY(this->sheet(name));
    // How far the columns after the payments move right. With three currencies extra is 2:
    // payments fill columns 3 to 5, entries go to 6, the share to 7, and the chart starts at 9
    // after one empty column.
    const auto extra = static_cast<lxw_col_t>(payments_.count() - 1);
    std::vector<std::string> headers{first_header, state::tr("col.hours"), state::tr("col.time")};
    for (std::string& h : payments_.headers()) headers.push_back(std::move(h));
    headers.push_back(state::tr("col.entries"));
    headers.push_back(state::tr("col.share"));
    sheet.headers(headers);
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const auto row = static_cast<lxw_row_t>(i + 1);
      const ReportSlice& s = slices[i];
      sheet.text(row, 0, s.label);
      // The time is written twice: as a plain number of hours, which the pie reads from this
      // column, and as a duration for the reader.
      sheet.hundredths(row, 1, static_cast<double>(s.seconds) / 3600.0);
      sheet.duration(row, 2, s.seconds, format(kDurationFormat));
      payment_cells(sheet, row, 3, s.payment, s.payments);
      sheet.number(row, 4 + extra, static_cast<double>(s.entries));
      sheet.hundredths(row, 5 + extra, s.share);
    }
    sheet.size_columns();
    TH_TRY_VOID(sheet.status());
    // An empty breakdown still leaves a sheet with its headings, only without a chart.
    if (!with_chart || slices.empty()) return {};
    return chart(sheet, name, LXW_CHART_PIE, name, 420, 300, 1, 7 + extra, static_cast<lxw_row_t>(slices.size()),
                 {{state::tr("col.hours"), 1}}, false);
  }

  // Fills the rows but leaves the sizing of the columns to the caller. The period chart reads
  // column 0 for its categories and column 1 or the columns from 3 on for its values, so moving a
  // column here means changing the chart too.
  void write_groups(SheetWriter& sheet, const std::vector<ReportGroup>& groups) {
    const auto extra = static_cast<lxw_col_t>(payments_.count() - 1);
    std::vector<std::string> headers{state::tr("col.period"), state::tr("col.hours"), state::tr("col.time")};
    for (std::string& h : payments_.headers()) headers.push_back(std::move(h));
    headers.push_back(state::tr("col.entries"));
    sheet.headers(headers);
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const auto row = static_cast<lxw_row_t>(i + 1);
      const ReportGroup& g = groups[i];
      sheet.period(row, 0, g.label, g.first_day, format(kDateFormat));
      sheet.hundredths(row, 1, static_cast<double>(g.seconds) / 3600.0);
      sheet.duration(row, 2, g.seconds, format(kDurationFormat));
      payment_cells(sheet, row, 3, g.payment, g.payments);
      sheet.number(row, 4 + extra, static_cast<double>(g.entries));
    }
  }

 private:
  lxw_workbook* workbook_;
  lxw_format* number_;
  PaymentColumns payments_;
  std::uint64_t cells_cut_ = 0;
  // Keyed by pattern. The workbook owns the formats; the map only finds them again.
  std::map<std::string, lxw_format*> formats_;
};

// The figures in the exporting user's language, each a typed value: times
// as durations, money as amounts with their code in the format, the share as
// a percentage, so a spreadsheet can compute with them.
Status summary_sheet(DashboardBook& book, const ReportData& data) {
  SheetWriter sheet = TH_TRY(book.sheet(state::tr("sheet.summary")));
  sheet.headers({state::tr("col.indicator"), state::tr("col.value")});
  const ReportTotals& t = data.totals;
  // The workload has one group per day, and their number is the divisor of the daily average
  // further down.
  const std::int64_t days = static_cast<std::int64_t>(data.workload.size());
  lxw_format* duration = book.format(kDurationFormat);
  lxw_row_t row = 0;
  // Writes the indicator's name on the next row and returns that row, so one call serves both
  // cells of a line. The step comes first, which puts the first figure on row 1, under the
  // headings.
  const auto label = [&](const char* key) {
    sheet.text(++row, 0, state::tr(key));
    return row;
  };
  sheet.duration(label("kpi.total_time"), 1, t.seconds, duration);
  // One payment row per currency.
  std::vector<CurrencyAmount> payments = t.payments.amounts();
  // Keeps the payment line in the summary when no amounts were kept per currency, using the total
  // and the report's currency.
  if (payments.empty()) payments.push_back({data.currency, t.payment});
  for (const CurrencyAmount& a : payments) {
    sheet.amount(label("col.payment"), 1, a.amount, a.currency, book.format(detail::xlsx_money_format(a.currency)));
  }
  // Beside the amounts: a total that depends on who exports it says so.
  if (t.viewer_rate_entries > 0) {
    // `row` still stands on the last payment line, because label() has not been called since. The
    // remark goes to a third column that has no heading.
    sheet.text(row, 2, state::tr_count("report.viewer_rate", static_cast<std::uint64_t>(t.viewer_rate_entries)));
  }
  sheet.number(label("kpi.entries"), 1, static_cast<double>(t.entries));
  sheet.duration(label("kpi.billable_time"), 1, t.billable_seconds, duration);
  // A fraction, not a percentage: 5400 billable seconds of 7200 give 0.75, which the format 0%
  // shows as 75%. A report without time gives 0 instead of a division by zero.
  const double share = t.seconds > 0 ? static_cast<double>(t.billable_seconds) / static_cast<double>(t.seconds) : 0;
  sheet.number(label("kpi.billable_share"), 1, share, book.format("0%"));
  // Whole seconds, the remainder dropped: 100000 seconds over 3 days give 33333, shown as
  // 09:15:33. Without days the average is 0.
  sheet.duration(label("kpi.avg_per_day"), 1, days > 0 ? t.seconds / days : 0, duration);
  // Takes the first slice in the order in which the report brings them; nothing is sorted here.
  sheet.text(label("kpi.top_client"), 1, data.by_client.empty() ? std::string() : data.by_client.front().label);
  sheet.text(label("kpi.top_project"), 1, data.by_project.empty() ? std::string() : data.by_project.front().label);
  // Lower bounds for the first two columns; the remark beside the payments is sized by its own
  // text.
  sheet.size_columns({22, 28});
  return sheet.status();
}

// One row per period and one column per series, in hours. The chart then reads the table just
// written, so both show the same rounded figures.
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
    // A period without values keeps its label and an empty row, and the rows after it stay in step
    // with their labels.
    if (i >= data.matrix_values.size()) continue;
    for (std::size_t j = 0; j < data.matrix_values[i].size(); ++j) {
      sheet.hundredths(row, static_cast<lxw_col_t>(j + 1), data.matrix_values[i][j]);
    }
  }
  sheet.size_columns();
  TH_TRY_VOID(sheet.status());
  if (data.matrix_rows.empty() || data.matrix_series.empty()) return {};
  std::vector<std::pair<std::string, lxw_col_t>> series;
  for (std::size_t j = 0; j < data.matrix_series.size(); ++j) {
    // Column 0 holds the periods, so series j stands in column j + 1, as in the table above.
    series.emplace_back(data.matrix_series[j], static_cast<lxw_col_t>(j + 1));
  }
  // The chart leaves one column free beside the table: three series fill columns 1 to 3 and the
  // chart starts at column 5.
  return book.chart(sheet, name, LXW_CHART_COLUMN, state::tr("report.matrix_title"), 720, 380, 1,
                    static_cast<lxw_col_t>(data.matrix_series.size() + 2),
                    static_cast<lxw_row_t>(data.matrix_rows.size()), series, true);
}

// The entries come from `walk` one at a time and are written as they arrive, so the sheet needs no
// list of them in memory.
Status detail_sheet(DashboardBook& book, const ReportData& data, const DetailWalk& walk) {
  SheetWriter sheet = TH_TRY(book.sheet(state::tr("sheet.detail")));
  // With several currencies each payment says its own after the billable flag.
  const bool several = data.totals.payments.size() > 1;
  // The order of these headings has to match the column numbers used in the walk below.
  std::vector<std::string> headers{state::tr("col.period"),  state::tr("col.client"),  state::tr("col.project"),
                                   state::tr("col.task"),    state::tr("col.tags"),    state::tr("col.time"),
                                   state::tr("col.payment"), state::tr("col.billable")};
  if (several) headers.push_back(state::tr("col.currency"));
  sheet.headers(headers);
  lxw_row_t row = 0;
  TH_TRY_VOID(walk([&](const ReportDetail& d) -> Status {
    ++row;
    sheet.period(row, 0, d.period, d.first_day, book.format(kDateFormat));
    sheet.text(row, 1, d.client);
    sheet.text(row, 2, d.project);
    sheet.text(row, 3, d.task);
    sheet.text(row, 4, d.tags);
    sheet.duration(row, 5, d.seconds, book.format(kDurationFormat));
    // Written as it comes, without a currency's format or rounding, since the currency can differ
    // from row to row.
    sheet.number(row, 6, d.payment);
    sheet.text(row, 7, state::tr(d.billable ? "export.yes" : "export.no"));
    // Depends on the totals rather than on this row, so the column is filled on every row exactly
    // when its heading was written.
    if (several) sheet.text(row, 8, d.currency);
    // Reported after each row, so the walk learns of a failed write at that row and not only at
    // the end.
    return sheet.status();
  }));
  sheet.size_columns();
  return sheet.status();
}

}  // namespace

namespace {

// The sheets are added in the order of the code below, whatever order `sections` lists them in.
// The first failure ends the work, and the count of cut cells is passed on only when all chosen
// sheets are written.
Status fill_dashboard(detail::XlsxBook& workbook, const ReportData& data, std::string_view metric,
                      const std::vector<std::string>& sections, const DetailWalk& details, std::uint64_t& cells_cut) {
  lxw_format* number = workbook_add_format(workbook.get());
  if (number == nullptr) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
  format_set_num_format(number, "0.00");
  DashboardBook book(workbook.get(), number, PaymentColumns::of(data));
  const auto selected = [&](std::string_view name) { return section_selected(sections, name); };

  if (selected("kpi")) TH_TRY_VOID(summary_sheet(book, data));
  // Table and chart share one sheet. The chart draws from the table's cells, so choosing the chart
  // alone writes the table as well.
  if (selected("chart_periods") || selected("table_periods")) {
    const std::string name = state::tr("sheet.periods");
    SheetWriter sheet = TH_TRY(book.sheet(name));
    book.write_groups(sheet, data.by_period);
    sheet.size_columns();
    TH_TRY_VOID(sheet.status());
    if (selected("chart_periods") && !data.by_period.empty()) {
      // Any other metric is shown as hours.
      const bool payment = metric == "payment";
      const PaymentColumns& columns = book.payments();
      const auto extra = static_cast<lxw_col_t>(columns.count() - 1);
      std::vector<std::pair<std::string, lxw_col_t>> series;
      if (payment && !columns.currencies.empty()) {
        // One series per currency column: payments of two currencies are never one bar.
        const std::vector<std::string> headers = columns.headers();
        for (std::size_t j = 0; j < headers.size(); ++j) series.emplace_back(headers[j], static_cast<lxw_col_t>(3 + j));
      } else {
        // Column 3 is the single payment column and column 1 the hours, as write_groups lays them
        // out.
        series.emplace_back(state::tr(payment ? "metric.payment" : "metric.time_hours"), payment ? 3 : 1);
      }
      TH_TRY_VOID(book.chart(sheet, name, LXW_CHART_COLUMN, name, 660, 360, 1, 6 + extra,
                             static_cast<lxw_row_t>(data.by_period.size()), series, false));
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
    // Choosing only a breakdown's chart still creates its sheet, as with the periods; choosing
    // only its table leaves the chart out.
    const bool chart = b.chart != nullptr && selected(b.chart);
    if (!selected(b.table) && !chart) continue;
    TH_TRY_VOID(book.slice_sheet(state::tr(b.sheet), state::tr(b.header), b.slices, chart));
  }
  if (selected("table_workload")) TH_TRY_VOID(book.group_sheet(state::tr("sheet.workload"), data.workload));
  if (selected("table_detail")) TH_TRY_VOID(detail_sheet(book, data, details));
  cells_cut = book.cells_cut();
  return {};
}

}  // namespace

Status write_dashboard_xlsx(const std::filesystem::path& path, const ReportData& data, std::string_view metric,
                            const std::vector<std::string>& sections, const DetailWalk& details,
                            std::uint64_t* cells_cut) {
  // The workbook is saved only after every chosen sheet is filled; a failure on the way returns
  // before save().
  detail::XlsxBook workbook = TH_TRY(detail::XlsxBook::create_streamed("dashboard", path));
  std::uint64_t cut = 0;
  TH_TRY_VOID(fill_dashboard(workbook, data, metric, sections, details, cut));
  // Set before saving, so the caller has the count even if save() fails. When filling fails the
  // caller's variable is left as it was.
  if (cells_cut != nullptr) *cells_cut = cut;
  return workbook.save();
}

}  // namespace th::exchange
