// The entries workbook: one sheet "Report" with the chosen columns, a bold header and one text row per entry.
#include <algorithm>

#include "exchange/detail/xlsx_book.hpp"
#include "exchange/export.hpp"
#include "exchange/report.hpp"

namespace th::exchange {

using detail::xlsx_error;

namespace {

// A spreadsheet cell holds at most this many characters, counted as UTF-16
// units; a longer text would make the whole workbook fail.
constexpr std::size_t kXlsxCellLimit = 32'767;
constexpr std::string_view kCutMark = "…";

// The text as a cell can hold it: characters XML forbids escaped (see
// xlsx_text), and a text over the limit cut at a character boundary with a
// visible "…" in the last place.
bool fit_cell(std::string& text) {
  text = detail::xlsx_text(text);
  std::size_t units = 0;
  std::size_t keep = 0;  // bytes of whole characters that leave room for the mark
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += bytes == 4 ? 2 : 1;
    if (units > kXlsxCellLimit) {
      text.resize(keep);
      text += kCutMark;
      return true;
    }
    at += bytes;
    if (units <= kXlsxCellLimit - 1) keep = std::min(at, text.size());
  }
  return false;
}

}  // namespace

Result<std::string> write_entries_xlsx(const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                                       const std::vector<std::string>& column_keys, std::uint64_t* cells_cut) {
  const std::vector<std::size_t> columns = resolve_export_columns(column_keys);
  detail::XlsxBook workbook = TH_TRY(detail::XlsxBook::create("xlsx"));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), std::string(kEntriesSheetName).c_str());
  lxw_format* bold = workbook_add_format(workbook.get());
  if (sheet == nullptr || bold == nullptr) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
  format_set_bold(bold);

  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ExportColumn& column = kExportColumns[columns[i]];
    const auto col = static_cast<lxw_col_t>(i);
    if (lxw_error e = worksheet_write_string(sheet, 0, col, std::string(column.label).c_str(), bold)) {
      return fail(xlsx_error(e));
    }
    if (lxw_error e = worksheet_set_column(sheet, col, col, column.width, nullptr)) return fail(xlsx_error(e));
  }

  lxw_row_t counter = 1;
  for (const records::ReportRow& row : rows) {
    if (!validate_export_row(row)) continue;
    // Checked here too: a row of empty cells would pass the limit silently.
    if (counter >= LXW_ROW_MAX) return fail(xlsx_error(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string text = export_cell(columns[i], row, zone);
      if (text.empty()) continue;
      if (fit_cell(text) && cells_cut != nullptr) ++*cells_cut;
      if (lxw_error e = worksheet_write_string(sheet, counter, static_cast<lxw_col_t>(i), text.c_str(), nullptr)) {
        return fail(xlsx_error(e));
      }
    }
    ++counter;
  }

  return workbook.save();
}

}  // namespace th::exchange
