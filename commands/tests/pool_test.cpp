// The blocking pool: which of its threads takes a body, and that its threads still run bodies side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "commands/detail/pool.hpp"

namespace th::commands::testing {
namespace {

using detail::BlockingPool;

// One body after another, each submitted once the last has finished: the
// thread that ran the last one (idle last) runs the next, so what it keeps
// warm from the last body serves the next one.
TEST(BlockingPool, EachBodyAfterAnotherRunsOnTheThreadThatRanTheLast) {
  BlockingPool pool("th-test-pool", 4);
  std::mutex mutex;
  std::vector<std::thread::id> ran_on;
  for (int i = 0; i < 12; ++i) {
    pool.submit([&] {
      std::lock_guard lock(mutex);
      ran_on.push_back(std::this_thread::get_id());
    });
    pool.wait_for_backlog();
  }
  ASSERT_EQ(ran_on.size(), 12u);
  EXPECT_EQ(std::set<std::thread::id>(ran_on.begin(), ran_on.end()).size(), 1u);
}

// Bodies submitted at once still spread over every thread: all four wait for
// each other, which ends only when four threads run them together.
TEST(BlockingPool, BodiesSubmittedTogetherRunSideBySide) {
  constexpr int kThreads = 4;
  BlockingPool pool("th-test-pool", kThreads);
  std::mutex mutex;
  std::condition_variable arrival;
  int running = 0;
  int met = 0;
  for (int i = 0; i < kThreads; ++i) {
    pool.submit([&] {
      std::unique_lock lock(mutex);
      ++running;
      arrival.notify_all();
      // The bound only keeps a broken pool from hanging the test.
      if (arrival.wait_for(lock, std::chrono::seconds(30), [&] { return running == kThreads; })) ++met;
    });
  }
  pool.wait_for_backlog();
  std::lock_guard lock(mutex);
  EXPECT_EQ(met, kThreads);
}

// Bodies still queued when the pool stops are run before it is gone.
TEST(BlockingPool, StoppingRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    BlockingPool pool("th-test-pool", 2);
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace th::commands::testing
