// The one durable replacement: old file or new file after any failure, private new files, path-based fillers,
// and a user's chosen target: written through its links, refused when write-protected, new files with the usual mode.
#include "store/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "store/tests/maintenance_fixtures.hpp"

namespace th::store {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Exercises the replacement of a whole file against real folders, each test or case working in its
// own TempDir so that what it leaves behind can be counted. Most tests hand the new bytes to
// replace_file_atomically; two call replace_file_with, whose filler gets an open descriptor and
// the temporary file's path and whose last callback can make a chosen step fail. The options
// argument decides how the target is treated: without it a link is replaced and a read-only file
// overwritten, while kUserDocument writes through links and refuses a write-protected file.
// Results are then read back through the file system: content, permission bits, link status and
// the names in the folder.
TEST(AtomicFileTest, AFailureAtAnyStepOrInTheFillerLeavesTheOldFileAndNoLeftovers) {
  struct Case {
    const char* name;
    std::optional<WriteStep> fault;
    bool filler_fails;
  } cases[] = {
      {"create", WriteStep::create_temporary, false},
      {"write", WriteStep::write, false},
      {"flush", WriteStep::flush, false},
      {"close", WriteStep::close, false},
      {"rename", WriteStep::rename, false},
      {"filler", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "endpoint.txt";
    write_file(target, "old");
    // The last callback is asked about a step and answers true to make it fail. In the "filler"
    // row `fault` is empty, and an empty optional equals no step, so there the filler's own error
    // is what ends the replacement.
    const Status written = replace_file_with(
        target,
        [&](int fd, const std::filesystem::path&) -> Status {
          if (c.filler_fails) return fail(Error::from_errno("write", ENOSPC));
          return write_all(fd, "new");
        },
        [&](WriteStep step) { return c.fault == step; });
    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(target), "old");
    // The whole set of names is compared, so a temporary file left under any name fails the case.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"endpoint.txt"});
  }
}

TEST(AtomicFileTest, ANewFileIsPrivateAndAReplacedOneKeepsItsPermissions) {
  TempDir dir;
  const auto fresh = dir / "config.json";
  ASSERT_TRUE(replace_file_atomically(fresh, "{}"));
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto shared = dir / "report.csv";
  write_file(shared, "a");
  // The mode is set by chmod, so the umask has no say in it, and it differs from the 0600 of a new
  // file: a replacement that kept the temporary file's own mode would show up below.
  ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
  ASSERT_TRUE(replace_file_atomically(shared, "b"));
  ASSERT_EQ(::stat(shared.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(read_file(shared), "b");
}

TEST(AtomicFileTest, AFillerMayWriteThroughThePathItIsGiven) {
  TempDir dir;
  const auto target = dir / "snapshot.db";
  // The filler ignores the descriptor and opens the path by name. The bytes reach the target only
  // if that path names the very file that is later moved into place.
  ASSERT_TRUE(replace_file_with(target, [](int, const std::filesystem::path& temporary) -> Status {
    write_file(temporary, "by name");
    return {};
  }));
  EXPECT_EQ(read_file(target), "by name");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"snapshot.db"});
}

namespace fs = std::filesystem;

// Gives the permission bits together with set-user-id, set-group-id and sticky. A failed stat
// gives 0, a mode no test here expects, so a missing file fails the comparison. stat follows
// links, so for a link this is the mode of the file behind it.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sets the process umask for one scope.
class UmaskScope {
 public:
  // umask() sets the new mask and returns the old one in the same call. The mask belongs to the
  // whole process, so files made by other threads are affected while this object lives.
  explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
  // Runs as well when a failed ASSERT returns early, so a broken case does not pass its mask on to
  // later tests.
  ~UmaskScope() { ::umask(saved_); }
  // A copy would put the saved mask back a second time, at the wrong moment.
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t saved_;
};

TEST(AtomicFileTest, NewFilesTakeTheModeOfTheirAccessUnderTheUmask) {
  struct Case {
    const char* name;
    ReplaceOptions options;
    mode_t umask;
    // The umask takes bits away from what the access asks for: 0666 under 027 leaves 0640 and
    // under 022 leaves 0644, while 0600 loses nothing to 022. The last row shows that a place
    // chosen by the user does not by itself open the file to others.
    mode_t expected;
  } cases[] = {
      {"the program's own file", {}, 022, 0600},
      {"an export, usual umask", kUserDocument, 022, 0644},
      {"an export, group-only umask", kUserDocument, 027, 0640},
      {"a private file at a user's place", {NewFileAccess::owner_only, TargetOrigin::user}, 022, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Declared after the folder, so it is destroyed first and the old umask is back before the
    // folder is removed.
    const UmaskScope mask(c.umask);
    ASSERT_TRUE(replace_file_atomically(dir / "new.file", "x", {}, c.options));
    EXPECT_EQ(mode_of(dir / "new.file"), c.expected);
  }
}

TEST(AtomicFileTest, AUserTargetIsWrittenThroughItsLinks) {
  struct Case {
    const char* name;
    // Makes the link(s) at `dir/latest.csv`; answers the file that must receive the bytes.
    fs::path (*plant)(const fs::path& dir);
  } cases[] = {
      {"relative link",
       [](const fs::path& dir) {
         fs::create_directory(dir / "reports");
         write_file(dir / "reports" / "march.csv", "old");
         // A relative link is resolved from the folder that holds the link, not from the working
         // directory of the test.
         fs::create_symlink("reports/march.csv", dir / "latest.csv");
         return dir / "reports" / "march.csv";
       }},
      {"absolute link to another folder",
       [](const fs::path& dir) {
         fs::create_directory(dir / "elsewhere");
         write_file(dir / "elsewhere" / "march.csv", "old");
         fs::create_symlink(dir / "elsewhere" / "march.csv", dir / "latest.csv");
         return dir / "elsewhere" / "march.csv";
       }},
      {"a link to a link",
       [](const fs::path& dir) {
         write_file(dir / "march.csv", "old");
         fs::create_symlink("march.csv", dir / "middle.csv");
         // Two hops: the bytes must land in march.csv, not in place of middle.csv.
         fs::create_symlink("middle.csv", dir / "latest.csv");
         return dir / "march.csv";
       }},
      {"a link to a file not made yet",
       [](const fs::path& dir) {
         // The link dangles at first, so the write has to create april.csv at the place it points
         // to.
         fs::create_symlink("april.csv", dir / "latest.csv");
         return dir / "april.csv";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = c.plant(dir.path());
    ASSERT_TRUE(replace_file_atomically(dir / "latest.csv", "new", {}, kUserDocument));
    // symlink_status looks at the link itself. Had the new file been renamed over latest.csv, a
    // regular file would stand here, and reading it would still give "new".
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "latest.csv")));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(read_file(dir / "latest.csv"), "new");
    // The search is recursive because in two cases the real file lies in a subfolder, where a
    // temporary file could stay behind without being seen next to the link.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
    }
  }
}

