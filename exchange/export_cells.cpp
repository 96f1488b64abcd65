// The export column table's rules and the cell texts every entries writer shares.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "exchange/detail/texts.hpp"
#include "exchange/export.hpp"
#include "exchange/report.hpp"
#include "records/payments.hpp"
#include "records/time/periods.hpp"
#include "state/messages.hpp"

namespace th::exchange {

// Turns report rows into the heading, title and cell texts of an export. Column keys resolve to
// positions in kExportColumns, and those positions then select both the heading and the cell text.
// shown_cell builds on export_cell, translating the billable answer and optionally adding a
// currency code. The functions keep no state between calls, so the order of the table and the case
// numbers in export_cell must agree.
std::vector<std::string> all_export_column_keys() {
  std::vector<std::string> keys;
  for (const ExportColumn& column : kExportColumns) keys.emplace_back(column.key);
  return keys;
}

std::vector<std::size_t> resolve_export_columns(const std::vector<std::string>& keys) {
  std::vector<std::size_t> columns;
  for (const std::string& key : keys) {
    for (std::size_t i = 0; i < kExportColumns.size(); ++i) {
      // Unknown keys are ignored and a repeated key keeps its first place: "payment", "billable",
      // "payment" gives 7, 6.
      if (kExportColumns[i].key != key) continue;
      if (std::find(columns.begin(), columns.end(), i) == columns.end()) columns.push_back(i);
      break;
    }
  }
  // A list that is empty or names no known column selects the whole table, in table order.
  if (columns.empty()) {
    for (std::size_t i = 0; i < kExportColumns.size(); ++i) columns.push_back(i);
  }
  return columns;
}

std::string export_heading(std::size_t column) {
  if (column >= kExportColumns.size()) return {};
  // The soft hyphens mark where the PDF may break a long word; a cell shows none.
  std::string text = state::tr(kExportColumns[column].heading_key);
  // The search resumes at the same offset because the erase moves the following bytes there, so
  // adjacent soft hyphens are all removed.
  for (std::size_t at = text.find("\xC2\xAD"); at != std::string::npos; at = text.find("\xC2\xAD", at)) {
    text.erase(at, 2);
  }
  return text;
}

std::string entries_title(std::string_view preset, records::Instant start, records::Instant end,
                          const records::Zone& zone) {
  if (preset == "all") return state::tr("export.entries_all");
  const std::string first = detail::local_date_text(zone, start);
  // The end is the first instant after the period: its last day holds the second before.
  const std::string last = end > start ? detail::local_date_text(zone, end - std::chrono::seconds(1)) : first;
  return state::tr_args("export.entries_title", {{"value", first == last ? first : first + " – " + last}});
}

std::string join_tags(const records::ReportRow& row) {
  std::string out;
  for (const records::NamedColor& tag : row.tags) {
    if (!out.empty()) out += ", ";
    out += tag.name;
  }
  return out;
}

std::string export_cell(std::size_t column, const records::ReportRow& row, const records::Zone& zone) {
  switch (column) {
    case 0: return row.user;
    case 1: return row.email;
    case 2: return row.client;
    case 3: return row.project;
    case 4: return row.task;
    case 5: return row.description;
    case 6: return row.billable ? "Yes" : "No";
    // A missing payment stays an empty cell, distinct from an amount of zero.
    case 7: return row.payment ? records::amount_text(*row.payment, row.currency) : std::string();
    case 8: return detail::local_date_text(zone, row.start);
    case 9: return detail::local_time_text(zone, row.start);
    case 10: return detail::local_date_text(zone, row.end);
    case 11: return detail::local_time_text(zone, row.end);
    case 12: return records::format_duration_hms(row.end - row.start);
    case 13: return join_tags(row);
    default: return {};
  }
}

// The column must be a valid table position: the table is indexed here before export_cell's
// default case could catch a larger one.
std::string shown_cell(std::size_t column, const records::ReportRow& row, const records::Zone& zone,
                       bool payment_codes) {
  if (kExportColumns[column].key == "billable") return state::tr(row.billable ? "export.yes" : "export.no");
  std::string text = export_cell(column, row, zone);
  // The code follows only an existing amount, so a row without a payment never shows a bare
  // currency.
  if (payment_codes && kExportColumns[column].key == "payment" && !text.empty() && !row.currency.empty()) {
    text += ' ';
    text += row.currency;
  }
  return text;
}

bool several_payment_currencies(const std::vector<records::ReportRow>& rows) {
  const std::string* first = nullptr;
  for (const records::ReportRow& row : rows) {
    // Rows without a payment or failing validation don't count: EUR, an unpaid USD row, then EUR
    // gives false.
    if (!row.payment || !validate_export_row(row)) continue;
    if (first == nullptr) {
      first = &row.currency;
    } else if (*first != row.currency) {
      return true;
    }
  }
  return false;
}

}  // namespace th::exchange
