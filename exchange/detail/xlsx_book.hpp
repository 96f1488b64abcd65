// A workbook of libxlsxwriter written straight into its file, its work kept in a private folder.
#pragma once

#include <xlsxwriter.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "exchange/detail/c_locale.hpp"
#include "exchange/detail/work_folder.hpp"
#include "records/base/error.hpp"

namespace th::exchange::detail {

Error xlsx_error(lxw_error code);

// A text as any part of a workbook may hold it. XML 1.0 forbids the C0
// controls but tab, line feed and carriage return, and U+FFFE and U+FFFF: one
// of them left raw makes the whole file unreadable. They are written as the
// spreadsheet escape _xHHHH_, which readers turn back into the character (the
// library does so for cells alone, not for chart names); NUL is dropped (the
// library takes C strings) and bytes that are not UTF-8 become U+FFFD.
std::string xlsx_text(std::string_view text);

// The text as a cell can hold it: xlsx_text's, and a text over a cell's
// 32,767 characters (UTF-16 units) cut at a character boundary with a visible
// "…" in the last place; a longer one would make the whole workbook fail.
// Answers whether it was cut.
bool fit_cell(std::string& text);

// The number format of an amount in a currency: its own decimals and the
// code after the number where it is one of letters ("0.00 "RUB""), so the
// cell stays a number that sums while it reads as money.
std::string xlsx_money_format(std::string_view currency);

// A book of libxlsxwriter 1.1.4 saved straight into the file at `path` (which
// the caller owns), its sheets' rows and the library's own temporaries kept in
// a fresh private folder, removed with the book, as they are written, not in
// memory: rows must be written in order, and texts go inline.
class XlsxBook {
 public:
  static Result<XlsxBook> create_streamed(std::string_view purpose, const std::filesystem::path& path);
  lxw_workbook* get() const { return workbook_.get(); }
  // Closes the workbook, which writes the file.
  Status save();

 private:
  struct WorkbookFree {
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
  };
  XlsxBook(WorkFolder folder, std::string file)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        tmpdir_(std::make_unique<std::string>(folder_.path().string())) {}

  Status open();

  WorkFolder folder_;
  std::string file_;
  std::unique_ptr<std::string> tmpdir_;  // handed to the library by address, so it never moves
  std::unique_ptr<lxw_workbook, WorkbookFree> workbook_;
  // The sheets' numbers (widths, chart scales) are printed with printf.
  std::unique_ptr<ScopedCLocale> c_numbers_ = std::make_unique<ScopedCLocale>();
};

}  // namespace th::exchange::detail
