// The entries CSV file in the Toggl column layout.
#include "exchange/export.hpp"
#include "exchange/report.hpp"

namespace th::exchange {
namespace {

// The CSV's thirteen cells are these export columns; payment has no CSV cell.
constexpr std::size_t kCsvColumns[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13};

}  // namespace

std::string csv_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::string> csv_row(const records::ReportRow& row, const records::Zone& zone) {
  TH_TRY_VOID(validate_export_row(row));
  std::string line;
  for (std::size_t column : kCsvColumns) {
    if (!line.empty()) line += ',';
    line += csv_quote(export_cell(column, row, zone));
  }
  return line;
}

std::string write_entries_csv(const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                              bool byte_order_mark) {
  std::string out;
  if (byte_order_mark) out += kUtf8ByteOrderMark;
  out += kCsvHeader;
  out += "\r\n";
  for (const records::ReportRow& row : rows) {
    auto line = csv_row(row, zone);
    if (!line) continue;
    out += *line;
    out += "\r\n";
  }
  return out;
}

}  // namespace th::exchange
