// Hexadecimal digests and the comparison of secrets; the digest itself is the
// platform's (server/platform/sha256_*.cpp).
#include "server/detail/sha256.hpp"

namespace th::server::detail {

std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // The high half goes first, so the byte 0x3a gives "3a".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  auto digest = sha256(data);
  return to_hex(digest.data(), digest.size());
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Unequal lengths end here, which also keeps b[i] below inside b.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differing bits gather by OR, so the loop runs to the end wherever the first mismatch lies.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace th::server::detail
