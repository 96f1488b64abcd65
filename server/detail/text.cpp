// Text helpers: a small UTF-8 decoder over the records' White_Space table and encoder.
#include "server/detail/text.hpp"

#include <cstdint>
#include <cstring>

#include "records/text.hpp"

namespace th::server::detail {

bool is_plain_json_text(std::string_view text) {
  // Eight bytes at a time: every pulled row passes its texts through here.
  // Each test below is exact about whether some byte of the word matches.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto has_zero = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
  const char* at = text.data();
  const char* end = at + text.size();
  for (; end - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    const std::uint64_t above_tilde = ((word + kOnes * (127 - 0x7e)) | word) & kHighs;
    if (below_space | above_tilde | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) return false;
  }
  for (; at < end; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte > 0x7e || byte == '"' || byte == '\\') return false;
  }
  return true;
}

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one scalar value at `pos`, advancing it; kInvalid for an ill-formed
// sequence (pos then moves past the maximal ill-formed prefix, at least one byte).
char32_t decode_one(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return kInvalid;
  }
  std::size_t i = pos + 1;
  for (std::size_t n = 1; n < length; ++n, ++i) {
    if (i >= text.size()) {
      pos = i;
      return kInvalid;
    }
    unsigned char c = byte(i);
    unsigned char lo = n == 1 ? low : 0x80, hi = n == 1 ? high : 0xBF;
    if (c < lo || c > hi) {
      pos = i;
      return kInvalid;
    }
    value = (value << 6) | (c & 0x3F);
  }
  pos = i;
  return value;
}

// Decodes the scalar value that ends at `end` (exclusive) in valid UTF-8.
std::size_t start_of_last(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (decode_one(text, pos) == kInvalid) return false;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    char32_t cp = decode_one(bytes, pos);
    if (cp == kInvalid) {
      records::append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) { return records::is_unicode_white_space(c); }

std::string_view trim_unicode_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = start_of_last(text, end);
    std::size_t pos = start;
    char32_t cp = decode_one(text, pos);
    if (cp == kInvalid || pos != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    char32_t cp = decode_one(text, pos);
    if (cp == kInvalid || !is_unicode_space(cp)) break;
    begin = pos;
  }
  return trim_unicode_end(text.substr(begin));
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = decode_one(text, pos);
    bool space = cp != kInvalid && is_unicode_space(cp);
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Invite codes are ASCII, so only upper-case forms that are wholly ASCII can
// ever match one. Full Unicode upper-casing yields ASCII for the ASCII letters
// and for these few characters alone; every other character keeps its form,
// which cannot change whether the code matches.
std::string upper_case_code(std::string_view text) {
  struct Special {
    char32_t from;
    const char* to;
  };
  static constexpr Special kSpecials[] = {
      {0x0131, "I"},   {0x017F, "S"},   {0xFB00, "FF"}, {0xFB01, "FI"}, {0xFB02, "FL"},
      {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"},
  };
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = decode_one(text, pos);
    if (cp >= 'a' && cp <= 'z') {
      out += static_cast<char>(cp - 'a' + 'A');
      continue;
    }
    const char* replacement = nullptr;
    for (const Special& special : kSpecials) {
      if (special.from == cp) replacement = special.to;
    }
    if (replacement) {
      out += replacement;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace th::server::detail
