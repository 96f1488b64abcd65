// The failures of our JSON parser: what it stopped at, and nlohmann's exact texts for it.
//
// Failures are rare, so their texts come from a slow exact rescan of the
// failing token (scan_token) that counts the bytes looked at as nlohmann's
// lexer did, rather than from bookkeeping on the parser's hot path. The texts
// are nlohmann's because callers and their users already know them: "parse
// error at line 1, column 4: syntax error while parsing value - unexpected
// ']'; expected '[', '{', or a literal".
#pragma once

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "records/text/utf8.hpp"

namespace th::json::detail {

// What the parser saw last before a failure, for naming what it expected.
enum class LastEvent : std::uint8_t { none, open_array, open_object, key, value };

struct ParseFailure {
  std::string message;     // "parse error at line L, column C: syntax error while parsing ..."
  std::size_t offset = 0;  // the byte it stopped at; the text's size at its end
  bool lexical = false;    // inside a token (a string, number or literal) rather than between tokens
  // The state before the failing token.
  LastEvent last = LastEvent::none;
  bool in_object = false;    // the innermost open container is an object
  bool root_done = false;    // one whole value was read already
  std::size_t last_end = 0;  // just past the last event
  bool stopped = false;      // the sink stopped the parse (depth); `message` is the sink's
};

namespace lexis {

// Where in the grammar a token was wanted: names the failure's "while parsing"
// part and what was expected instead.
enum class Context : std::uint8_t { value, object_key, object_separator, array, object, end };

enum class Token : std::uint8_t {
  string,
  number,
  literal_true,
  literal_false,
  literal_null,
  begin_array,
  end_array,
  begin_object,
  end_object,
  colon,
  comma,
  end,
  error,
};

// One token as nlohmann's lexer sees it. `read` counts the bytes it had
// looked at when it stopped, one more for looking past the end, and one less
// after a number (it puts back the byte that ended it).
struct Scan {
  Token token = Token::end;
  std::size_t read = 0;
  const char* error = nullptr;    // the lexer's text when token is error
  bool newline_put_back = false;  // a number ended by a line feed: the column reads 0
  bool floating = false;          // a number with a fraction or an exponent
};

inline bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline const char* control_character_message(unsigned c) {
  static constexpr const char* kMessages[32] = {
      "invalid string: control character U+0000 (NUL) must be escaped to \\u0000",
      "invalid string: control character U+0001 (SOH) must be escaped to \\u0001",
      "invalid string: control character U+0002 (STX) must be escaped to \\u0002",
      "invalid string: control character U+0003 (ETX) must be escaped to \\u0003",
      "invalid string: control character U+0004 (EOT) must be escaped to \\u0004",
      "invalid string: control character U+0005 (ENQ) must be escaped to \\u0005",
      "invalid string: control character U+0006 (ACK) must be escaped to \\u0006",
      "invalid string: control character U+0007 (BEL) must be escaped to \\u0007",
      "invalid string: control character U+0008 (BS) must be escaped to \\u0008 or \\b",
      "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t",
      "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n",
      "invalid string: control character U+000B (VT) must be escaped to \\u000B",
      "invalid string: control character U+000C (FF) must be escaped to \\u000C or \\f",
      "invalid string: control character U+000D (CR) must be escaped to \\u000D or \\r",
      "invalid string: control character U+000E (SO) must be escaped to \\u000E",
      "invalid string: control character U+000F (SI) must be escaped to \\u000F",
      "invalid string: control character U+0010 (DLE) must be escaped to \\u0010",
      "invalid string: control character U+0011 (DC1) must be escaped to \\u0011",
      "invalid string: control character U+0012 (DC2) must be escaped to \\u0012",
      "invalid string: control character U+0013 (DC3) must be escaped to \\u0013",
      "invalid string: control character U+0014 (DC4) must be escaped to \\u0014",
      "invalid string: control character U+0015 (NAK) must be escaped to \\u0015",
      "invalid string: control character U+0016 (SYN) must be escaped to \\u0016",
      "invalid string: control character U+0017 (ETB) must be escaped to \\u0017",
      "invalid string: control character U+0018 (CAN) must be escaped to \\u0018",
      "invalid string: control character U+0019 (EM) must be escaped to \\u0019",
      "invalid string: control character U+001A (SUB) must be escaped to \\u001A",
      "invalid string: control character U+001B (ESC) must be escaped to \\u001B",
      "invalid string: control character U+001C (FS) must be escaped to \\u001C",
      "invalid string: control character U+001D (GS) must be escaped to \\u001D",
      "invalid string: control character U+001E (RS) must be escaped to \\u001E",
      "invalid string: control character U+001F (US) must be escaped to \\u001F",
  };
  return kMessages[c & 0x1F];
}

inline constexpr const char* kMissingHex = "invalid string: '\\u' must be followed by 4 hex digits";
inline constexpr const char* kLoneHigh = "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
inline constexpr const char* kLoneLow = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
inline constexpr const char* kIllFormedUtf8 = "invalid string: ill-formed UTF-8 byte";
inline constexpr const char* kInvalidLiteral = "invalid literal";
inline constexpr const char* kInvalidBom = "invalid BOM; must be 0xEF 0xBB 0xBF if given";

inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The slow exact scan of the token at `at` (past white space), for failures.
inline Scan scan_token(std::string_view text, std::size_t at) {
  const std::size_t size = text.size();
  auto byte = [&](std::size_t i) -> int { return i < size ? static_cast<unsigned char>(text[i]) : -1; };
  auto error = [](std::size_t looked_at, const char* message) {
    return Scan{.token = Token::error, .read = looked_at + 1, .error = message};
  };
  auto literal = [&](std::string_view word, Token token) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (byte(at + i) != static_cast<unsigned char>(word[i])) return error(at + i, kInvalidLiteral);
    }
    return Scan{.token = token, .read = at + word.size()};
  };
  const int first = byte(at);
  switch (first) {
    case -1: return Scan{.token = Token::end, .read = size + 1};
    case '[': return Scan{.token = Token::begin_array, .read = at + 1};
    case ']': return Scan{.token = Token::end_array, .read = at + 1};
    case '{': return Scan{.token = Token::begin_object, .read = at + 1};
    case '}': return Scan{.token = Token::end_object, .read = at + 1};
    case ':': return Scan{.token = Token::colon, .read = at + 1};
    case ',': return Scan{.token = Token::comma, .read = at + 1};
    case 't': return literal("true", Token::literal_true);
    case 'f': return literal("false", Token::literal_false);
    case 'n': return literal("null", Token::literal_null);
    case '"': {
      for (std::size_t i = at + 1;; ++i) {
        const int c = byte(i);
        if (c == -1) return error(i, "invalid string: missing closing quote");
        if (c == '"') return Scan{.token = Token::string, .read = i + 1};
        if (c == '\\') {
          ++i;
          switch (byte(i)) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': continue;
            case 'u': {
              auto code_at = [&](std::size_t u, int& code) -> std::optional<std::size_t> {
                code = 0;
                for (std::size_t k = 1; k <= 4; ++k) {
                  const int digit = hex_value(byte(u + k));
                  if (digit < 0) return u + k;
                  code = code * 16 + digit;
                }
                return std::nullopt;
              };
              int high = 0;
              if (auto bad = code_at(i, high)) return error(*bad, kMissingHex);
              i += 4;
              if (high >= 0xD800 && high <= 0xDBFF) {
                if (byte(i + 1) != '\\') return error(i + 1, kLoneHigh);
                if (byte(i + 2) != 'u') return error(i + 2, kLoneHigh);
                int low = 0;
                if (auto bad = code_at(i + 2, low)) return error(*bad, kMissingHex);
                i += 6;
                if (low < 0xDC00 || low > 0xDFFF) return error(i, kLoneHigh);
              } else if (high >= 0xDC00 && high <= 0xDFFF) {
                return error(i, kLoneLow);
              }
              continue;
            }
            default: return error(i, "invalid string: forbidden character after backslash");
          }
        }
        if (c < 0x20) return error(i, control_character_message(static_cast<unsigned>(c)));
        if (c < 0x80) continue;
        // A byte that cannot lead is the failure itself; else the byte past the sequence's well-formed prefix.
        if (records::utf8_lead(static_cast<unsigned char>(c)).continuations == 0) return error(i, kIllFormedUtf8);
        const records::Utf8Sequence sequence = records::decode_utf8(text, i);
        if (!sequence.valid) return error(i + sequence.length, kIllFormedUtf8);
        i += sequence.length - 1;
      }
    }
    default: break;
  }
  if (first != '-' && (first < '0' || first > '9')) return error(at, kInvalidLiteral);
  std::size_t i = at;
  bool floating = false;
  auto digit_at = [&](std::size_t k) { return byte(k) >= '0' && byte(k) <= '9'; };
  if (byte(i) == '-') {
    ++i;
    if (!digit_at(i)) return error(i, "invalid number; expected digit after '-'");
  }
  if (byte(i) == '0') {
    ++i;
  } else {
    while (digit_at(i)) ++i;
  }
  if (byte(i) == '.') {
    ++i;
    if (!digit_at(i)) return error(i, "invalid number; expected digit after '.'");
    while (digit_at(i)) ++i;
    floating = true;
  }
  if (byte(i) == 'e' || byte(i) == 'E') {
    ++i;
    if (byte(i) == '+' || byte(i) == '-') {
      ++i;
      if (!digit_at(i)) return error(i, "invalid number; expected digit after exponent sign");
    } else if (!digit_at(i)) {
      return error(i, "invalid number; expected '+', '-', or digit after exponent");
    }
    while (digit_at(i)) ++i;
    floating = true;
  }
  return Scan{.token = Token::number, .read = i, .newline_put_back = byte(i) == '\n', .floating = floating};
}

