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

// A text cell with the formula guard where it needs one.
void append_text_cell(std::string& out, std::string_view text) {
  if (!needs_formula_guard(text)) {
    append_quoted(out, text);
    return;
  }
  std::string guarded = "'";
  guarded += text;
  append_quoted(out, guarded);
}

// The thirteen cells of a row: the export columns user to billable, then
// start date to tags (payment has no CSV cell). Each end of the span is
// placed in the zone once for both its date and its time.
void append_csv_line(std::string& out, const records::ReportRow& row, const records::Zone& zone) {
  const records::OffsetInstant start = records::utc_to_local(zone, row.start);
  const records::OffsetInstant end = records::utc_to_local(zone, row.end);
  const std::string_view texts[] = {row.user, row.email, row.client, row.project, row.task, row.description};
  for (std::string_view text : texts) {
    append_text_cell(out, text);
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
  append_text_cell(out, join_tags(row));
}

// Room for the whole file, so the text is not regrown and copied near its
// end: each line's texts as they are, the fixed cells and punctuation, and an
// eighth more for doubled quotes and long durations.
std::size_t csv_size_estimate(const std::vector<records::ReportRow>& rows) {
  // Quotes and commas of 13 cells, the line end, "Yes", two dates, two times, a duration.
  constexpr std::size_t kFixedLineBytes = 13 * 2 + 12 + 2 + 3 + 2 * 10 + 2 * 8 + 8;
  std::size_t size = kUtf8ByteOrderMark.size() + kCsvHeader.size() + 2;
  for (const records::ReportRow& row : rows) {
    size += kFixedLineBytes + row.user.size() + row.email.size() + row.client.size() + row.project.size() +
            row.task.size() + row.description.size();
    for (const records::NamedColor& tag : row.tags) size += tag.name.size() + 2;
  }
  return size + size / 8;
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

void append_entries_csv_header(std::string& out, bool byte_order_mark) {
  if (byte_order_mark) out += kUtf8ByteOrderMark;
  out += kCsvHeader;
  out += "\r\n";
}

void append_entries_csv_row(std::string& out, const records::ReportRow& row, const records::Zone& zone) {
  if (!validate_export_row(row)) return;
  append_csv_line(out, row, zone);
  out += "\r\n";
}

std::string write_entries_csv(const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                              bool byte_order_mark) {
  std::string out;
  out.reserve(csv_size_estimate(rows));
  append_entries_csv_header(out, byte_order_mark);
  for (const records::ReportRow& row : rows) append_entries_csv_row(out, row, zone);
  return out;
}

}  // namespace th::exchange
