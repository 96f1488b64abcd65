// The entries workbook: one sheet "Report" with the chosen columns, a bold header and one text row per entry.
#include <xlsxwriter.h>

#include <memory>

#include "exchange/detail/c_locale.hpp"
#include "exchange/detail/work_folder.hpp"
#include "exchange/export.hpp"
#include "exchange/report.hpp"

namespace th::exchange {
namespace {

// Frees a workbook that was never closed; a closed one is released first.
struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

Error xlsx_error(lxw_error code) { return Error::message(lxw_strerror(code)); }

}  // namespace

Result<std::string> write_entries_xlsx(const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                                       const std::vector<std::string>& column_keys) {
  const std::vector<std::size_t> columns = resolve_export_columns(column_keys);
  // libxlsxwriter 1.1.4 saves only to a file: it goes into a private folder
  // (its own temporaries too) and is read back from there.
  detail::WorkFolder folder = TH_TRY(detail::WorkFolder::create("xlsx"));
  const std::string file = (folder.path() / "entries.xlsx").string();
  std::string tmpdir = folder.path().string();
  // The sheet's numbers (column widths) are printed with printf.
  detail::ScopedCLocale c_numbers;

  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  options.tmpdir = tmpdir.data();
  options.use_zip64 = LXW_FALSE;
  WorkbookPtr workbook(workbook_new_opt(file.c_str(), &options));
  if (!workbook) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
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

  // workbook_close frees the workbook whatever it answers.
  if (lxw_error e = workbook_close(workbook.release())) {
    return fail_message("saving the workbook: " + std::string(lxw_strerror(e)));
  }
  auto bytes = detail::read_whole_file(file);
  if (!bytes) return fail_message("saving the workbook: " + bytes.error().text());
  return std::move(*bytes);
}

}  // namespace th::exchange