TEST(AtomicFileTest, AProgramNameThatIsALinkIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir / "victim.txt", "precious");
  // The same layout as a user's link, but the call below passes no options, so the name itself is
  // replaced.
  fs::create_symlink(dir / "victim.txt", dir / "endpoint.txt");
  ASSERT_TRUE(replace_file_atomically(dir / "endpoint.txt", "mine"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "endpoint.txt")));
  EXPECT_EQ(read_file(dir / "endpoint.txt"), "mine");
  // Following the link would have put "mine" into this file.
  EXPECT_EQ(read_file(dir / "victim.txt"), "precious");
}

TEST(AtomicFileTest, AWriteProtectedUserTargetIsRefusedAndKept) {
  struct Case {
    const char* name;
    bool through_link;
  } cases[] = {{"the file itself", false}, {"a link to it", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "report.csv", "old");
    ASSERT_EQ(::chmod((dir / "report.csv").c_str(), 0444), 0);
    if (c.through_link) fs::create_symlink("report.csv", dir / "latest.csv");
    const fs::path named = dir / (c.through_link ? "latest.csv" : "report.csv");
    const Status written = replace_file_atomically(named, "new", {}, kUserDocument);
    ASSERT_FALSE(written);
    // The error must be recognisable as the refusal, not merely be some failure.
    EXPECT_TRUE(is_refused_target(written.error()));
    EXPECT_EQ(read_file(dir / "report.csv"), "old");
    EXPECT_EQ(mode_of(dir / "report.csv"), 0444u);
    // With the link there are two names, report.csv and latest.csv, otherwise one. A higher count
    // means a temporary file was left.
    EXPECT_EQ(names_in(dir.path()).size(), c.through_link ? 2u : 1u);
  }
  // Other failures are not the refusal.
  TempDir dir;
  // The folder is missing, so nothing write-protected is involved and the failure must not be
  // taken for the refusal.
  const Status missing_folder = replace_file_atomically(dir / "nowhere" / "x.csv", "x", {}, kUserDocument);
  ASSERT_FALSE(missing_folder);
  EXPECT_FALSE(is_refused_target(missing_folder.error()));
}

TEST(AtomicFileTest, TheProgramsOwnReadOnlyFileIsStillReplaced) {
  TempDir dir;
  write_file(dir / "config.json", "{}");
  // Renaming over a file needs write permission on the folder, not on the file, so a 0400 file can
  // be replaced. The new file must take over the 0400 as well.
  ASSERT_EQ(::chmod((dir / "config.json").c_str(), 0400), 0);
  ASSERT_TRUE(replace_file_atomically(dir / "config.json", "{\"a\":1}"));
  EXPECT_EQ(read_file(dir / "config.json"), "{\"a\":1}");
  EXPECT_EQ(mode_of(dir / "config.json"), 0400u);
}

}  // namespace
}  // namespace th::store
