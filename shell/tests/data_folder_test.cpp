// Data folder choice, its fallbacks and the lock file, over real folders in a private temporary root.
#include "shell/data_folder.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "test_support/temp_folder.hpp"

namespace th::shell {
namespace {

namespace fs = std::filesystem;

// Exercises the folder choice, its write probe, the lock file and the home and executable lookups
// on real files, checking both the answers and what is left on disk. The fixture gives each of its
// tests a private root with a program folder and a home folder, and hands both in as folder
// sources. When the tests run as root, the check for missing write rights goes through a forked
// child that has dropped them and sends its answer back as text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened reads as an empty text, so a match with non-empty content also
  // proves that the file is there.
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Runs `check` in a child process that has given up root for the account
// "nobody", and answers the text it wrote; none when the child could not drop
// its rights or did not finish. `folder` and everything in it is handed to
// that account first, so the child can work there as its owner.
std::optional<std::string> run_unprivileged(const fs::path& folder, const std::function<std::string()>& check) {
  // The account entry is optional, since the calls below need only numbers. The ids are copied out
  // before the fork because the entry lives in storage owned by the C library.
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  if (::lchown(folder.c_str(), uid, gid) != 0) return std::nullopt;
  // The iterator does not descend through folder links, and lchown changes a link itself, so
  // nothing outside the folder changes owner.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0) return std::nullopt;
  }
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  // The child gets a copy of this process's memory, which is why `check` can use the fixture's
  // paths. A failed fork gives -1 and takes the parent's path: the read below ends at once and the
  // status test answers none.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // Groups go before the user id, because a process that is no longer root may not change them.
    // Real, effective and saved ids are all set, so root cannot be taken back.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
        ::geteuid() == 0) {
      ::_exit(2);
    }
    // Test assertions made in here would be recorded only in the child's memory and lost, so the
    // outcome has to travel as text. The child leaves through _exit, which skips the exit handlers
    // and stream flushing it inherited from the test program.
    const std::string answer = check();
    std::size_t sent = 0;
    // A pipe may take only part of the text at once, so the rest is sent from where the last write
    // stopped.
    while (sent < answer.size()) {
      const ssize_t wrote = ::write(pipe_ends[1], answer.data() + sent, answer.size() - sent);
      if (wrote <= 0) ::_exit(3);
      sent += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string answer;
  char buffer[256];
  // Reading comes before waitpid: a child whose answer overfills the pipe would otherwise block in
  // write while the parent waits for it. End of file arrives only because the parent has already
  // closed its own write end.
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  // Exit status 2 means the rights were not dropped and 3 that the answer was not sent. Either
  // one, or death by a signal, discards whatever text arrived.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return answer;
}

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = th::test_support::make_private_folder("th-shell-data");
    program_ = root_ / "program";
    home_ = root_ / "home";
    fs::create_directories(program_);
    fs::create_directories(home_);
  }
  void TearDown() override { th::test_support::remove_folder(root_); }

  // The executable itself is never created in these tests; only its parent folder matters as the
  // candidate data folder.
  FolderSources sources() const { return FolderSources{program_ / "tallyhour", home_}; }

  fs::path root_, program_, home_;
};

TEST_F(DataFolderTest, WritableProgramFolderIsTheDataFolder) {
  const auto paths = resolve_data_folder(sources());
  ASSERT_TRUE(paths) << paths.error().text();
  EXPECT_EQ(paths->data_dir, program_);
  EXPECT_EQ(paths->config_path, program_ / "config.json");
  EXPECT_EQ(paths->db_path, program_ / "tallyhour.db");
  EXPECT_TRUE(paths->portable);
  EXPECT_FALSE(paths->fallback_dir);
  // symlink_status looks at the name itself, so even a dangling link left by the probe would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(program_ / ".tallyhour_write_probe")));
  EXPECT_FALSE(fs::exists(home_ / ".tallyhour"));
}

