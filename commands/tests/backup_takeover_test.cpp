// The takeover of another installation's data folder: what it keeps and restarts with, the sources it refuses,
// and a pipe or a locked database in place of a file, answered without waiting on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commands/tests/backup_fixture.hpp"

namespace th::exchange::testing {
namespace {

using commands::detail::import_foreign_data;

// TMPDIR for the span of a test, so the work folders land where it looks.
class ScopedTemporaryFolder {
 public:
  explicit ScopedTemporaryFolder(const fs::path& folder) {
    if (const char* saved = std::getenv("TMPDIR")) saved_ = saved;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTemporaryFolder() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
  ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A named pipe that nothing may wait on. Should a reader still wait on it
// after three seconds, the watch opens its other end, so that the reader goes
// on and the test can fail rather than hang, and says so.
class PipeWatch {
 public:
  explicit PipeWatch(fs::path pipe) : pipe_(std::move(pipe)) {
    EXPECT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~PipeWatch() {
    done_ = true;
    thread_.join();
  }
  PipeWatch(const PipeWatch&) = delete;
  PipeWatch& operator=(const PipeWatch&) = delete;
  bool waited_on() const { return waited_; }

 private:
  void run() {
    using namespace std::chrono_literals;
    const auto patience = std::chrono::steady_clock::now() + 3s;
    while (!done_ && std::chrono::steady_clock::now() < patience) std::this_thread::sleep_for(10ms);
    while (!done_) {
      // Opens only while a reader waits in its open.
      if (const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
        waited_ = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  fs::path pipe_;
  std::atomic<bool> done_ = false;
  std::atomic<bool> waited_ = false;
  std::thread thread_;
};

TEST_F(Takeover, FromAFolderTheProgramMadeKeepsTheCurrentDataAndRestarts) {
  // The restart replaces the process in place: what it finds then stays for good.
  const fs::path temporary = dir_ / "tmp";
  fs::create_directories(temporary);
  const ScopedTemporaryFolder scope(temporary);
  std::vector<std::string> left_at_restart = {"not restarted"};
  restart_ = [&] {
    ++restarts_;
    left_at_restart = folder_names(temporary);
  };
  other_installation();
  const std::string previous_rows = live_rows();
  const auto found = discover();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "fallback");

  ::testing::internal::CaptureStderr();
  auto result = import_foreign_data(*state_, found, restart_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(restarts_, 1);
  EXPECT_TRUE(result->imported && result->copied_db && result->copied_config);
  EXPECT_EQ(result->source, "fallback");

  EXPECT_EQ(live_rows(), other_rows_);
  EXPECT_EQ(read_file(dir_ / "config.json"), read_file(other_dir_ / "config.json"));
  ASSERT_TRUE(result->backup_path);
  const fs::path kept(*result->backup_path);
  EXPECT_EQ(kept.parent_path(), dir_ / "backups");
  EXPECT_TRUE(std::regex_match(kept.filename().string(), std::regex(R"(tallyhour\.pre-import-20250314-120000\.db)")));
  EXPECT_EQ(rows_of_file(kept), previous_rows);
  EXPECT_EQ(log, "Tallyhour: imported data from fallback (Some(\"" + kept.string() + "\"))\n");
  EXPECT_TRUE(fs::exists(other_dir_ / "tallyhour.db")) << "the other installation is only read";
  EXPECT_EQ(left_at_restart, std::vector<std::string>{}) << "no copy of the other database outlives the restart";
}

TEST_F(Takeover, RefusedSourcesKeepTheCurrentData) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string expected;  // fixed part of the text
  } cases[] = {
      {"nothing to take over", [] {}, state::tr("error.nothing_to_import")},
      {"damaged database",
       [this] {
         fs::create_directories(other_dir_);
         write_file(other_dir_ / "tallyhour.db", std::string("SQLite format 3") + std::string(5000, '\x42'));
       },
       fixed_part("error.takeover_damaged_db")},
      {"a database of another program",
       [this] {
         fs::create_directories(other_dir_);
         sqlite3* raw = nullptr;
         sqlite3_open((other_dir_ / "tallyhour.db").c_str(), &raw);
         sqlite3_exec(raw, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
         sqlite3_close(raw);
       },
       state::tr_args("error.takeover_not_ours", {{"detail", state::tr("error.takeover_no_tables")}})},
      {"database from a newer schema",
       [this] {
         other_installation();
         sqlite3* raw = nullptr;
         sqlite3_open((other_dir_ / "tallyhour.db").c_str(), &raw);
         sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
         sqlite3_close(raw);
       },
       state::tr_args("error.backup_newer_schema", {{"n", "99"}})},
  };
  const Untouched before = untouched();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(other_dir_, ignored);
    c.prepare();
    auto result = import_foreign_data(*state_, discover(), restart_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with(c.expected)) << result.error().text();
    EXPECT_EQ(restarts_, 0);
    EXPECT_TRUE(untouched() == before);
    EXPECT_FALSE(fs::exists(dir_ / "backups"));
  }
}

TEST_F(Takeover, AConfigurationThatIsNoObjectIsLeftBehind) {
  other_installation();
  write_file(other_dir_ / "config.json", "[\"not\", \"settings\"]");
  const std::string config = read_file(dir_ / "config.json");
  auto result = import_foreign_data(*state_, discover(), restart_);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_FALSE(result->copied_config);
  EXPECT_EQ(read_file(dir_ / "config.json"), config);
  EXPECT_EQ(live_rows(), other_rows_);
}

// A named pipe where the archive or the other installation's database should
// be: the restore, the look into an archive, the search for the other
// installation and its takeover answer at once, naming what the path is.
TEST_F(Takeover, APipeInPlaceOfAnArchiveOrADatabaseIsRefusedWithoutWaitingOnIt) {
  const Untouched before = untouched();
  {
    const fs::path archive = dir_ / "pipe.zip";
    PipeWatch watch(archive);
    const std::string expected = state::tr_args("error.backup_not_a_file",
                                                {{"path", archive.string()}, {"detail", state::tr("error.kind_fifo")}});
    auto restored = call("restore_database", path_args(archive));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().text(), expected);
    auto inspected = call("inspect_backup", path_args(archive));
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error().text(), expected);
    EXPECT_FALSE(watch.waited_on());
  }
  {
    fs::create_directories(other_dir_);
    PipeWatch watch(other_dir_ / "tallyhour.db");
    PipeWatch config(other_dir_ / "config.json");
    const auto found = discover();
    ASSERT_TRUE(found) << "the other location is named, so that its takeover can say what is wrong";
    auto taken = import_foreign_data(*state_, found, restart_);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(),
              state::tr_args("error.takeover_not_a_file", {{"path", (other_dir_ / "tallyhour.db").string()},
                                                           {"detail", state::tr("error.kind_fifo")}}));
    EXPECT_FALSE(watch.waited_on());
    EXPECT_FALSE(config.waited_on());
  }
  EXPECT_EQ(restarts_, 0);
  EXPECT_TRUE(untouched() == before);
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
}

// The other installation's database held by its program's exclusive lock:
// the takeover says it is in use and changes nothing, and nothing happens
// once the lock goes either. Before, it waited in silence and then went ahead.
TEST_F(Takeover, ADatabaseHeldByAnotherProgramIsInUseAndNothingHappensOnceItGoes) {
  other_installation();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((other_dir_ / "tallyhour.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE clients SET name = name; COMMIT;",
                   nullptr, nullptr, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(holder);
  const auto found = discover();
  ASSERT_TRUE(found);
  // The search says the file is held rather than counting nothing in it.
  EXPECT_TRUE(found->in_use);
  EXPECT_EQ(found->users, 0);
  EXPECT_EQ(found->entries, 0);
  const Untouched before = untouched();
  auto taking = std::async(std::launch::async, [&] { return import_foreign_data(*state_, found, restart_); });
  // The holder lets go after three seconds: a takeover still waiting then would go ahead.
  taking.wait_for(std::chrono::seconds(3));
  sqlite3_close(holder);
  auto taken = taking.get();
  ASSERT_FALSE(taken) << "taken over once the lock went";
  EXPECT_EQ(taken.error().text(),
            state::tr_args("error.takeover_in_use", {{"path", (other_dir_ / "tallyhour.db").string()}}));
  EXPECT_EQ(restarts_, 0);
  EXPECT_TRUE(untouched() == before);
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
}

}  // namespace
}  // namespace th::exchange::testing
