// Pins the process's time zone (TZ) for a scope and puts back the one it found,
// so no test leans on the machine's zone and none leaks its own into the next.
// Child processes started meanwhile (the server) inherit the pinned zone.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace th::test_support {

class TzGuard {
 public:
  explicit TzGuard(const char* zone) {
    if (const char* found = std::getenv("TZ")) saved_ = found;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TzGuard() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace th::test_support
