// Record ids from the operating system's random source.
#include "records/ids.hpp"

#ifdef _WIN32
// bcrypt.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <sys/random.h>
#endif

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace th::records {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

#ifdef _WIN32
// Windows: the system's preferred random generator.
bool fill_from_getrandom(Bytes& bytes) {
  return BCRYPT_SUCCESS(
      ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool fill_from_urandom(Bytes&) { return false; }
#else
bool fill_from_getrandom(Bytes& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// For kernels without getrandom (ENOSYS) or a sandbox that forbids it.
bool fill_from_urandom(Bytes& bytes) {
  std::FILE* file = std::fopen("/dev/urandom", "rb");
  if (!file) return false;
  bool full = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  return full;
}
#endif

}  // namespace

std::string new_record_id() {
  Bytes bytes{};
  if (!fill_from_getrandom(bytes) && !fill_from_urandom(bytes)) {
    // Ids made without randomness could collide across devices and silently
    // merge records; stopping is the only safe answer.
    std::fputs("tallyhour: no random source for new record ids\n", stderr);
    std::abort();
  }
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
