// Our JSON parser: one pass over the text, SAX events with byte offsets, strict RFC 8259.
//
// The hot path scans plain string bytes sixteen (or eight) at a time, hands a
// string or key out as a view of the text when it holds no escape, and reads
// numbers straight from their span. What it accepts, the values it gives and
// the failure it reports (message, place, the state before the failing token)
// are those the program has always had from nlohmann's parser, whose texts the
// callers and their users already know: "parse error at line 1, column 4:
// syntax error while parsing value - unexpected ']'; expected '[', '{', or a
// literal". Failures are rare, so their texts come from a slow exact rescan of
// the failing token (scan_token) rather than from bookkeeping on the hot path.
//
// One difference: a NUL byte between tokens is a stray byte like any other
// ("invalid literal"); the old parser took it for the end of the text and
// accepted whatever followed a complete value.
#pragma once

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/json.hpp"

namespace th::json::detail {

// What the parser saw last before a failure, for naming what it expected.
enum class LastEvent : std::uint8_t { none, open_array, open_object, key, value };

struct ParseFailure {
  std::string message;      // "parse error at line L, column C: syntax error while parsing ..."
  std::size_t offset = 0;   // the byte it stopped at; the text's size at its end
  bool lexical = false;     // inside a token (a string, number or literal) rather than between tokens
  // The state before the failing token.
  LastEvent last = LastEvent::none;
  bool in_object = false;   // the innermost open container is an object
  bool root_done = false;   // one whole value was read already
  std::size_t last_end = 0;  // just past the last event
  bool stopped = false;     // the sink stopped the parse (depth); `message` is the sink's
};

namespace lexis {

// Where in the grammar a token was wanted: names the failure's "while parsing"
// part and what was expected instead.
enum class Context : std::uint8_t { value, object_key, object_separator, array, object, end };

enum class Token : std::uint8_t {
  string, number, literal_true, literal_false, literal_null,
  begin_array, end_array, begin_object, end_object, colon, comma, end, error,
};

// One token as the old parser's lexer saw it. `read` counts the bytes it had
// looked at when it stopped, one more for looking past the end, and one less
// after a number (it puts back the byte that ended it).
struct Scan {
  Token token = Token::end;
  std::size_t read = 0;
  const char* error = nullptr;  // the lexer's text when token is error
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

// The allowed range of a UTF-8 lead byte's first continuation byte and the
// number of continuation bytes; none for bytes that cannot lead.
struct Utf8Lead {
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  std::uint8_t continuations = 0;  // 0: not a lead byte
};

inline Utf8Lead utf8_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {0x80, 0xBF, 1};
  if (lead == 0xE0) return {0xA0, 0xBF, 2};  // no overlong forms
  if (lead == 0xED) return {0x80, 0x9F, 2};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {0x80, 0xBF, 2};
  if (lead == 0xF0) return {0x90, 0xBF, 3};
  if (lead >= 0xF1 && lead <= 0xF3) return {0x80, 0xBF, 3};
  if (lead == 0xF4) return {0x80, 0x8F, 3};  // nothing above U+10FFFF
  return {};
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
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
              continue;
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
            default:
              return error(i, "invalid string: forbidden character after backslash");
          }
        }
        if (c < 0x20) return error(i, control_character_message(static_cast<unsigned>(c)));
        if (c < 0x80) continue;
        const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(c));
        if (lead.continuations == 0) return error(i, kIllFormedUtf8);
        for (std::size_t k = 1; k <= lead.continuations; ++k) {
          const int next = byte(i + k);
          const int low = k == 1 ? lead.low : 0x80;
          const int high = k == 1 ? lead.high : 0xBF;
          if (next < low || next > high) return error(i + k, kIllFormedUtf8);
        }
        i += lead.continuations;
      }
    }
    default:
      break;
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
  if (scan.token == Token::string || scan.token == Token::number || (scan.token == Token::error &&
      at < text.size() && (text[at] == '"' || text[at] == '-' || is_digit(text[at])))) {
    reset = at;
  }
  static constexpr const char* kContexts[] = {"value", "object key", "object separator", "array", "object", "value"};
  static constexpr const char* kExpected[] = {"'[', '{', or a literal", "string literal", "':'", "']'", "'}'",
                                              "end of input"};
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
  failure.message = "parse error" + position_text(text, read, false) +
                    ": syntax error while parsing value - " + kInvalidBom + "; last read: '" +
                    token_text(text, 0, read) + "'";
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

