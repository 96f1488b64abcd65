// Locale-independent text helpers: the Unicode white-space table and lower-casing.
#include "records/text.hpp"

#include "records/detail/unicode_text.hpp"

namespace th::records {

std::string unicode_lowercase(std::string_view text) { return detail::unicode_lowercase(text); }
std::string_view trim_unicode_white_space(std::string_view text) { return detail::trim_unicode_space(text); }

bool has_visible_text(std::string_view text) { return !trim_unicode_white_space(text).empty(); }

}  // namespace th::records
