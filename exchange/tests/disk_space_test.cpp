// The free-space check of long writes against the real file system of the test's folder.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "exchange/detail/disk_space.hpp"
#include "exchange/tests/exchange_fixture.hpp"

namespace th::exchange::testing {
namespace {

// Checks how byte counts are worded for the user and how the free-space check adds up what is
// asked of a disk. The expected figures are built from statvfs on the test's own folder, so the
// cases fit a disk of whatever size. The second test compares the verdict first, then the message,
// then the folder's contents.
std::uint64_t free_bytes(const fs::path& folder) {
  struct statvfs info {};
  EXPECT_EQ(::statvfs(folder.c_str(), &info), 0);
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

TEST(DiskSpace, SizesAsTheUserReadsThem) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 KB"}, {1, "1 KB"}, {640 * 1024, "640 KB"}, {1536 * 1024, "1.5 MB"}, {2ull << 30, "2.0 GB"},
  };
  state::set_message_language(state::Language::english);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(size_text(c.bytes), c.text);
  }
  state::set_message_language(state::Language::russian);
  EXPECT_EQ(size_text(640 * 1024), "640 КБ");
  EXPECT_EQ(size_text(1536 * 1024), "1.5 МБ");
}

TEST_F(ExchangeTest, NeedsOnOneDiskAddUpAndAShortfallSaysHowMuchBeforeAnythingIsWritten) {
  const std::uint64_t free = free_bytes(dir_);
  // Two such halves come to about all that is free plus twice the spare, so they fail only when
  // they are summed. One half alone can fit.
  const std::uint64_t half = free / 2 + detail::kSpareFreeBytes;
  struct Case {
    const char* name;
    std::vector<detail::SpaceNeed> needs;
    bool fits;
  } cases[] = {
      {"a little", {{dir_, 1024 * 1024}}, true},
      {"nothing at all", {}, true},
      {"more than is free", {{dir_, free}}, false},
      {"two halves on one disk add up, a folder not made yet counting where it would be",
       {{dir_, half}, {dir_ / "not" / "made", half}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = detail::check_free_space(c.needs);
    EXPECT_EQ(static_cast<bool>(checked), c.fits);
    if (checked) continue;
    // The free figure moves with the machine's other writers; the rest is exact.
    const std::string text = state::error_text(checked.error());
    // The check adds the spare once per disk, not once per need: two halves ask for 2 * half +
    // spare.
    const std::string needed =
        size_text(c.needs.size() == 1 ? free + detail::kSpareFreeBytes : 2 * half + detail::kSpareFreeBytes);
    EXPECT_TRUE(
        text.starts_with("Not enough disk space: this needs " + needed + " free on " + dir_.string() + ", and only "))
        << text;
    EXPECT_TRUE(text.ends_with(" is free. Free some space and try again. Your current data is unchanged.")) << text;
  }
  // The store's three files are still alone here, so the check has not created "not/made" while
  // measuring it.
  EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"tallyhour.db", "tallyhour.db-shm", "tallyhour.db-wal"}));
}

}  // namespace
}  // namespace th::exchange::testing
