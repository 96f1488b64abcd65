// SHA-256 through libcrypto's EVP interface.
#include <openssl/evp.h>

#include <cstdlib>

#include "server/detail/sha256.hpp"

namespace th::server::detail {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // Fails only when the library cannot allocate; no digest is better than a wrong one.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

}  // namespace th::server::detail
