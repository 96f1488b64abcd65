// The PHC string form of a password hash: its parser and its unpadded Base64.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/base/error.hpp"

namespace th::records::detail {

// "$id[$v=N][$name=value,...][$salt[$hash]]". Only the syntax is checked here:
// whether the algorithm and parameters are usable is the verifier's question.
struct PhcString {
  std::string algorithm;
  std::optional<std::uint32_t> version;
  std::vector<std::pair<std::string, std::string>> params;  // in written order, names unique
  std::optional<std::string> salt;                          // as written (PHC salt characters)
  std::optional<std::vector<std::uint8_t>> hash;            // decoded
};

// Fails only when the text is not a PHC string; the error text names what is wrong.
Result<PhcString> parse_phc(std::string_view text);

// Standard Base64 alphabet without padding, as PHC strings use it.
std::string encode_b64(std::span<const std::uint8_t> bytes);
// Strict: no padding, no stray characters, unused trailing bits zero.
std::optional<std::vector<std::uint8_t>> decode_b64(std::string_view text);

}  // namespace th::records::detail
