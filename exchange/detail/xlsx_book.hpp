// A workbook of libxlsxwriter built in a private folder and handed back as bytes.
#pragma once

#include <xlsxwriter.h>

#include <memory>
#include <string>

#include "exchange/detail/c_locale.hpp"
#include "exchange/detail/work_folder.hpp"
#include "records/error.hpp"

namespace th::exchange::detail {

Error xlsx_error(lxw_error code);

// libxlsxwriter 1.1.4 saves only to a file: it goes into a fresh private
// folder (its own temporaries too) that is removed with the book.
class XlsxBook {
 public:
  static Result<XlsxBook> create(std::string_view purpose);
  lxw_workbook* get() const { return workbook_.get(); }
  // Closes the workbook and answers the file's bytes.
  Result<std::string> save();

 private:
  struct WorkbookFree {
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
  };
  XlsxBook(WorkFolder folder, std::string file)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        tmpdir_(std::make_unique<std::string>(folder_.path().string())) {}

  WorkFolder folder_;
  std::string file_;
  std::unique_ptr<std::string> tmpdir_;  // handed to the library by address, so it never moves
  std::unique_ptr<lxw_workbook, WorkbookFree> workbook_;
  // The sheets' numbers (widths, chart scales) are printed with printf.
  std::unique_ptr<ScopedCLocale> c_numbers_ = std::make_unique<ScopedCLocale>();
};

}  // namespace th::exchange::detail
