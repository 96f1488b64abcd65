// UTF-8 validation shared by the writer and the reader's value descriptions.
#pragma once

#include <cstddef>
#include <string_view>

namespace th::json::detail {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `text`, or, when it
// is ill-formed, the negated length of its maximal valid prefix (at least one
// byte), which is replaced by one U+FFFD.
inline int utf8_sequence_length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  int need = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= text.size()) return -i;
    unsigned char c = byte(static_cast<std::size_t>(i));
    bool fits = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!fits) return -i;
  }
  return need + 1;
}

// Calls piece(bytes, valid) for each character or ill-formed piece in order.
template <class Piece>
void for_each_utf8_piece(std::string_view text, Piece&& piece) {
  while (!text.empty()) {
    int length = utf8_sequence_length(text);
    std::size_t taken = static_cast<std::size_t>(length < 0 ? -length : length);
    piece(text.substr(0, taken), length > 0);
    text.remove_prefix(taken);
  }
}

}  // namespace th::json::detail
