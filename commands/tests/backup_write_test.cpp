// Writing backup archives: their entries, times and compression, the snapshot's work folder, a failed write and
// the space the target disk is asked for.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "commands/tests/backup_fixture.hpp"
#include "exchange/backup/backup.hpp"
#include "exchange/tests/zip_fixtures.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/version.hpp"

namespace th::exchange::testing {
namespace {

std::string run_command(const char* command) {
  std::string out;
  FILE* pipe = ::popen(command, "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

TEST_F(Backup, ArchiveEntriesTimesAndCompressionReadBack) {
  const fs::path archive = backup_here();
  const ReadArchive read = read_zip(archive);
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.comment_length, 0u);
  const std::vector<std::string> names = {"manifest.json", "tallyhour.db", "config.json"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ReadEntry& entry = read.entries[i];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.name, names[i]);
    EXPECT_EQ(entry.method, Z_DEFLATED);
    EXPECT_EQ(entry.date.tm_year, 1980u);
    EXPECT_EQ(entry.date.tm_mon, 0u);
    EXPECT_EQ(entry.date.tm_mday, 1u);
    EXPECT_EQ(entry.date.tm_hour + entry.date.tm_min + entry.date.tm_sec, 0u);
    EXPECT_EQ(entry.extra_length, 0u) << "no ZIP64 or other extra field";
  }
  EXPECT_EQ(read.entries[0].content,
            R"({"app":"Tallyhour","created_at":"2025-03-14T12:00:00+00:00","user_version":27,"version":")" +
                th::test_support::version_text() + R"("})");
  EXPECT_EQ(read.entries[2].content, read_file(dir_ / "config.json"));
  const fs::path snapshot = dir_ / "from-archive.db";
  write_file(snapshot, read.entries[1].content);
  EXPECT_EQ(rows_of_file(snapshot), live_rows());
  EXPECT_EQ(read_file(archive).find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";

  // The zip tool a user would reach for lists the same three deflated entries of 1980.
  const std::string listing = run_command(("unzip -v '" + archive.string() + "' 2>&1").c_str());
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_search(listing, std::regex("Defl:N .*(1980-01-01|01-01-1980) 00:00 .* " + name))) << listing;
  }
  EXPECT_NE(run_command(("unzip -l '" + archive.string() + "' 2>&1").c_str()).find("3 files"), std::string::npos);

  // Without a configuration file the archive holds the other two.
  fs::remove(dir_ / "config.json");
  const ReadArchive without = read_zip(backup_here("without-config.zip"));
  ASSERT_EQ(without.entries.size(), 2u);
  EXPECT_EQ(without.entries[1].name, "tallyhour.db");
}

// The snapshot's path sits between single quotes in the SQL text.
TEST_F(Backup, TemporaryFolderWithAQuoteInItsPathStillSnapshots) {
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  const fs::path quoted = dir_ / "o'brien";
  fs::create_directories(quoted);
  ::setenv("TMPDIR", quoted.c_str(), 1);
  const fs::path archive = dir_ / "quoted.zip";
  auto answered = call("backup_database", path_args(archive));
  if (saved) {
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(read_zip(archive).entries.size(), 3u);
  EXPECT_TRUE(folder_names(quoted).empty()) << "the work folder is gone afterwards";
}

TEST_F(Backup, FailedArchiveWriteLeavesTheOldFileAndNoPartOfTheNewOne) {
  const fs::path archive = dir_ / "backup.zip";
  write_file(archive, "the previous backup");
  auto db = state_->db.lock();
  auto written = create_backup(*db, state_->paths(), archive,
                               [](store::WriteStep step) { return step == store::WriteStep::flush; });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "creating the backup archive");
  EXPECT_EQ(read_file(archive), "the previous backup");
  EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"backup.zip", "config.json", "tallyhour.db",
                                                          "tallyhour.db-shm", "tallyhour.db-wal"}));
}

// Small disks as the target: a store that packs small is backed up there even
// when the disk is smaller than the store (the check asks about what the
// archive takes); one that does not pack is refused at the check; a disk that
// another program fills once the check passed fails the write, which is said
// as not enough space. Nothing is left on the disk but the archive made.
TEST_F(Backup, TheTargetIsAskedForWhatTheArchiveTakesAndAFullDiskIsSaidSo) {
  struct Case {
    const char* name;
    const char* content;  // one megabyte of it per row
    int megabytes;
    const char* disk;
    int taken_meanwhile;  // megabytes another program writes there once the archive is being written
    bool fits;
  } cases[] = {
      {"text that packs a thousandfold", "printf('%.*c', 1048576, 'a')", 40, "48m", 0, true},
      {"text that packs a thousandfold, on a disk smaller than the store", "printf('%.*c', 1048576, 'a')", 40, "8m", 0,
       true},
      {"bytes that do not pack", "randomblob(1048576)", 56, "48m", 0, false},
      {"bytes that fit, on a disk another program fills meanwhile", "randomblob(1048576)", 24, "48m", 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path small = dir_ / "small";
    test_support::SmallDisk disk(small, c.disk);
    if (!disk.mounted()) GTEST_SKIP() << "no rights to mount a small file system here";
    sql("DROP TABLE IF EXISTS ballast");
    sql("CREATE TABLE ballast (b)");
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(c.megabytes) +
        ") INSERT INTO ballast SELECT " + c.content + " FROM n");
    sql("VACUUM");
    const fs::path archive = small / "backup.zip";
    const fs::path other = small / "other-program.bin";
    auto fill_meanwhile = [&](const records::TaskProgress& progress) {
      if (c.taken_meanwhile == 0 || progress.step != records::steps::archiving) return;
      std::ofstream out(other, std::ios::binary);
      const std::string megabyte(1u << 20, 'x');
      for (int i = 0; i < c.taken_meanwhile; ++i) out << megabyte;
    };
    // Through the command; with the other program, straight to the writer, which tells when it starts the archive.
    Result<json::Value> made = fail_message("not run");
    if (c.taken_meanwhile == 0) {
      made = call("backup_database", path_args(archive));
    } else {
      auto db = state_->db.lock();
      Result<BackupInfo> written = create_backup(*db, state_->paths(), archive, {}, fill_meanwhile);
      made = written ? Result<json::Value>(json::Value()) : Result<json::Value>(fail(written.error()));
    }
    fs::remove(other);
    if (c.fits) {
      ASSERT_TRUE(made) << made.error().text();
      EXPECT_EQ(folder_names(small), std::vector<std::string>{"backup.zip"});
      fs::remove(archive);
    } else {
      ASSERT_FALSE(made);
      EXPECT_TRUE(made.error().text().starts_with(fixed_part("error.disk_space_needed"))) << made.error().text();
      EXPECT_EQ(folder_names(small), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace th::exchange::testing
