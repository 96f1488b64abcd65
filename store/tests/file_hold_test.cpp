// The store file's hold: a close elsewhere in the process no longer lets another program's reader
// take the file for unused, remove the log and lose what is written after it.
#include "store/file_hold.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "store/tests/test_support.hpp"

namespace th::store::testing {
namespace {

namespace fs = std::filesystem;

// What a file dialog listing the folder does to each file it shows: open it, read a little, close it.
void sniff(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char head[64];
  [[maybe_unused]] const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
}

// Another program's reader, as the sqlite3 shell or a database browser does it: open, count, close.
std::int64_t outside_count(const fs::path& path) {
  Connection db = must(open_with_flags(path.string(), SQLITE_OPEN_READWRITE));
  return integer_of(db, "SELECT COUNT(*) FROM marks");
}

FileHold must_hold(Result<FileHold> hold) {
  if (!hold) throw std::runtime_error("hold failed: " + hold.error().text());
  return std::move(*hold);
}
HoldState must_state(Result<HoldState> state) {
  if (!state) throw std::runtime_error("confirm failed: " + state.error().text());
  return *state;
}

bool send_byte(int fd) { return ::write(fd, "x", 1) == 1; }
bool await_byte(int fd) {
  char byte = 0;
  return ::read(fd, &byte, 1) == 1;
}

// The program: a row, the files sniffed, then (when the test says so) one more row, then it waits to be killed.
[[noreturn]] void run_program(const fs::path& path, bool hold_file, int to_test, int from_test) {
  Connection db = must(open_database(path));
  must_run(db, "PRAGMA wal_autocheckpoint = 0; CREATE TABLE marks (n INTEGER); INSERT INTO marks VALUES (1);");
  FileHold hold;
  if (hold_file) hold = must_hold(FileHold::take(path));
  for (const char* suffix : {"", "-wal", "-shm"}) sniff(path.string() + suffix);
  send_byte(to_test);
  await_byte(from_test);
  must_run(db, "INSERT INTO marks VALUES (2);");
  send_byte(to_test);
  for (;;) ::pause();
}

TEST(FileHold, AnOutsideReaderAfterASniffLeavesTheLogAndTheNextRowSurvivesAKill) {
  struct Case {
    const char* name;
    bool hold;
    bool log_kept;
    std::int64_t rows_after_kill;
  } cases[] = {
      // Without the hold the fault shows: the reader folds the log in and removes it, the next row goes nowhere.
      {"without the hold", false, false, 1},
      {"held", true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "tallyhour.db";
    int to_test[2], from_test[2];
    ASSERT_EQ(::pipe(to_test), 0);
    ASSERT_EQ(::pipe(from_test), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      try {
        run_program(path, c.hold, to_test[1], from_test[0]);
      } catch (...) {
        std::_Exit(3);
      }
    }
    ASSERT_TRUE(await_byte(to_test[0]));
    EXPECT_EQ(outside_count(path), 1);
    EXPECT_EQ(fs::exists(path.string() + "-wal"), c.log_kept);
    EXPECT_EQ(fs::exists(path.string() + "-shm"), c.log_kept);
    send_byte(from_test[1]);
    ASSERT_TRUE(await_byte(to_test[0]));
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    for (int fd : {to_test[0], to_test[1], from_test[0], from_test[1]}) ::close(fd);
    EXPECT_EQ(outside_count(path), c.rows_after_kill);
  }
}

TEST(FileHold, ConfirmTakesAgainWhatIsMissing) {
  TempDir dir;
  const fs::path path = dir / "tallyhour.db";
  Connection db = must(open_database(path));
  must_run(db, "CREATE TABLE marks (n INTEGER);");
  FileHold hold = must_hold(FileHold::take(path));
  EXPECT_EQ(must_state(hold.confirm()), HoldState::held);
  hold.release();
  EXPECT_FALSE(hold.holds());
  EXPECT_EQ(must_state(hold.confirm()), HoldState::retaken);
  EXPECT_TRUE(hold.holds());
  // The file replaced under the path (a restored copy put in place): the hold moves to the new file.
  fs::copy_file(path, dir / "copy.db");
  fs::rename(dir / "copy.db", path);
  EXPECT_EQ(must_state(hold.confirm()), HoldState::retaken);
  EXPECT_EQ(must_state(hold.confirm()), HoldState::held);
}

TEST(FileHold, AMissingFileIsAnError) {
  TempDir dir;
  EXPECT_FALSE(FileHold::take(dir / "absent.db"));
  EXPECT_FALSE(FileHold().confirm());
}

}  // namespace
}  // namespace th::store::testing
