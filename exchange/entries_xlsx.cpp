// The entries workbook: one sheet "Report" with the chosen columns, a bold header and one text row per entry.
#include <algorithm>

#include "exchange/detail/xlsx_book.hpp"
#include "exchange/export.hpp"
#include "exchange/report.hpp"

namespace th::exchange {

using detail::xlsx_error;

namespace {

using detail::fit_cell;

// The one sheet: the bold headings with their widths, then a row per entry that passes the row check.
class EntriesSheet {
 public:
  static Result<EntriesSheet> start(detail::XlsxBook& workbook, const records::Zone& zone,
                                    const std::vector<std::string>& column_keys, bool payment_codes) {
    EntriesSheet s(zone, resolve_export_columns(column_keys), payment_codes);
    s.sheet_ = workbook_add_worksheet(workbook.get(), std::string(kEntriesSheetName).c_str());
    lxw_format* bold = workbook_add_format(workbook.get());
    if (s.sheet_ == nullptr || bold == nullptr) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
    format_set_bold(bold);
    for (std::size_t i = 0; i < s.columns_.size(); ++i) {
      const ExportColumn& column = kExportColumns[s.columns_[i]];
      const auto col = static_cast<lxw_col_t>(i);
      if (lxw_error e = worksheet_write_string(s.sheet_, 0, col, std::string(column.label).c_str(), bold)) {
        return fail(xlsx_error(e));
      }
      if (lxw_error e = worksheet_set_column(s.sheet_, col, col, column.width, nullptr)) return fail(xlsx_error(e));
    }
    return s;
  }

  Status add(const records::ReportRow& row) {
    if (!validate_export_row(row)) return {};
    // Checked here too: a row of empty cells would pass the limit silently.
    if (counter_ >= LXW_ROW_MAX) return fail(xlsx_error(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      std::string text = shown_cell(columns_[i], row, zone_, payment_codes_);
      if (text.empty()) continue;
      if (fit_cell(text)) ++cells_cut_;
      if (lxw_error e = worksheet_write_string(sheet_, counter_, static_cast<lxw_col_t>(i), text.c_str(), nullptr)) {
        return fail(xlsx_error(e));
      }
    }
    ++counter_;
    return {};
  }

  std::uint64_t cells_cut() const { return cells_cut_; }

 private:
  EntriesSheet(const records::Zone& zone, std::vector<std::size_t> columns, bool payment_codes)
      : zone_(zone), columns_(std::move(columns)), payment_codes_(payment_codes) {}

  const records::Zone& zone_;
  std::vector<std::size_t> columns_;
  bool payment_codes_;
  lxw_worksheet* sheet_ = nullptr;
  lxw_row_t counter_ = 1;
  std::uint64_t cells_cut_ = 0;
};

}  // namespace

struct EntriesXlsxStream::Book {
  detail::XlsxBook workbook;
  EntriesSheet sheet;
};

EntriesXlsxStream::EntriesXlsxStream(std::unique_ptr<Book> book) : book_(std::move(book)) {}
EntriesXlsxStream::EntriesXlsxStream(EntriesXlsxStream&&) noexcept = default;
EntriesXlsxStream& EntriesXlsxStream::operator=(EntriesXlsxStream&&) noexcept = default;
EntriesXlsxStream::~EntriesXlsxStream() = default;

Result<EntriesXlsxStream> EntriesXlsxStream::start(const std::filesystem::path& path, const records::Zone& zone,
                                                   const std::vector<std::string>& column_keys, bool payment_codes) {
  detail::XlsxBook workbook = TH_TRY(detail::XlsxBook::create_streamed("xlsx", path));
  EntriesSheet sheet = TH_TRY(EntriesSheet::start(workbook, zone, column_keys, payment_codes));
  return EntriesXlsxStream(std::make_unique<Book>(Book{std::move(workbook), std::move(sheet)}));
}

Status EntriesXlsxStream::add(const records::ReportRow& row) { return book_->sheet.add(row); }

Status EntriesXlsxStream::finish() { return book_->workbook.save(); }

std::uint64_t EntriesXlsxStream::cells_cut() const { return book_->sheet.cells_cut(); }

}  // namespace th::exchange
