// Locale-independent text helpers: the Unicode white-space table and lower-casing.
#include "records/text/text.hpp"

#include "records/text/detail/unicode_text.hpp"

namespace th::records {

std::string unicode_lowercase(std::string_view text) { return detail::unicode_lowercase(text); }

std::string without_invisible_format(std::string_view text) {
  // ASCII holds none: most names need no copy through the decoder.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return detail::without_invisible_format(text);
  }
  return std::string(text);
}

void drop_nul_characters(std::string& text) { std::erase(text, '\0'); }
void drop_nul_characters(std::optional<std::string>& text) {
  if (text) drop_nul_characters(*text);
}

bool has_visible_text(std::string_view text) { return !is_unicode_blank(text); }

bool is_unicode_blank(std::string_view text) {
  // An ASCII first byte that is no white space settles it: the text shows
  // something. Reports ask this of several labels of every row.
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text[0]);
    if (first < 0x80 && first != ' ' && (first < 0x09 || first > 0x0D)) return false;
  }
  return detail::only_space_or_invisible(text);
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool is_long_enough_password(std::string_view password) {
  return count_code_points(password) >= kMinPasswordCharacters;
}

}  // namespace th::records
