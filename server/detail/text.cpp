// Text helpers of the server over the records' UTF-8 decoder and White_Space table.
#include "server/detail/text.hpp"

#include <cstdint>
#include <cstring>

#include "records/text/text.hpp"
#include "records/text/utf8.hpp"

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

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t start = pos;
    const records::Utf8Sequence sequence = records::decode_utf8(text, pos);
    pos += sequence.length;
    bool space = sequence.valid && records::is_unicode_white_space(sequence.value);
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
    const records::Utf8Sequence sequence = records::decode_utf8(text, pos);
    pos += sequence.length;
    const char32_t cp = sequence.valid ? sequence.value : 0;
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
