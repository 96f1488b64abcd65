// What makes a message unfit for the person reading it, for the tests that check answers in both languages.
#pragma once

#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "state/messages.hpp"

namespace th::state::test {

// Names that stand in every language.
inline constexpr std::array kNames = {"Tallyhour", "Toggl", "CSV", "XLSX", "PDF", "ZIP", "Excel", "SQLite"};

inline bool has_cyrillic(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0xD0 || byte == 0xD1;
  });
}

// The text with the allowed names and the paths it may quote taken out.
inline std::string without_names(std::string text, std::vector<std::string> quoted) {
  auto erase_all = [&text](std::string_view piece) {
    if (piece.empty()) return;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece)) text.erase(at, piece.size());
  };
  // Longest first: a folder must not cut the file path that holds it.
  std::ranges::sort(quoted, std::ranges::greater{}, &std::string::size);
  for (const std::string& piece : quoted) erase_all(piece);
  for (std::string_view name : kNames) erase_all(name);
  return text;
}

// What makes an answer unfit for a person: a word of the other language, a
// raw server body or a program's token.
inline std::vector<std::string> faults(const std::string& answer, Language language,
                                       const std::vector<std::string>& quoted) {
  std::vector<std::string> found;
  const std::string plain = without_names(answer, quoted);
  if (plain.find('{') != std::string::npos || plain.find('}') != std::string::npos) found.push_back("raw JSON");
  if (std::regex_search(plain, std::regex("[a-z]+_[a-z_]+"))) found.push_back("a token");
  if (std::regex_search(plain, std::regex("\\b[1-5][0-9][0-9]:"))) found.push_back("a status code");
  if (language == Language::english) {
    if (has_cyrillic(answer)) found.push_back("Cyrillic in English");
  } else {
    std::smatch word;
    if (std::regex_search(plain, word, std::regex("[A-Za-z]{2,}"))) found.push_back("English word " + word.str());
  }
  return found;
}

}  // namespace th::state::test
