// The entries CSV file in the Toggl column layout.
#include "exchange/detail/texts.hpp"
#include "exchange/export.hpp"
#include "exchange/report.hpp"
#include "records/time/periods.hpp"

namespace th::exchange {

void append_csv_quoted(std::string& out, std::string_view text) {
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

namespace {

// A text cell with the formula guard where it needs one.
void append_text_cell(std::string& out, std::string_view text) {
  if (!needs_formula_guard(text)) {
    append_csv_quoted(out, text);
    return;
  }
  std::string guarded = "'";
  guarded += text;
  append_csv_quoted(out, guarded);
}

}  // namespace

bool needs_formula_guard(std::string_view text) {
  // "''=x" needs one more ' than "'=x", which needs one more than "=x".
  while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r': return true;
    default: return false;
  }
}

std::string_view without_formula_guard(std::string_view cell) {
  if (cell.starts_with('\'') && needs_formula_guard(cell.substr(1))) cell.remove_prefix(1);
  return cell;
}

void append_entries_csv_header(std::string& out, bool byte_order_mark) {
  if (byte_order_mark) out += kUtf8ByteOrderMark;
  out += kCsvHeader;
  out += "\r\n";
}

// The thirteen cells of a row: the export columns user to billable, then
// start date to tags (payment has no CSV cell). The cells the writer makes
// itself hold no quote and go out as they are.
void EntriesCsvLines::append_row(std::string& out, const records::ReportRow& row) {
  if (!validate_export_row(row)) return;
  const std::string_view texts[] = {row.user, row.email, row.client, row.project, row.task, row.description};
  for (std::string_view text : texts) {
    append_text_cell(out, text);
    out += ',';
  }
  out += row.billable ? "\"Yes\"," : "\"No\",";
  append_date_and_time(out, row.start);
  out += ',';
  append_date_and_time(out, row.end);
  out += ",\"";
  out += records::format_duration_hms(row.end - row.start);
  out += "\",";
  append_text_cell(out, join_tags(row));
  out += "\r\n";
}

// Each end of the span is placed in the zone once for both its cells.
void EntriesCsvLines::append_date_and_time(std::string& out, records::Instant instant) {
  const records::OffsetInstant placed = records::utc_to_local(zone_, instant);
  const auto day = std::chrono::floor<std::chrono::days>(placed.local());
  if (day != day_) {
    day_ = day;
    day_text_ = detail::local_date_text(placed);
  }
  out += '"';
  out += day_text_;
  out += "\",\"";
  detail::append_local_time_text(out, placed);
  out += '"';
}

}  // namespace th::exchange
