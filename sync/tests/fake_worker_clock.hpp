// A worker clock for tests: time moves only by the waits and by what the test spends.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "sync/worker.hpp"

namespace th::sync::test {

// A wait answers true at once when the flag is set, or at a scheduled wake
// that falls inside it; otherwise it lets its whole time pass.
class FakeWorkerClock final : public WorkerClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  TimePoint now() override { return now_; }
  bool wait(state::SyncWake& wake, std::chrono::nanoseconds timeout) override {
    const bool woken = waited(wake, timeout);
    if (after_wait) after_wait();
    return woken;
  }
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  std::chrono::seconds since_start() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now_ - TimePoint{});
  }

  std::vector<std::chrono::seconds> waits;
  std::deque<TimePoint> wakes;  // ascending
  // Called on the waiting thread as each wait ends: a test's latch for "the
  // worker is past its wait".
  std::function<void()> after_wait;

 private:
  bool waited(state::SyncWake& wake, std::chrono::nanoseconds timeout) {
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(timeout));
    if (wake.wait(std::chrono::milliseconds{0})) return true;
    if (!wakes.empty() && wakes.front() <= now_ + timeout) {
      now_ = std::max(now_, wakes.front());
      wakes.pop_front();
      return true;
    }
    now_ += timeout;
    return false;
  }


  TimePoint now_{};
};

}  // namespace th::sync::test
