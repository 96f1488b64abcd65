// The one UTF-8 decoder and encoder of every module: the lead-byte rules, one
// sequence at a time, the checks built on them, and the bytes of a scalar value.
//
// Well-formed means Unicode's table of well-formed byte sequences: no
// overlong forms, no surrogates (U+D800..U+DFFF), nothing past U+10FFFF, no
// sequence cut short. An ill-formed sequence is taken as its maximal
// well-formed prefix (at least one byte), so a reader that replaces each by
// one U+FFFD gives Unicode's recommended result; a reader that would rather
// step one byte at a time may do so.
//
// Inline: the JSON writer and parser read every non-ASCII byte through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace th::records {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// What a lead byte allows: the range of the first continuation byte (the
// others are 0x80..0xBF) and how many continuation bytes follow; none for a
// byte that cannot lead a sequence of several bytes (ASCII, a continuation
// byte, 0xC0, 0xC1, 0xF5..0xFF).
struct Utf8Lead {
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  std::uint8_t continuations = 0;
};

constexpr Utf8Lead utf8_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {0x80, 0xBF, 1};
  if (lead == 0xE0) return {0xA0, 0xBF, 2};  // no overlong forms
  if (lead == 0xED) return {0x80, 0x9F, 2};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {0x80, 0xBF, 2};
  if (lead == 0xF0) return {0x90, 0xBF, 3};  // no overlong forms
  if (lead >= 0xF1 && lead <= 0xF3) return {0x80, 0xBF, 3};
  if (lead == 0xF4) return {0x80, 0x8F, 3};  // nothing above U+10FFFF
  return {};
}

struct Utf8Sequence {
  char32_t value = 0;      // the scalar value; 0 when ill-formed
  std::size_t length = 0;  // bytes taken: the sequence, or its maximal well-formed prefix
  bool valid = false;
};

// The sequence that starts at `at`, which lies inside the text.
constexpr Utf8Sequence decode_utf8(std::string_view text, std::size_t at = 0) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  const Utf8Lead rule = utf8_lead(lead);
  if (rule.continuations == 0) return {0, 1, false};
  char32_t value = lead & (0x3F >> rule.continuations);
  for (std::size_t i = 1; i <= rule.continuations; ++i) {
    if (at + i >= text.size()) return {0, i, false};
    const auto next = static_cast<unsigned char>(text[at + i]);
    const unsigned char low = i == 1 ? rule.low : 0x80;
    const unsigned char high = i == 1 ? rule.high : 0xBF;
    if (next < low || next > high) return {0, i, false};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, rule.continuations + std::size_t{1}, true};
}

// The offset where the first ill-formed sequence starts; npos when the whole
// text is well-formed.
constexpr std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8(text, at);
    if (!sequence.valid) return at;
    at += sequence.length;
  }
  return std::string_view::npos;
}

// Eight bytes at a time through the ASCII runs most stored texts are.
bool is_valid_utf8(std::string_view text);

// Calls piece(bytes, valid) for each sequence or maximal ill-formed prefix, in order.
template <class Piece>
void for_each_utf8_piece(std::string_view text, Piece&& piece) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Sequence sequence = decode_utf8(text, at);
    piece(text.substr(at, sequence.length), sequence.valid);
    at += sequence.length;
  }
}

// Calls `f` with each scalar value of a UTF-8 text in order; a byte that
// starts no valid sequence (a stray continuation, an overlong or surrogate
// form, a cut-off end) comes out as U+FFFD and reading goes on after it.
template <typename F>
void for_each_scalar(std::string_view text, F&& f) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size;) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      f(static_cast<char32_t>(lead));
      ++at;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8(text, at);
    if (sequence.valid) {
      f(sequence.value);
      at += sequence.length;
    } else {
      f(U'\uFFFD');
      ++at;
    }
  }
}

// The UTF-8 bytes of one scalar value.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace th::records
