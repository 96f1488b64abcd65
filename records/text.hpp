// Locale-independent text helpers that other modules need: Unicode lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace th::records {

// Full Unicode lower-casing of a UTF-8 text, the same whatever the user's
// locale is; ill-formed bytes are kept as they are.
std::string unicode_lowercase(std::string_view text);

}  // namespace th::records
