// ASCII white space, trimming and lower-casing, the same in every locale.
//
// For texts whose syntax is ASCII (addresses, shortcuts, failure texts);
// user-visible names trim Unicode white space instead.
#pragma once

#include <string>
#include <string_view>

namespace th::records {

constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Only A-Z are lowered: every other byte, UTF-8 included, stays as it is.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace th::records
