// Random texts from the OS random source and Argon2id through libargon2.
#include "server/detail/secrets.hpp"

#include <argon2.h>

#include <array>
#include <cstdint>
#include <vector>

#include "server/detail/sha256.hpp"
#include "server/platform/socket.hpp"

namespace th::server::detail {
namespace {

constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kParallelism = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

}  // namespace

Result<std::string> new_token_text() {
  std::array<std::uint8_t, 32> bytes{};
  TH_TRY_VOID(with_context(platform::fill_random(bytes), "drawing a token"));
  return to_hex(bytes.data(), bytes.size());
}

Result<std::string> new_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  TH_TRY_VOID(with_context(platform::fill_random(bytes), "drawing an id"));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string hex = to_hex(bytes.data(), bytes.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Result<std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  auto drawn = platform::fill_random(salt);
  if (!drawn) return fail(Error::message("hashing the password: " + drawn.error().text()));
  std::size_t length = argon2_encodedlen(kTimeCost, kMemoryKib, kParallelism, kSaltBytes, kHashBytes, Argon2_id);
  std::vector<char> encoded(length);
  int rc = argon2id_hash_encoded(kTimeCost, kMemoryKib, kParallelism, password.data(), password.size(), salt.data(),
                                 salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(Error::message(std::string("hashing the password: ") + argon2_error_message(rc)));
  return std::string(encoded.data());
}

bool verify_password(std::string_view password, std::string_view stored) {
  argon2_type type;
  if (stored.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (stored.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (stored.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return false;
  }
  std::string encoded(stored);  // libargon2 wants a terminated text
  return argon2_verify(encoded.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

}  // namespace th::server::detail
