// A workbook built in a private folder: read back as bytes, or saved straight into the export's file.
#include "exchange/detail/xlsx_book.hpp"

#include <algorithm>
#include <cerrno>

#include "records/payments.hpp"
#include "records/text/utf8.hpp"

namespace th::exchange::detail {

Error xlsx_error(lxw_error code) { return Error::from_library("libxlsxwriter", lxw_strerror(code)); }

std::string xlsx_text(std::string_view text) {
  // Most texts are plain: printable ASCII passes as it is.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x80) || c == '\t' || c == '\n' || c == '\r';
  });
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  records::for_each_scalar(text, [&out](char32_t c) {
    if (c == 0) return;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "_x";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
      out += '_';
      return;
    }
    records::append_utf8(out, c);
  });
  return out;
}

bool fit_cell(std::string& text) {
  constexpr std::size_t kCellLimit = 32'767;
  constexpr std::string_view kCutMark = "…";
  text = xlsx_text(text);
  std::size_t units = 0;
  std::size_t keep = 0;  // bytes of whole characters that leave room for the mark
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += bytes == 4 ? 2 : 1;
    if (units > kCellLimit) {
      text.resize(keep);
      text += kCutMark;
      return true;
    }
    at += bytes;
    if (units <= kCellLimit - 1) keep = std::min(at, text.size());
  }
  return false;
}

std::string xlsx_money_format(std::string_view currency) {
  const int decimals = records::currency_decimals(currency);
  std::string format = decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0";
  // Anything but letters stays out of the format's quotes.
  const bool letters = !currency.empty() && std::all_of(currency.begin(), currency.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (letters) format += " \"" + std::string(currency) + "\"";
  return format;
}

Result<XlsxBook> XlsxBook::create_streamed(std::string_view purpose, const std::filesystem::path& path) {
  WorkFolder folder = TH_TRY(WorkFolder::create(purpose));
  XlsxBook book(std::move(folder), path.string());
  TH_TRY_VOID(book.open());
  return book;
}

Status XlsxBook::open() {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmpdir_->data();
  options.use_zip64 = LXW_FALSE;
  workbook_.reset(workbook_new_opt(file_.c_str(), &options));
  if (!workbook_) return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
  return {};
}

Status XlsxBook::save() {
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
  return {};
}

}  // namespace th::exchange::detail
