// The operating system's random source; see random.hpp for why a failure ends the program.
#include "records/base/random.hpp"

#ifdef _WIN32
// bcrypt.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <sys/random.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace th::records {
namespace {

#ifdef _WIN32
// Windows: the system's preferred random generator.
bool fill_from_getrandom(std::span<std::uint8_t> out) {
  return BCRYPT_SUCCESS(
      ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool fill_from_urandom(std::span<std::uint8_t>) { return false; }
#else
bool fill_from_getrandom(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// For kernels without getrandom (ENOSYS) or a sandbox that forbids it.
bool fill_from_urandom(std::span<std::uint8_t> out) {
  std::FILE* file = std::fopen("/dev/urandom", "rb");
  if (!file) return false;
  bool full = std::fread(out.data(), 1, out.size(), file) == out.size();
  std::fclose(file);
  return full;
}
#endif

}  // namespace

void fill_random(std::span<std::uint8_t> out, const char* purpose) {
  if (fill_from_getrandom(out) || fill_from_urandom(out)) return;
  std::fprintf(stderr, "tallyhour: no random source for %s\n", purpose);
  std::abort();
}

}  // namespace th::records
