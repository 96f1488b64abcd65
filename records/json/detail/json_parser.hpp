// Our JSON parser: one pass over the text, SAX events with byte offsets, strict RFC 8259.
//
// The hot path scans plain string bytes sixteen (or eight) at a time, hands a
// string or key out as a view of the text when it holds no escape, and reads
// numbers straight from their span. What it accepts, the values it gives and
// the failure it reports (message, place, the state before the failing token)
// are those the program has always had from nlohmann's parser; the failures
// and their texts are json_failure.hpp's.
//
// One difference: a NUL byte between tokens is a stray byte like any other
// ("invalid literal"); the old parser took it for the end of the text and
// accepted whatever followed a complete value.
//
// Why our own and not a library's fast reader: the text tree needs every
// event's offsets and these exact failures, which no such reader gives, so
// this parser stays whatever reads the pull pages and push bodies; and the
// server's Windows build has no such library. bench/json_bench holds it
// against simdjson's On-Demand reader where that is installed: its bare walk
// is faster than ours, the page record it fills slower than our one pass,
// and either way the difference is a few milliseconds of a sync of ten
// thousand entries.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

#include "records/json/detail/json_failure.hpp"
#include "records/json/json.hpp"
#include "records/text/utf8.hpp"

namespace th::json::detail {
namespace lexis {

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

}  // namespace lexis

// The parser over one text into one sink (the contract is sax.hpp's).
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
        const records::Utf8Sequence sequence =
            records::decode_utf8(std::string_view(q, static_cast<std::size_t>(end_ - q)));
        if (!sequence.valid) return fail_token(context);
        q += sequence.length;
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
      case '"':
      case '\\':
      case '/':
        scratch_.push_back(c);
        q += 2;
        return true;
      case 'b':
        scratch_.push_back('\b');
        q += 2;
        return true;
      case 'f':
        scratch_.push_back('\f');
        q += 2;
        return true;
      case 'n':
        scratch_.push_back('\n');
        q += 2;
        return true;
      case 'r':
        scratch_.push_back('\r');
        q += 2;
        return true;
      case 't':
        scratch_.push_back('\t');
        q += 2;
        return true;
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
    records::append_utf8(scratch_, code);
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
    if (ec != std::errc() || ptr != q) [[unlikely]]
      value = lexis::out_of_range_double(span);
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