TEST_F(DataFolderTest, UnwritableProgramFolderFallsBackToTheHomeFolder) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& program);
  } cases[] = {
      // Works as root too: the probe's name is held by a folder that cannot be replaced.
      {"probe name taken by a folder",
       [](const fs::path& program) { fs::create_directories(program / ".tallyhour_write_probe" / "keep"); }},
      {"program folder missing", [](const fs::path& program) { fs::remove_all(program); }},
  };
  // Each round rebuilds the program folder before spoiling it and removes the earlier fallback, so
  // the folder found at the end was created by this round's call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / ".tallyhour");
    fs::create_directories(program_);
    c.spoil(program_);
    const auto paths = resolve_data_folder(sources());
    ASSERT_TRUE(paths) << paths.error().text();
    EXPECT_EQ(paths->data_dir, home_ / ".tallyhour");
    EXPECT_TRUE(fs::is_directory(home_ / ".tallyhour"));
    EXPECT_EQ(paths->fallback_dir, (home_ / ".tallyhour").string());
    EXPECT_FALSE(paths->portable);
    EXPECT_EQ(paths->db_path, home_ / ".tallyhour" / "tallyhour.db");
    fs::remove_all(program_);
  }
}

TEST_F(DataFolderTest, ReadOnlyProgramFolderFallsBackToTheHomeFolder) {
  // Without the write bit the folder can still be entered and listed, but no probe file can be
  // created in it.
  fs::permissions(program_, fs::perms::owner_read | fs::perms::owner_exec);
  // Both outcomes become one text, so the single comparison below also proves that the run was not
  // marked portable and that no error came back.
  const auto check = [this] {
    const auto paths = resolve_data_folder(sources());
    if (!paths) return "error: " + paths.error().text();
    return paths->data_dir.string() + (paths->portable ? " (portable)" : "");
  };
  // Root writes through folder permissions: as root the check runs as an account without that right.
  const std::optional<std::string> found = ::geteuid() == 0 ? run_unprivileged(root_, check) : check();
  ASSERT_TRUE(found) << "the check could not run as an unprivileged account";
  EXPECT_EQ(*found, (home_ / ".tallyhour").string());
}

TEST_F(DataFolderTest, FailuresCarryTheirContext) {
  fs::create_directories(program_ / ".tallyhour_write_probe" / "keep");  // program folder unusable
  // A plain file stands in for the home folder, so no folder can be created beneath it, not even
  // by root.
  write_file(root_ / "home-is-a-file", "x");
  struct Case {
    const char* name;
    FolderSources sources;
    std::string expected;
  } cases[] = {
      {"no executable path", {fail_message("readlink failed"), home_}, "resolving current executable path"},
      {"no home folder", {program_ / "tallyhour", fail_message("no HOME")}, "resolving home directory"},
      {"fallback cannot be created", {program_ / "tallyhour", root_ / "home-is-a-file"}, "creating fallback directory"},
  };
  // The expected texts are the context alone: the inner "readlink failed" and "no HOME" do not
  // show. The first case also proves that an unknown executable path is an error even though the
  // home folder is usable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paths = resolve_data_folder(c.sources);
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().text(), c.expected);
  }
}

TEST_F(DataFolderTest, ProbeNeverWritesThroughAPlantedLink) {
  const fs::path victim = root_ / "victim.txt";
  write_file(victim, "precious");
  struct Case {
    const char* name;
    void (*plant)(const fs::path& victim, const fs::path& probe);
  } cases[] = {
      {"symbolic link", [](const fs::path& v, const fs::path& p) { fs::create_symlink(v, p); }},
      {"hard link", [](const fs::path& v, const fs::path& p) { fs::create_hard_link(v, p); }},
      {"leftover probe", [](const fs::path&, const fs::path& p) { write_file(p, "old probe, longer"); }},
  };
  // The rounds share one folder and one victim. The last check of a round, that the probe's name
  // is gone, is also what lets the next round plant under that name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path probe = program_ / ".tallyhour_write_probe";
    c.plant(victim, probe);
    EXPECT_TRUE(probe_writable(program_));
    // Opening the planted name for truncation would have emptied the victim through either kind of
    // link, so the probe has to get rid of the name first.
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(fs::exists(fs::symlink_status(probe)));
  }
}

TEST_F(DataFolderTest, LockFileHoldsOnlyTheProcessIdAndIsRemovedOnQuit) {
  const fs::path lock = program_ / ".tallyhour.lock";
  // The old content is longer than the new id on purpose: writing 4321 over it without cutting the
  // file would leave "4321567890 older and longer content".
  write_file(lock, "1234567890 older and longer content\n");
  ASSERT_TRUE(write_lock_file(program_, 4321));
  EXPECT_EQ(read_file(lock), "4321");

  // With no id given, the running process's own id is written.
  ASSERT_TRUE(write_lock_file(program_));
  EXPECT_EQ(read_file(lock), std::to_string(::getpid()));

  remove_lock_file(program_);
  EXPECT_FALSE(fs::exists(lock));
  remove_lock_file(program_);  // already gone: no complaint
}

