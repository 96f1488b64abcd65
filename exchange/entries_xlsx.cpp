// The entries workbook: one sheet "Report" with the chosen columns, a bold header and one text row per entry.
#include "exchange/detail/xlsx_book.hpp"
#include "exchange/export.hpp"
#include "exchange/report.hpp"

namespace th::exchange {

using detail::xlsx_error;

Result<std::string> write_entries_xlsx(const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                                       const std::vector<std::string>& column_keys) {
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
      const std::string text = export_cell(columns[i], row, zone);
      if (text.empty()) continue;
      if (lxw_error e = worksheet_write_string(sheet, counter, static_cast<lxw_col_t>(i), text.c_str(), nullptr)) {
        return fail(xlsx_error(e));
      }
    }
    ++counter;
  }

  return workbook.save();
}

}  // namespace th::exchange
