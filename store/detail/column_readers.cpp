// Column readers that overwrite a record's field in place.
#include "store/detail/column_readers.hpp"

#include <sqlite3.h>

#include <string_view>

namespace th::store::detail {
namespace {

// A TEXT column's bytes when they are UTF-8; anything else takes the
// statement's own reader, so the error is the one every reader gives.
Result<std::string_view> checked_text(const Statement& s, int column, int type) {
  if (type == SQLITE_TEXT) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), column));
    const std::size_t size = data ? static_cast<std::size_t>(sqlite3_column_bytes(s.handle(), column)) : 0;
    const std::string_view text(data ? data : "", size);
    if (is_valid_utf8(text)) return text;
  }
  return s.text_view(column);
}

}  // namespace

Status read_text(const Statement& s, int column, std::string& into) {
  into.assign(TH_TRY(checked_text(s, column, s.column_type(column))));
  return {};
}

Status read_optional_text(const Statement& s, int column, std::optional<std::string>& into) {
  const int type = s.column_type(column);
  if (type == SQLITE_NULL) {
    into.reset();
    return {};
  }
  const std::string_view text = TH_TRY(checked_text(s, column, type));
  if (into) {
    into->assign(text);
  } else {
    into.emplace(text);
  }
  return {};
}

}  // namespace th::store::detail
