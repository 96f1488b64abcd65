// Clocks set wrong for the command tests against the real server: a device's,
// as an offset on the system clock, and the server's, by faketime preloaded
// into its process.
#pragma once

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "records/time/time.hpp"

namespace th::commands::itest {

// The system clock, set off by a fixed amount: a device or server whose clock is wrong.
class OffsetClock final : public records::Clock {
 public:
  explicit OffsetClock(records::Duration offset) : offset_(offset) {}
  records::Instant now() const override { return records::real_clock().now() + offset_; }

 private:
  records::Duration offset_;
};

// The library that sets a process's clock off; scripts/install-deps installs it.
inline constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The environment of a server whose clock is set off by `offset` (faketime's form, "-60h").
inline std::vector<std::pair<std::string, std::string>> faketime_environment(const char* offset) {
  // A sanitizer build wants its runtime first among the loaded libraries;
  // the preloaded clock comes before it, which is harmless here.
  const char* sanitizer = ::getenv("ASAN_OPTIONS");
  std::string options = sanitizer && *sanitizer ? std::string(sanitizer) + ":" : std::string();
  return {{"LD_PRELOAD", kFakeTime}, {"FAKETIME", offset}, {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
}

}  // namespace th::commands::itest
