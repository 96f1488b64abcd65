// Foreign data discovery over real folders: which place is reported, its counts, and that nothing is written.
#include "shell/foreign_data.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "shell/tests/shell_fixture.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"

namespace th::shell {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Builds store files in a program folder and a home folder, asks for foreign data while naming one
// folder as in use, and checks which place is reported and with what counts. The place in use is
// never reported, and the program folder is named ahead of the home folder when both qualify.
// Several tests compare the database's bytes before and after the call, so a lookup that changed
// the file would fail them.
class ForeignDataTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    program_ = root_ / "program";
    home_ = root_ / "home";
    fs::create_directories(program_);
    fs::create_directories(home_);
  }
  FolderSources sources() const { return FolderSources{program_ / "tallyhour", home_}; }
  fs::path fallback() const { return home_ / ".tallyhour"; }

  // A real store file in the folder with the given numbers of accounts and entries.
  void make_store(const fs::path& folder, int users, int entries) {
    // Opening the store creates its tables, so rows can be inserted straight away. Entries are all
    // filed under account u0, which exists only when `users` is at least 1. A failed ASSERT in
    // this helper ends the helper, not the calling test.
    fs::create_directories(folder);
    auto db = store::open_database(folder / "tallyhour.db").value();
    for (int i = 0; i < users; ++i) {
      ASSERT_TRUE(
          store::execute_batch(db, "INSERT INTO local_users (id, email) VALUES ('u" + std::to_string(i) + "', 'e');"));
    }
    for (int i = 0; i < entries; ++i) {
      ASSERT_TRUE(store::execute_batch(db,
                                       "INSERT INTO time_entries (id, user_id, task, start_time, updated_at) "
                                       "VALUES ('t" +
                                           std::to_string(i) + "', 'u0', 'x', 's', 'u');"));
    }
  }

  fs::path program_, home_;
};

TEST_F(ForeignDataTest, PortableRunFindsTheHomeFolderData) {
  make_store(fallback(), 2, 3);
  write_file(fallback() / "config.json", "{}");
  const std::string before = read_file(fallback() / "tallyhour.db");
  // The file's time is read before the lookup, so it is the time of the last write made by the
  // set-up.
  struct stat status {};
  ASSERT_EQ(::stat((fallback() / "tallyhour.db").c_str(), &status), 0);

  const auto found = foreign_data(program_, sources());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "fallback");
  EXPECT_EQ(found->dir, fallback().string());
  EXPECT_EQ(found->db_path, (fallback() / "tallyhour.db").string());
  EXPECT_EQ(found->users, 2);
  EXPECT_EQ(found->entries, 3);
  EXPECT_TRUE(found->has_config);
  // Seconds and nanoseconds are joined so that the expected text is made from the full file time
  // by the same formatter.
  const records::Instant written{std::chrono::seconds(status.st_mtim.tv_sec) +
                                 std::chrono::nanoseconds(status.st_mtim.tv_nsec)};
  EXPECT_EQ(found->modified_at, records::timestamp_text(written));
  EXPECT_EQ(read_file(fallback() / "tallyhour.db"), before) << "opened read-only";
}

TEST_F(ForeignDataTest, WhichPlaceIsReported) {
  struct Case {
    const char* name;
    bool portable_db;
    bool fallback_db;
    const char* in_use;  // "program", "fallback" or "elsewhere"
    // The expected source, or none when no place other than the one in use has a database.
    std::optional<std::string> source;
  } cases[] = {
      {"home run, data beside the program", true, false, "fallback", "portable"},
      {"both places, neither in use", true, true, "elsewhere", "portable"},
      {"only the place in use has data", true, false, "program", std::nullopt},
      {"nothing anywhere", false, false, "program", std::nullopt},
  };
  // Both places are cleared of databases first, so a round sees only what its own flags ask for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(program_ / "tallyhour.db");
    fs::remove_all(fallback());
    if (c.portable_db) make_store(program_, 1, 0);
    if (c.fallback_db) make_store(fallback(), 1, 0);
    const std::string in_use = c.in_use;
    // "elsewhere" is a folder that is neither place, so both remain candidates. In the second case
    // both hold a database and "portable" wins.
    const fs::path data_dir = in_use == "program" ? program_ : in_use == "fallback" ? fallback() : root_ / "tmp";
    const auto found = foreign_data(data_dir, sources());
    EXPECT_EQ(found ? std::optional<std::string>(found->source) : std::nullopt, c.source);
    // In the third and fourth cases nothing in the test makes this folder, so it is there only
    // because the lookup resolved the home place.
    EXPECT_TRUE(fs::is_directory(fallback())) << "looking at the home place creates it";
  }
}

TEST_F(ForeignDataTest, TheFolderInUseIsRecognisedUnderAnotherSpelling) {
  // This is the only database around, so if the folder were not recognised as the one in use, it
  // would be reported as "fallback".
  make_store(fallback(), 1, 0);
  fs::create_symlink(fallback(), root_ / "link");
  EXPECT_FALSE(foreign_data(root_ / "link", sources()));
  EXPECT_FALSE(foreign_data(home_ / "." / ".tallyhour", sources()));
}

TEST_F(ForeignDataTest, FolderWithConfigButNoDatabaseIsSkipped) {
  fs::create_directories(fallback());
  write_file(fallback() / "config.json", "{}");
  // The database decides whether a place counts; a configuration file only sets has_config on a
  // place that has one.
  EXPECT_FALSE(foreign_data(program_, sources()));
}

TEST_F(ForeignDataTest, UnreadableDatabasesAreReportedWithZeroCounts) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& db_path);
    std::int64_t users;
  } cases[] = {
      {"not a database", [](const fs::path& p) { write_file(p, std::string(4096, 'x')); }, 0},
      {"empty file", [](const fs::path& p) { write_file(p, ""); }, 0},
      {"only the accounts table",
       [](const fs::path& p) {
         // Plain SQLite calls are used because opening through the store would also create the
         // entries table. With that table missing, the two accounts must still be counted while
         // entries stay at 0, so one failed count does not spoil the other.
         sqlite3* raw = nullptr;
         ::sqlite3_open(p.c_str(), &raw);
         ::sqlite3_exec(raw, "CREATE TABLE local_users (id TEXT); INSERT INTO local_users VALUES ('a'), ('b');",
                        nullptr, nullptr, nullptr);
         ::sqlite3_close(raw);
       },
       2},
  };
  fs::create_directories(fallback());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db_path = fallback() / "tallyhour.db";
    // The previous round's file has to go first: creating the accounts table in it would fail on a
    // file that is not a database.
    fs::remove(db_path);
    c.make(db_path);
    const std::string before = read_file(db_path);
    const auto found = foreign_data(program_, sources());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->users, c.users);
    EXPECT_EQ(found->entries, 0);
    EXPECT_FALSE(found->has_config);
    EXPECT_EQ(read_file(db_path), before);
  }
}

TEST_F(ForeignDataTest, MissingPlacesAreLeftOut) {
  make_store(program_, 1, 0);
  // The program folder does hold a store, but without an executable path it cannot be located, so
  // the answer is none rather than an error.
  EXPECT_FALSE(foreign_data(root_ / "tmp", FolderSources{fail_message("no /proc"), fail_message("no home")}));
  // A missing home folder does not stop the search; the program folder is still examined.
  const auto found = foreign_data(root_ / "tmp", FolderSources{program_ / "tallyhour", fail_message("no home")});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "portable");
}

}  // namespace
}  // namespace th::shell
