// Owned threads: the name the kernel shows, cut to its limit, and a set that joins what it started.
#include "records/base/owned_thread.hpp"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <pthread.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace th::records {
namespace {

#if defined(__linux__)
// Reads the kernel's record of each thread in this process, one comm file per task. getline drops
// the newline that ends the file, so the comparison is exact. A thread that ends during the scan
// only makes its read fail, and the loop moves on.
bool some_thread_is_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    if (std::getline(comm, seen) && seen == name) return true;
  }
  return false;
}

TEST(OwnedThread, CarriesItsNameFromTheStartCutToTheLimit) {
  struct Case {
    const char* name;
    const char* given;
    const char* shown;
  } cases[] = {
      {"short", "th-test-short", "th-test-short"},
      {"exactly the limit", "th-test-fifteen", "th-test-fifteen"},
      {"longer", "th-test-longer-than-the-limit", "th-test-longer-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> release{false};
    // The body blocks until released, so the thread is still listed under /proc while its name is
    // looked up. The flag is declared before the thread because the body holds a reference to it.
    OwnedThread thread(c.given, [&release] { release.wait(false); });
    EXPECT_TRUE(some_thread_is_named(c.shown));
    // The store comes before the notify: a woken waiter checks the value again and would go back
    // to sleep on false.
    release = true;
    release.notify_all();
    thread.join();
  }
}

TEST(OwnedThread, ABodyRunsUnderItsNameFromItsFirstLine) {
  // Many short threads: a name set from outside after the start would leave
  // some bodies a moment under the starter's name.
  constexpr int kThreads = 400;
  std::atomic<int> misnamed{0};
  for (int i = 0; i < kThreads; ++i) {
    OwnedThread thread("th-test-first", [&misnamed] {
      // Linux names take at most 16 bytes with their terminator, so 32 leaves room.
      char seen[32] = {};
      pthread_getname_np(pthread_self(), seen, sizeof seen);
      if (std::string(seen) != "th-test-first") misnamed.fetch_add(1);
    });
  }
  EXPECT_EQ(misnamed.load(), 0);
}
#endif

TEST(OwnedThread, ItsEndStopsAndJoinsABodyThatWaitsForTheStop) {
  std::atomic<bool> stopped{false};
  {
    // The inner scope ends the thread before the check. Without a stop request from its destructor
    // the join would hang here.
    OwnedThread thread("th-test-stop", [&stopped](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped = true;
    });
  }
  EXPECT_TRUE(stopped.load());
}

TEST(ThreadSet, JoinAllWaitsForEveryThreadStartedSoFar) {
  std::atomic<int> finished{0};
  ThreadSet set;
  for (int i = 0; i < 8; ++i) set.start("th-test-set", [&finished] { finished.fetch_add(1); });
  set.join_all();
  EXPECT_EQ(finished.load(), 8);
  // A set joined once starts and joins again.
  set.start("th-test-set", [&finished] { finished.fetch_add(1); });
  set.join_all();
  EXPECT_EQ(finished.load(), 9);
}

TEST(ThreadSet, RequestStopAllEndsTheBodiesThatWaitForTheirStop) {
  std::atomic<int> stopped{0};
  ThreadSet set;
  for (int i = 0; i < 3; ++i) {
    set.start("th-test-set", [&stopped](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped.fetch_add(1);
    });
  }
  // Must come before join_all, since these bodies loop until their token is stopped.
  set.request_stop_all();
  set.join_all();
  EXPECT_EQ(stopped.load(), 3);
}

}  // namespace
}  // namespace th::records
