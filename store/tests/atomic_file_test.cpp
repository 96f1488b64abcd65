// The one durable replacement: old file or new file after any failure, private new files, path-based fillers.
#include "store/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/tests/maintenance_fixtures.hpp"

namespace th::store {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(AtomicFileTest, AFailureAtAnyStepOrInTheFillerLeavesTheOldFileAndNoLeftovers) {
  struct Case {
    const char* name;
    std::optional<WriteStep> fault;
    bool filler_fails;
  } cases[] = {
      {"create", WriteStep::create_temporary, false}, {"write", WriteStep::write, false},
      {"flush", WriteStep::flush, false},             {"close", WriteStep::close, false},
      {"rename", WriteStep::rename, false},           {"filler", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "endpoint.txt";
    write_file(target, "old");
    const Status written = replace_file_with(
        target,
        [&](int fd, const std::filesystem::path&) -> Status {
          if (c.filler_fails) return fail(Error::from_errno("write", ENOSPC));
          return write_all(fd, "new");
        },
        [&](WriteStep step) { return c.fault == step; });
    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"endpoint.txt"});
  }
}

TEST(AtomicFileTest, ANewFileIsPrivateAndAReplacedOneKeepsItsPermissions) {
  TempDir dir;
  const auto fresh = dir / "config.json";
  ASSERT_TRUE(replace_file_atomically(fresh, "{}"));
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto shared = dir / "report.csv";
  write_file(shared, "a");
  ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
  ASSERT_TRUE(replace_file_atomically(shared, "b"));
  ASSERT_EQ(::stat(shared.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(read_file(shared), "b");
}

TEST(AtomicFileTest, AFillerMayWriteThroughThePathItIsGiven) {
  TempDir dir;
  const auto target = dir / "snapshot.db";
  ASSERT_TRUE(replace_file_with(target, [](int, const std::filesystem::path& temporary) -> Status {
    write_file(temporary, "by name");
    return {};
  }));
  EXPECT_EQ(read_file(target), "by name");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"snapshot.db"});
}

}  // namespace
}  // namespace th::store
