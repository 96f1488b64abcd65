// Parsing of PHC strings and their Base64, kept apart from the hashing so each can be tested alone.
#include "records/base/detail/phc.hpp"

#include <algorithm>
#include <charconv>

namespace th::records::detail {
namespace {

// Turns a '$'-separated hash string into a PhcString and converts hash bytes to and from unpadded
// Base64. The parser splits the text once, then walks the fields from left to right with a single
// index, recognising optional parts by their shape and position. The last field goes through the
// strict decoder, and the first violation ends the parse with an error naming it.
constexpr std::string_view kB64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Identifiers and parameter names are short lower-case symbols.
constexpr std::size_t kMaxSymbolLength = 32;

// Inverse of kB64Alphabet, so the two must change together: 'a' gives 26 and '0' gives 52. The
// padding sign '=' falls through to -1, which makes decode_b64 refuse padded text.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_symbol(std::string_view text) {
  if (text.empty() || text.size() > kMaxSymbolLength) return false;
  return std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Parameter values and salts share this character set.
bool is_value_text(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '+' ||
           c == '.' || c == '-';
  });
}

// Keeps empty parts, so "a$$b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which parse_phc needs before it reads fields[0]. The
// parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

Error not_phc(std::string detail) { return Error::message(std::move(detail)); }

}  // namespace

std::string encode_b64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Exact unpadded length, rounded up: 1 byte needs 2 characters, 2 need 3, 3 need 4 and 16 need
  // 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kB64Alphabet[(n >> 18) & 63];
    out += kB64Alphabet[(n >> 12) & 63];
    out += kB64Alphabet[(n >> 6) & 63];
    out += kB64Alphabet[n & 63];
  }
  // One left-over byte fills two characters with four zero bits to spare, two bytes fill three
  // with two to spare; decode_b64 insists on those zeros.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out += kB64Alphabet[(n >> 18) & 63];
    out += kB64Alphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kB64Alphabet[(n >> 18) & 63];
    out += kB64Alphabet[(n >> 12) & 63];
    out += kB64Alphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_b64(std::string_view text) {
  // A single character beyond a group of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const int value = b64_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    // Fewer than 8 bits stay pending after each step; older bits above them are harmless because
    // the cast and the final mask ignore them. "TQ" gives 19 * 64 + 16 = 1232, which yields byte
    // 77 and four zero bits, while "TR" leaves a 1 behind and is refused.
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> bit_count) & 0xFF));
    }
  }
  // Left-over bits must be zero, so every byte string has exactly one text.
  if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
  return out;
}

// As an example, "$x$v=1$m=8,t=3$ab$TQ" gives algorithm "x", version 1, two parameters, salt "ab"
// and the single hash byte 77. A lone field after the parameters is taken as the salt, so a hash
// can't appear without one.
Result<PhcString> parse_phc(std::string_view text) {
  if (text.empty()) return fail(not_phc("empty hash string"));
  if (text.front() != '$') return fail(not_phc("hash string does not start with '$'"));
  // The leading '$' is dropped first, since it would otherwise produce an empty field and fail the
  // next check.
  const auto fields = split(text.substr(1), '$');
  if (std::ranges::any_of(fields, [](std::string_view f) { return f.empty(); })) {
    return fail(not_phc("empty field in hash string"));
  }

  PhcString phc;
  std::size_t next = 0;
  if (!is_symbol(fields[next])) return fail(not_phc("invalid algorithm identifier"));
  phc.algorithm = std::string(fields[next++]);

  if (next < fields.size() && fields[next].starts_with("v=")) {
    const std::string_view digits = fields[next].substr(2);
    std::uint32_t version = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    // from_chars succeeds on a numeric prefix such as "19x", so the end pointer must also be
    // compared. A number beyond 32 bits is reported through ec.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
      return fail(not_phc("invalid version"));
    }
    phc.version = version;
    ++next;
  }

  // '=' is not a legal salt character, so its presence tells parameters from a salt when the
  // parameters are left out.
  if (next < fields.size() && fields[next].find('=') != std::string_view::npos) {
    for (std::string_view pair : split(fields[next], ',')) {
      // Only the first '=' separates name from value; a second one stays in the value and
      // is_value_text refuses it.
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos) return fail(not_phc("parameter without value"));
      const std::string_view name = pair.substr(0, equals);
      const std::string_view value = pair.substr(equals + 1);
      if (!is_symbol(name) || !is_value_text(value)) return fail(not_phc("invalid parameter"));
      if (std::ranges::any_of(phc.params, [&](const auto& p) { return p.first == name; })) {
        return fail(not_phc("duplicate parameter"));
      }
      phc.params.emplace_back(std::string(name), std::string(value));
    }
    ++next;
  }

  if (next < fields.size()) {
    if (!is_value_text(fields[next])) return fail(not_phc("invalid salt"));
    phc.salt = std::string(fields[next++]);
  }
  if (next < fields.size()) {
    auto hash = decode_b64(fields[next++]);
    if (!hash) return fail(not_phc("invalid hash encoding"));
    phc.hash = std::move(*hash);
  }
  if (next < fields.size()) return fail(not_phc("too many fields in hash string"));
  return phc;
}

}  // namespace th::records::detail
