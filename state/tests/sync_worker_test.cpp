// The sync handles' small rules: the API base of an address, the interval range, and the wake signal.
#include "state/sync_worker.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace th::state {
namespace {

using namespace std::chrono_literals;

// Blanks and slashes are cut from the ends before "/api/v1" is added, and an address that already
// ends in it isn't given a second one. If nothing is left, as with " / ", the base is empty and
// not a bare "/api/v1".
TEST(SyncWorkerTest, ApiBaseOfAServerAddress) {
  struct Case {
    const char* address;
    const char* base;
  } cases[] = {
      {"http://sync.example.org", "http://sync.example.org/api/v1"},
      {"  http://sync.example.org///  ", "http://sync.example.org/api/v1"},
      {"http://sync.example.org/api/v1", "http://sync.example.org/api/v1"},
      {"http://sync.example.org/api/v1/", "http://sync.example.org/api/v1"},
      {"http://sync.example.org/team", "http://sync.example.org/team/api/v1"},
      {"", ""},
      {" / ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(api_base_url(c.address), c.base);
  }
}

TEST(SyncWorkerTest, IntervalIsKeptBetweenFiveSecondsAndAnHour) {
  EXPECT_EQ(clamp_sync_interval(0), 5u);
  EXPECT_EQ(clamp_sync_interval(6), 6u);
  EXPECT_EQ(clamp_sync_interval(3601), 3600u);
}

// A wake is remembered until a wait takes it, so the first wait succeeds even with no time to
// spare and the second runs out.
TEST(SyncWorkerTest, WakeBeforeTheWaitIsNotLostAndIsConsumedOnce) {
  SyncWake wake;
  wake.wake();
  EXPECT_TRUE(wake.wait(0ms));
  EXPECT_FALSE(wake.wait(10ms));
}

TEST(SyncWorkerTest, WakeEndsAWaitEarly) {
  SyncWake wake;
  // Should the wake come before the wait, the result is still true, because it is kept.
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    wake.wake();
  });
  EXPECT_TRUE(wake.wait(60s)) << "true only when woken, not when the time ran out";
  waker.join();
}

}  // namespace
}  // namespace th::state
