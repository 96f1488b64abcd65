// Instants enter the store in one text form, so that text order is time order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace th::store {

// The store compares instants as text, which is only sound when every text has
// the program's stamp form ("+00:00", fraction of 0, 3, 6 or 9 digits). Any
// RFC 3339 text (a "Z" suffix, another offset, a blank separator) is rewritten
// to that form; a text that is no instant is kept as it is.
std::string normalize_instant(std::string_view text);
std::optional<std::string> normalize_optional_instant(const std::optional<std::string>& text);

}  // namespace th::store