// The double of a number std::from_chars finds out of range, read the old
// way (strtod with the locale's decimal point): tiny values become zero or
// subnormal as before, huge ones infinite.
[[gnu::cold]] [[gnu::noinline]] inline double out_of_range_double(std::string_view number) {
  const std::lconv* conventions = std::localeconv();
  const char point = conventions != nullptr && conventions->decimal_point != nullptr && *conventions->decimal_point != 0
                         ? *conventions->decimal_point
                         : '.';
  std::string copy(number);
  std::replace(copy.begin(), copy.end(), '.', point);
  return std::strtod(copy.c_str(), nullptr);
}

// The first byte at or after `at` that is a quote, a backslash, a control
// character or past ASCII.
inline const char* skip_plain(const char* at, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - at >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // As signed bytes, everything past ASCII is below the space too.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                      _mm_cmplt_epi8(block, space));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return at + __builtin_ctz(static_cast<unsigned>(mask));
    at += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (end - at >= 8) {
    std::uint64_t x;
    std::memcpy(&x, at, sizeof x);
    const auto zero_bytes = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t stop = (x & kHighs) | ((x - kOnes * 0x20) & ~x & kHighs) | zero_bytes(x ^ (kOnes * '"')) |
                               zero_bytes(x ^ (kOnes * '\\'));
    if (stop != 0) break;  // the byte loop below finds which
    at += 8;
  }
  while (at < end) {
    const auto c = static_cast<unsigned char>(*at);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return at;
    ++at;
  }
  return at;
}