inline const char* token_name(Token token) {
  switch (token) {
    case Token::literal_true: return "true literal";
    case Token::literal_false: return "false literal";
    case Token::literal_null: return "null literal";
    case Token::string: return "string literal";
    case Token::number: return "number literal";
    case Token::begin_array: return "'['";
    case Token::begin_object: return "'{'";
    case Token::end_array: return "']'";
    case Token::end_object: return "'}'";
    case Token::colon: return "':'";
    case Token::comma: return "','";
    case Token::end: return "end of input";
    case Token::error: return "<parse error>";
  }
  return "unknown token";
}

// The bytes the lexer had read since its last string or number began, control
// characters shown by their code point.
inline std::string token_text(std::string_view text, std::size_t from, std::size_t read) {
  std::string out;
  const std::size_t to = std::min(read, text.size());
  for (std::size_t i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x1F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "<U+00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      out.push_back('>');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// " at line L, column C" of the lexer's place after `read` bytes.
inline std::string position_text(std::string_view text, std::size_t read, bool newline_put_back) {
  const std::size_t seen = std::min(read, text.size());
  std::size_t lines = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < seen; ++i) {
    if (text[i] == '\n') {
      ++lines;
      line_start = i + 1;
    }
  }
  const std::size_t column = newline_put_back ? 0 : seen - line_start + (read - seen);
  return " at line " + std::to_string(lines + 1) + ", column " + std::to_string(column);
}

// The failure of the token at `at` where `context` wanted another.
// `reset` is where the last string or number before it began.
[[gnu::cold]] [[gnu::noinline]] inline ParseFailure token_failure(std::string_view text, Context context,
                                                                  std::size_t at, std::size_t reset) {
  const Scan scan = scan_token(text, at);
  if (scan.token == Token::string || scan.token == Token::number ||
      (scan.token == Token::error && at < text.size() && (text[at] == '"' || text[at] == '-' || is_digit(text[at])))) {
    reset = at;
  }
  static constexpr const char* kContexts[] = {"value", "object key", "object separator", "array", "object", "value"};
  static constexpr const char* kExpected[] = {
      "'[', '{', or a literal", "string literal", "':'", "']'", "'}'", "end of input"};
  const auto index = static_cast<std::size_t>(context);
  std::string message = "syntax error while parsing ";
  message += kContexts[index];
  message += " - ";
  if (scan.token == Token::error) {
    message += scan.error;
    message += "; last read: '";
    message += token_text(text, reset, scan.read);
    message += '\'';
  } else {
    message += "unexpected ";
    message += token_name(scan.token);
  }
  if (!(context == Context::value && scan.token == Token::error)) {
    message += "; expected ";
    message += kExpected[index];
  }
  ParseFailure failure;
  failure.message = "parse error" + position_text(text, scan.read, scan.newline_put_back) + ": " + message;
  failure.offset = std::min(scan.read - 1, text.size());
  failure.lexical = scan.token == Token::error;
  return failure;
}

[[gnu::cold]] [[gnu::noinline]] inline ParseFailure bom_failure(std::string_view text) {
  const std::size_t read = text.size() >= 2 && static_cast<unsigned char>(text[1]) == 0xBB ? 3 : 2;
  ParseFailure failure;
  failure.message = "parse error" + position_text(text, read, false) + ": syntax error while parsing value - " +
                    kInvalidBom + "; last read: '" + token_text(text, 0, read) + "'";
  failure.offset = std::min(read - 1, text.size());
  failure.lexical = true;
  return failure;
}

[[gnu::cold]] [[gnu::noinline]] inline ParseFailure overflow_failure(std::string_view number, std::size_t end) {
  ParseFailure failure;
  failure.message = "number overflow parsing '" + std::string(number) + "'";
  failure.offset = end - 1;
  return failure;
}

// The double of a number std::from_chars finds out of range, read as
// nlohmann reads it (strtod with the locale's decimal point): tiny values
// become zero or subnormal, huge ones infinite.
[[gnu::cold]] [[gnu::noinline]] inline double out_of_range_double(std::string_view number) {
  const std::lconv* conventions = std::localeconv();
  const char point = conventions != nullptr && conventions->decimal_point != nullptr && *conventions->decimal_point != 0
                         ? *conventions->decimal_point
                         : '.';
  std::string copy(number);
  std::replace(copy.begin(), copy.end(), '.', point);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace lexis

}  // namespace th::json::detail
