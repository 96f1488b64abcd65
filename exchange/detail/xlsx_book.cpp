// A workbook built in a private folder and read back as bytes.
#include "exchange/detail/xlsx_book.hpp"

#include <cerrno>

namespace th::exchange::detail {

Error xlsx_error(lxw_error code) { return Error::from_library("libxlsxwriter", lxw_strerror(code)); }

Result<XlsxBook> XlsxBook::create(std::string_view purpose) {
  WorkFolder folder = TH_TRY(WorkFolder::create(purpose));
  std::string file = (folder.path() / "book.xlsx").string();
  XlsxBook book(std::move(folder), std::move(file));
  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  options.tmpdir = book.tmpdir_->data();
  options.use_zip64 = LXW_FALSE;
  book.workbook_.reset(workbook_new_opt(book.file_.c_str(), &options));
  if (!book.workbook_) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
  return book;
}

Result<std::string> XlsxBook::save() {
  // workbook_close frees the workbook whatever it answers.
  errno = 0;
  if (lxw_error e = workbook_close(workbook_.release())) {
    // The library reports a failed file write by code only; a full disk
    // still shows in errno, and is said as such, like the other writers do.
    const int write_errno = errno;
    if (write_errno == ENOSPC || write_errno == EDQUOT) {
      return fail(Error::from_errno("write", write_errno).with_context("saving the workbook", ErrorKind::save_failed));
    }
    return fail(xlsx_error(e).with_context("saving the workbook", ErrorKind::save_failed));
  }
  auto bytes = read_whole_file(file_);
  if (!bytes) {
    const std::string reason = bytes.error().text();
    return fail(std::move(bytes).error().with_context("saving the workbook: " + reason, ErrorKind::save_failed));
  }
  return std::move(*bytes);
}

}  // namespace th::exchange::detail
