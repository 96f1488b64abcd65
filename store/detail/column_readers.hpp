// Column readers that overwrite a record's field in place, for walks that reuse one record over many rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/sql.hpp"

namespace th::store::detail {

// The column's text into `into`, keeping its storage; the storage class is
// asked once, and text that is not UTF-8 fails as every reader fails it.
Status read_text(const Statement& s, int column, std::string& into);
// The column's text as read_text reads it, valid until the statement moves on.
Result<std::string_view> text_of(const Statement& s, int column);
// As read_text; NULL leaves none.
Status read_optional_text(const Statement& s, int column, std::optional<std::string>& into);

}  // namespace th::store::detail
