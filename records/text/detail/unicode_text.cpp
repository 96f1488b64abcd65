// Unicode white-space trimming and lower-casing of UTF-8 texts.
//
// The case mapping comes from glibc's built-in C.UTF-8 locale, asked for by
// name (on Windows from the invariant locale), so the user's own locale never
// changes a result.
#include "records/text/detail/unicode_text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

#include <optional>

#include "records/text/text.hpp"
#include "records/text/utf8.hpp"

namespace th::records::detail {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The well-formed sequence at `at`, or none.
std::optional<CodePoint> decode_at(std::string_view text, std::size_t at) {
  const Utf8Sequence sequence = decode_utf8(text, at);
  if (!sequence.valid) return std::nullopt;
  return CodePoint{sequence.value, sequence.length};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

#ifdef _WIN32
// Windows: the system's invariant-locale case tables, the same for every
// user; a code point past the BMP goes in as its surrogate pair.
int to_utf16(char32_t c, wchar_t (&units)[2]) {
  if (c < 0x10000) {
    units[0] = static_cast<wchar_t>(c);
    return 1;
  }
  units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
  units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  return 2;
}

char32_t lower(char32_t c) {
  wchar_t in[2], out[2];
  const int length = to_utf16(c, in);
  const int mapped = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, length, out, 2, nullptr, nullptr, 0);
  if (mapped == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (mapped == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
  }
  return c;
}

bool is_letter(char32_t c) {
  wchar_t in[2];
  WORD types[2] = {0, 0};
  const int length = to_utf16(c, in);
  return ::GetStringTypeW(CT_CTYPE1, in, length, types) && (types[0] & C1_ALPHA) != 0;
}
#else
// Null when the C library has no C.UTF-8; lower-casing then covers ASCII only.
locale_t case_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t lower(char32_t c) {
  if (locale_t locale = case_locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

bool is_letter(char32_t c) {
  if (locale_t locale = case_locale()) return iswalpha_l(static_cast<wint_t>(c), locale) != 0;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
#endif

}  // namespace

namespace {

bool is_invisible_format(char32_t c) {
  // Default_Ignorable_Code_Point: no glyph of its own, so a text of only these looks blank.
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

}  // namespace

bool only_space_or_invisible(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto c = decode_at(text, at);
    if (!c || !(is_unicode_space(c->value) || is_invisible_format(c->value))) return false;
    at += c->length;
  }
  return true;
}

std::string without_invisible_format(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto c = decode_at(text, at);
    if (!c) {
      out += text[at++];
      continue;
    }
    if (!is_invisible_format(c->value)) out.append(text.substr(at, c->length));
    at += c->length;
  }
  return out;
}

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::optional<char32_t> previous;  // the code point before, when well-formed
  for (std::size_t at = 0; at < text.size();) {
    auto c = decode_at(text, at);
    if (!c) {
      out += text[at];
      previous.reset();
      ++at;
      continue;
    }
    if (c->value == 0x130) {
      out += "i\xCC\x87";  // the one mapping to two code points
    } else if (c->value == 0x3A3) {
      // Capital sigma ends a word when a letter comes before it and none after.
      auto next = at + c->length < text.size() ? decode_at(text, at + c->length) : std::nullopt;
      bool final_sigma = previous && is_letter(*previous) && !(next && is_letter(next->value));
      append_utf8(out, final_sigma ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, lower(c->value));
    }
    previous = c->value;
    at += c->length;
  }
  return out;
}

}  // namespace th::records::detail

namespace th::records {

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    auto c = detail::decode_at(text, 0);
    if (!c || !detail::is_unicode_space(c->value)) break;
    text.remove_prefix(c->length);
  }
  while (!text.empty()) {
    // The last sequence starts at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto c = detail::decode_at(text, start);
    if (!c || start + c->length != text.size() || !detail::is_unicode_space(c->value)) break;
    text.remove_suffix(c->length);
  }
  return text;
}

bool is_unicode_white_space(char32_t code) { return detail::is_unicode_space(code); }

}  // namespace th::records
