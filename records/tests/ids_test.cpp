// Record ids: the UUID version 4 text form, and that ids do not repeat.
#include "records/base/ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace th::records {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(RecordIds, HaveTheVersionFourTextForm) {
  for (int i = 0; i < 200; ++i) {
    std::string id = new_record_id();
    SCOPED_TRACE(id);
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t at = 0; at < id.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(id[at], '-');
      } else {
        EXPECT_TRUE(is_lower_hex(id[at]));
      }
    }
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
  }
}

TEST(RecordIds, AreRandomInEveryFreeDigit) {
  // Each of the 30 free hex digits takes many values over a thousand ids; a
  // constant or counter-like digit would show a single value.
  std::vector<std::set<char>> seen(36);
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_record_id();
    for (std::size_t at = 0; at < id.size(); ++at) seen[at].insert(id[at]);
  }
  for (std::size_t at = 0; at < seen.size(); ++at) {
    if (at == 8 || at == 13 || at == 14 || at == 18 || at == 23) continue;
    SCOPED_TRACE(at);
    EXPECT_GE(seen[at].size(), at == 19 ? 4u : 12u);
  }
}

TEST(RecordIds, DoNotRepeatAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[static_cast<std::size_t>(t)].push_back(new_record_id());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace th::records
