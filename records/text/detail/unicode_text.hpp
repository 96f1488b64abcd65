// Unicode white space, invisible format characters and lower-casing of UTF-8 texts, independent of the user's locale.
#pragma once

#include <string>
#include <string_view>

namespace th::records::detail {

// Every code point has the White_Space property or is an invisible format
// character (Default_Ignorable_Code_Point, such as U+200B). Ill-formed bytes are neither.
bool only_space_or_invisible(std::string_view text);

// The text with its invisible format characters taken out; ill-formed bytes stay.
std::string without_invisible_format(std::string_view text);

// Full Unicode lower-casing: "İ" becomes "i̇" and a word-final "Σ" becomes "ς";
// ill-formed bytes are kept as they are.
std::string unicode_lowercase(std::string_view text);

}  // namespace th::records::detail
