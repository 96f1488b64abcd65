// ASCII white space, trimming, lower-casing and digits, the same in every locale.
//
// For texts whose syntax is ASCII (addresses, shortcuts, failure texts);
// user-visible names trim Unicode white space instead.
#pragma once

#include <cstddef>
#include <optional>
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

// Reads one to `max_digits` decimal digits at `pos`, moving past them; none
// (and `pos` unchanged) when no digit stands there.
constexpr std::optional<int> read_ascii_digits(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  const std::size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

}  // namespace th::records
