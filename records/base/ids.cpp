// Record ids: random UUIDs (version 4), the one maker of both programs.
#include "records/base/ids.hpp"

#include <array>
#include <cstdint>

#include "records/base/random.hpp"

namespace th::records {

std::string new_record_id() {
  std::array<std::uint8_t, 16> bytes{};
  // Ids made without randomness could collide across devices and silently
  // merge records.
  fill_random(bytes, "new record ids");
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace th::records