inline void append_code_point(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace lexis

// The parser over one text into one sink (the contract is json_sax.hpp's).
template <class Sink>
class Parser {
 public:
  Parser(std::string_view text, Sink& sink)
      : text_(text), begin_(text.data()), end_(text.data() + text.size()), at_(begin_), sink_(sink) {}

  // The failure, if any.
  std::optional<ParseFailure> run() {
    try {
      if (parse()) return std::nullopt;
    } catch (const std::exception& ex) {  // the sink could not allocate
      ParseFailure failure;
      failure.message = ex.what();
      failure.offset = offset(at_);
      return failure;
    }
    return std::move(failure_);
  }

 private:
  using Context = lexis::Context;

  std::size_t offset(const char* at) const { return static_cast<std::size_t>(at - begin_); }

  bool parse() {
    if (at_ != end_ && static_cast<unsigned char>(*at_) == 0xEF) {
      if (end_ - at_ < 3 || static_cast<unsigned char>(at_[1]) != 0xBB || static_cast<unsigned char>(at_[2]) != 0xBF) {
        return fail(lexis::bom_failure(text_));
      }
      at_ += 3;
    }
    bool want_value = true;
    for (;;) {
      if (want_value) {
        skip_white();
        if (at_ == end_) return fail_token(Context::value);
        switch (*at_) {
          case '{': {
            if (!open(true)) return false;
            skip_white();
            if (at_ != end_ && *at_ == '}') {
              if (!close(++at_)) return false;
              want_value = false;
              break;
            }
            if (!member_key()) return false;
            break;
          }
          case '[': {
            if (!open(false)) return false;
            skip_white();
            if (at_ != end_ && *at_ == ']') {
              if (!close(++at_)) return false;
              want_value = false;
            }
            break;
          }
          case '"': {
            std::string_view value;
            const char* start = at_;
            if (!scan_string(value, Context::value)) return false;
            reset_ = offset(start);
            if (!emit(sink_.string(value, offset(at_)), offset(at_))) return false;
            want_value = false;
            break;
          }
          case 't':
            if (!literal("true", Value(true))) return false;
            want_value = false;
            break;
          case 'f':
            if (!literal("false", Value(false))) return false;
            want_value = false;
            break;
          case 'n':
            if (!literal("null", Value(nullptr))) return false;
            want_value = false;
            break;
          default:
            if (*at_ != '-' && !lexis::is_digit(*at_)) return fail_token(Context::value);
            if (!number()) return false;
            want_value = false;
            break;
        }
        continue;
      }
      // A value has ended: a separator, a closing bracket or the text's end.
      skip_white();
      if (open_.empty()) {
        if (at_ != end_) return fail_token(Context::end);
        return true;
      }
      const bool object = open_.back() != 0;
      if (at_ != end_ && *at_ == ',') {
        ++at_;
        if (object) {
          skip_white();
          if (!member_key()) return false;
        }
        want_value = true;
        continue;
      }
      if (at_ != end_ && *at_ == (object ? '}' : ']')) {
        if (!close(++at_)) return false;
        continue;
      }
      return fail_token(object ? Context::object : Context::array);
    }
  }

  void skip_white() {
    while (at_ != end_ && lexis::is_white(*at_)) ++at_;
  }

  // A key, its colon and the white space after it; at_ at the key's quote.
  bool member_key() {
    if (at_ == end_ || *at_ != '"') return fail_token(Context::object_key);
    const char* start = at_;
    std::string_view key;
    if (!scan_string(key, Context::object_key)) return false;
    reset_ = offset(start);
    const std::size_t end = offset(at_);
    last_ = LastEvent::key;
    last_end_ = end;
    if (!sink_.key(key, end)) return stop(end);
    skip_white();
    if (at_ == end_ || *at_ != ':') return fail_token(Context::object_separator);
    ++at_;
    return true;
  }

  bool open(bool object) {
    const std::size_t begin = offset(at_);
    ++at_;
    last_ = object ? LastEvent::open_object : LastEvent::open_array;
    last_end_ = begin + 1;
    open_.push_back(object ? 1 : 0);
    if (!sink_.open(object, begin)) return stop(begin + 1);
    return true;
  }

  bool close(const char* after) {
    const std::size_t end = offset(after);
    last_ = LastEvent::value;
    last_end_ = end;
    open_.pop_back();
    if (!sink_.close(end)) return stop(end);
    return true;
  }

  // Notes a scalar the sink has taken; `taken` is how far the text was read.
  bool emit(bool accepted, std::size_t end, std::size_t taken) {
    last_ = LastEvent::value;
    last_end_ = end;
    if (!accepted) return stop(taken);
    return true;
  }
  bool emit(bool accepted, std::size_t end) { return emit(accepted, end, end); }

  bool literal(std::string_view word, Value value) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0) {
      return fail_token(Context::value);
    }
    at_ += word.size();
    const std::size_t end = offset(at_);
    return emit(sink_.scalar(std::move(value), end), end);
  }

  // A string at its opening quote; the view is of the text itself or, when
  // the string has escapes, of the scratch buffer until the next string.
  bool scan_string(std::string_view& out, Context context) {
    const char* start = at_ + 1;
    const char* q = lexis::skip_plain(start, end_);
    if (q != end_ && *q == '"') [[likely]] {
      out = std::string_view(start, static_cast<std::size_t>(q - start));
      at_ = q + 1;
      return true;
    }
    return scan_string_rest(out, context, start, q);
  }

  bool scan_string_rest(std::string_view& out, Context context, const char* start, const char* q) {
    bool escaped = false;
    const char* run = start;  // the plain bytes not yet copied to the scratch buffer
    for (;;) {
      if (q == end_) return fail_token(context);
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c == '\\') {
        if (!escaped) {
          scratch_.clear();
          escaped = true;
        }
        scratch_.append(run, q);
        if (!unescape(q)) return fail_token(context);
        run = q;
      } else if (c >= 0x80) {
        const lexis::Utf8Lead lead = lexis::utf8_lead(c);
        if (lead.continuations == 0 || end_ - q <= lead.continuations) return fail_token(context);
        const auto second = static_cast<unsigned char>(q[1]);
        if (second < lead.low || second > lead.high) return fail_token(context);
        for (int k = 2; k <= lead.continuations; ++k) {
          if ((static_cast<unsigned char>(q[k]) & 0xC0) != 0x80) return fail_token(context);
        }
        q += 1 + lead.continuations;
      } else {
        return fail_token(context);  // a control character
      }
      q = lexis::skip_plain(q, end_);
    }
    if (escaped) {
      scratch_.append(run, q);
      out = scratch_;
    } else {
      out = std::string_view(start, static_cast<std::size_t>(q - start));
    }
    at_ = q + 1;
    return true;
  }

  // The escape at q (its backslash) appended to the scratch buffer; q past it.
  bool unescape(const char*& q) {
    if (end_ - q < 2) return false;
    const char c = q[1];
    switch (c) {
      case '"': case '\\': case '/': scratch_.push_back(c); q += 2; return true;
      case 'b': scratch_.push_back('\b'); q += 2; return true;
      case 'f': scratch_.push_back('\f'); q += 2; return true;
      case 'n': scratch_.push_back('\n'); q += 2; return true;
      case 'r': scratch_.push_back('\r'); q += 2; return true;
      case 't': scratch_.push_back('\t'); q += 2; return true;
      case 'u': break;
      default: return false;
    }
    int high = hex4(q + 2);
    if (high < 0) return false;
    std::uint32_t code = static_cast<std::uint32_t>(high);
    q += 6;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - q < 6 || q[0] != '\\' || q[1] != 'u') return false;
      const int low = hex4(q + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
      q += 6;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    lexis::append_code_point(scratch_, code);
    return true;
  }

  // Four hex digits at `at`; -1 when they are not all there.
  int hex4(const char* at) const {
    if (end_ - at < 4) return -1;
    int code = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = lexis::hex_value(static_cast<unsigned char>(at[k]));
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    return code;
  }

  bool number() {
    const char* start = at_;
    const char* q = at_;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end_ || !lexis::is_digit(*q)) return fail_token(Context::value);
    const char* digits = q;
    if (*q == '0') {
      ++q;
    } else {
      while (q != end_ && lexis::is_digit(*q)) ++q;
    }
    const char* digits_end = q;
    bool floating = false;
    if (q != end_ && *q == '.') {
      ++q;
      if (q == end_ || !lexis::is_digit(*q)) return fail_token(Context::value);
      while (q != end_ && lexis::is_digit(*q)) ++q;
      floating = true;
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !lexis::is_digit(*q)) return fail_token(Context::value);
      while (q != end_ && lexis::is_digit(*q)) ++q;
      floating = true;
    }
    reset_ = offset(start);
    at_ = q;
    const std::size_t end = offset(q);
    // The old parser read the byte after a number before it knew the number ended.
    const std::size_t taken = q == end_ ? end : end + 1;
    if (!floating) {
      // Twenty digits may pass 64 bits; fewer never do.
      std::uint64_t magnitude = 0;
      bool fits = digits_end - digits <= 20;
      for (const char* d = digits; fits && d != digits_end; ++d) {
        fits = !__builtin_mul_overflow(magnitude, 10u, &magnitude) &&
               !__builtin_add_overflow(magnitude, static_cast<std::uint64_t>(*d - '0'), &magnitude);
      }
      if (fits && !negative) return emit(sink_.scalar(Value(magnitude), end), end, taken);
      constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
      if (fits && magnitude <= kMostNegative) {
        const std::int64_t value = magnitude == kMostNegative ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
        return emit(sink_.scalar(Value(value), end), end, taken);
      }
      // Integers past 64 bits are read as floating point, like any other number.
    }
    const std::string_view span(start, static_cast<std::size_t>(q - start));
    double value = 0;
    const auto [ptr, ec] = std::from_chars(start, q, value);
    if (ec != std::errc() || ptr != q) [[unlikely]] value = lexis::out_of_range_double(span);
    if (!std::isfinite(value)) return fail(lexis::overflow_failure(span, end));
    return emit(sink_.scalar(Value(value), end), end, taken);
  }

  bool fail_token(Context context) { return fail(lexis::token_failure(text_, context, offset(at_), reset_)); }

  bool fail(ParseFailure failure) {
    failure_ = std::move(failure);
    note_state();
    return false;
  }

  // The sink refused an event: the failure is the sink's, at the last byte read.
  bool stop(std::size_t taken) {
    const auto& message = sink_.stop_message();
    if (!message) {
      failure_ = ParseFailure{};
      failure_.message = "malformed JSON";
      return false;
    }
    failure_.message = *message;
    failure_.offset = taken == 0 ? 0 : taken - 1;
    failure_.stopped = true;
    note_state();
    return false;
  }

  void note_state() {
    failure_.last = last_;
    failure_.in_object = !open_.empty() && open_.back() != 0;
    failure_.root_done = last_ == LastEvent::value && open_.empty();
    failure_.last_end = last_end_;
  }

  std::string_view text_;
  const char* begin_;
  const char* end_;
  const char* at_;
  Sink& sink_;
  std::vector<std::uint8_t> open_;  // per open container: 1 for an object
  std::string scratch_;             // the text of the last string with escapes
  std::size_t reset_ = 0;           // where the last string or number began
  std::size_t last_end_ = 0;
  LastEvent last_ = LastEvent::none;
  ParseFailure failure_;
};

}  // namespace th::json::detail
