// SHA-256 through Windows' CNG (bcrypt), already linked for the random source.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdlib>

#include "server/detail/sha256.hpp"

namespace th::server::detail {
namespace {

bool hash_into(std::string_view data, std::array<std::uint8_t, 32>& digest) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes a ULONG length: larger inputs go in pieces.
  for (std::size_t offset = 0; ok && offset < data.size();) {
    std::size_t rest = data.size() - offset;
    std::size_t piece = rest < (std::size_t{1} << 30) ? rest : (std::size_t{1} << 30);
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + offset));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, bytes, static_cast<ULONG>(piece), 0));
    offset += piece;
  }
  if (ok) ok = BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  // Fails only when the system cannot allocate; no digest is better than a wrong one.
  if (!hash_into(data, digest)) std::abort();
  return digest;
}

}  // namespace th::server::detail
