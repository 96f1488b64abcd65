// The entries CSV file in the Toggl column layout.
#include "exchange/detail/texts.hpp"
#include "exchange/export.hpp"
#include "exchange/report.hpp"
#include "records/periods.hpp"

namespace th::exchange {
namespace {

// Quotes doubled, the whole text wrapped in quotes, appended where it lands.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t start = 0;;) {
    const std::size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, quote + 1 - start));
    out += '"';
    start = quote + 1;
  }
  out += '"';
}

// The thirteen cells of a row: the export columns user to billable, then
// start date to tags (payment has no CSV cell). Each end of the span is
// placed in the zone once for both its date and its time.
void append_csv_line(std::string& out, const records::ReportRow& row, const records::Zone& zone) {
  const records::OffsetInstant start = records::utc_to_local(zone, row.start);
  const records::OffsetInstant end = records::utc_to_local(zone, row.end);
  const std::string_view texts[] = {row.user, row.email, row.client, row.project, row.task, row.description};
  for (std::string_view text : texts) {
    append_quoted(out, text);
    out += ',';
  }
  append_quoted(out, row.billable ? "Yes" : "No");
  out += ',';
  append_quoted(out, detail::local_date_text(start));
  out += ',';
  append_quoted(out, detail::local_time_text(start));
  out += ',';
  append_quoted(out, detail::local_date_text(end));
  out += ',';
  append_quoted(out, detail::local_time_text(end));
  out += ',';
  append_quoted(out, records::format_duration_hms(row.end - row.start));
  out += ',';
  append_quoted(out, join_tags(row));
}

}  // namespace

std::string csv_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

Result<std::string> csv_row(const records::ReportRow& row, const records::Zone& zone) {
  TH_TRY_VOID(validate_export_row(row));
  std::string line;
  append_csv_line(line, row, zone);
  return line;
}

std::string write_entries_csv(const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                              bool byte_order_mark) {
  std::string out;
  // Lines run to a few hundred bytes; one reservation spares most of the regrowing.
  out.reserve(kUtf8ByteOrderMark.size() + kCsvHeader.size() + 2 + rows.size() * 200);
  if (byte_order_mark) out += kUtf8ByteOrderMark;
  out += kCsvHeader;
  out += "\r\n";
  for (const records::ReportRow& row : rows) {
    if (!validate_export_row(row)) continue;
    append_csv_line(out, row, zone);
    out += "\r\n";
  }
  return out;
}

}  // namespace th::exchange