TEST_F(DataFolderTest, LockFileReplacesAPlantedLinkInsteadOfFollowingIt) {
  const fs::path victim = root_ / "victim.txt";
  write_file(victim, "precious");
  const fs::path lock = program_ / ".tallyhour.lock";
  fs::create_symlink(victim, lock);
  ASSERT_TRUE(write_lock_file(program_, 77));
  EXPECT_EQ(read_file(victim), "precious");
  // The link must have given way to a file of its own, since reading the id back through a
  // followed link would look the same.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(lock)));
  EXPECT_EQ(read_file(lock), "77");
}

TEST_F(DataFolderTest, LockFileInAMissingFolderIsAnError) {
  const auto written = write_lock_file(root_ / "nowhere", 1);
  ASSERT_FALSE(written);
  // The error names the full path of the lock file, not just the missing folder.
  EXPECT_EQ(written.error().text(), "writing " + (root_ / "nowhere" / ".tallyhour.lock").string());
}

TEST_F(DataFolderTest, TemporaryFolderIsPrivateAndNeverOneSomeoneElsePlanted) {
  const fs::path temp = root_ / "tmp";
  // The temporary root does not exist yet, so this call has to create it along with the folder
  // inside.
  const state::DataPaths made = temporary_data_folder(temp);
  EXPECT_EQ(made.data_dir, temp / "tallyhour");
  EXPECT_EQ(made.config_path, temp / "tallyhour" / "config.json");
  EXPECT_FALSE(made.portable);
  EXPECT_FALSE(made.fallback_dir);
  // The mask keeps the nine read, write and execute bits. Only the owner's three may be set,
  // whatever the umask of the test run.
  EXPECT_EQ(fs::status(made.data_dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(temporary_data_folder(temp).data_dir, temp / "tallyhour");  // found again next time

  // A link planted under the name is passed over for a fresh folder of our own.
  const fs::path elsewhere = root_ / "attacker";
  fs::create_directories(elsewhere);
  // The folder made above is removed first, or the link could not take its name.
  fs::remove_all(temp / "tallyhour");
  fs::create_directory_symlink(elsewhere, temp / "tallyhour");
  const state::DataPaths avoided = temporary_data_folder(temp);
  EXPECT_NE(avoided.data_dir, temp / "tallyhour");
  EXPECT_EQ(avoided.data_dir.parent_path(), temp);
  EXPECT_TRUE(avoided.data_dir.filename().string().starts_with("tallyhour-"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(avoided.data_dir)));
}

TEST_F(DataFolderTest, TemporaryFolderOwnedByAnotherAccountIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another account";
  const fs::path temp = root_ / "tmp";
  fs::create_directories(temp / "tallyhour");
  // The folder has the right name and is a real folder, so its owner is the only reason to pass it
  // over.
  ASSERT_EQ(::chown((temp / "tallyhour").c_str(), 65534, 65534), 0);
  EXPECT_NE(temporary_data_folder(temp).data_dir, temp / "tallyhour");
}

TEST(HomeFolderTest, HomeVariableFirstThenTheAccountEntry) {
  const char* saved = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned. Later the
  // pointer is only compared with null, to tell an unset variable from an empty one.
  const std::string saved_home = saved ? saved : "";
  ::setenv("HOME", "/some/where", 1);
  const auto from_variable = home_folder();
  ASSERT_TRUE(from_variable);
  EXPECT_EQ(*from_variable, fs::path("/some/where"));
  ::setenv("HOME", "", 1);
  // An empty HOME counts as unset, so the answer has to come from the account entry.
  const auto from_account = home_folder();
  ASSERT_TRUE(from_account) << from_account.error().text();
  EXPECT_FALSE(from_account->empty());
  if (saved) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(ExecutablePathTest, NamesThisTestProgram) {
  const auto path = executable_path();
  ASSERT_TRUE(path) << path.error().text();
  // This is the file name of the built test program, so renaming the build target means changing
  // it here.
  EXPECT_EQ(path->filename(), "th_shell_unit_tests");
}

}  // namespace
}  // namespace th::shell
