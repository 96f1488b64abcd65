// Snapshots into the backups folder with their pruning, the compaction's purge and report, the log checkpoint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "records/encoding.hpp"
#include "store/snapshots.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/maintenance_fixtures.hpp"
#include "store/time_entries.hpp"
#include "test_support/tz_guard.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;
using testing::instant_of;
using testing::integer_of;
using testing::must;
using testing::must_run;
using testing::names_in;
using testing::TempDir;

// A file store in a data folder with a pinned clock.
class SnapshotFixture : public ::testing::Test {
 protected:
  // The store is a real file in the data folder, because the backups folder and the snapshots hang
  // off that folder. The single user row gives the tests something to count in a copy.
  void SetUp() override {
    db = must(open_database(data_dir() / "tallyhour.db"));
    // Pinned before any snapshot is taken: the time in a snapshot's name comes from this clock, so
    // 14:05:07 always turns into 14-05-07 and tests can compare whole file names.
    db.set_clock(clock);
    must_run(db, "INSERT INTO local_users (id, email) VALUES ('u1', 'ann@example.org');");
  }
  fs::path data_dir() const { return dir.path(); }
  fs::path backups() const { return backups_dir(data_dir()); }

  th::test_support::TzGuard zone{"Europe/Berlin"};  // the store must not depend on it
  TempDir dir;
  records::FixedClock clock{instant_of("2025-03-09T14:05:07+00:00")};
  // Declared last, so it is destroyed first, before the clock and before the folder that holds its
  // file.
  Connection db;
};

// The time is set after the write, because writing would stamp the file with the present. The
// content is not a database, so tests that use this helper rest on names and modification times
// alone.
void touch(const fs::path& path, fs::file_time_type when) {
  testing::write_file(path, "x");
  fs::last_write_time(path, when);
}

TEST_F(SnapshotFixture, WritesAStandaloneCopyNamedByKindAndUtcTime) {
  // Berlin is one hour ahead of UTC on this date, so a name built from local time would read
  // 15-05-07 and fail the comparison below.
  auto path = snapshot_database(db, data_dir(), "optimize");
  ASSERT_TRUE(path) << path.error().text();
  // The name carries UTC, not the Berlin wall clock of TZ.
  EXPECT_EQ(*path, backups() / "tallyhour.pre-optimize-2025-03-09_14-05-07.db");
  // An exact match also rules out journal or log files beside the copy. It is checked before the
  // copy is opened, since open_database can add a "-wal" file next to the database it opens.
  EXPECT_EQ(names_in(backups()), std::set<std::string>{"tallyhour.pre-optimize-2025-03-09_14-05-07.db"});
  Connection copy = must(open_database(*path));
  EXPECT_EQ(integer_of(copy, "SELECT COUNT(*) FROM local_users"), 1);
}

// With the clock pinned, both calls arrive at the same name. VACUUM INTO refuses a target that
// already has content, so the second call can only succeed if the first file makes way for it.
TEST_F(SnapshotFixture, SameKindWithinOneSecondReplacesTheFirst) {
  ASSERT_TRUE(snapshot_database(db, data_dir(), "optimize"));
  must_run(db, "INSERT INTO local_users (id, email) VALUES ('u2', 'bob@example.org');");
  auto second = snapshot_database(db, data_dir(), "optimize");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(names_in(backups()).size(), 1u);
  Connection copy = must(open_database(*second));
  // Two users prove that the remaining file is the second snapshot; the first was taken when only
  // u1 existed.
  EXPECT_EQ(integer_of(copy, "SELECT COUNT(*) FROM local_users"), 2);
}

// The apostrophe would end an SQL string literal early if it were not doubled, and the spaces
// would split a path that is taken apart carelessly.
TEST(Snapshot, DataFolderWithQuoteAndSpacesIsWrittenInPlace) {
  TempDir root;
  const fs::path data = root / "Ann's data folder";
  fs::create_directories(data);
  Connection db = must(open_database(data / "tallyhour.db"));
  auto path = snapshot_database(db, data, "restore");
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(path->parent_path(), data / "backups");
  EXPECT_TRUE(file_passes_quick_check(*path));
  // A path cut short at the quote or at a space could leave a stray file in the root, so the data
  // folder must be the only name there.
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Ann's data folder"});
}

TEST_F(SnapshotFixture, PruningKeepsTheFiveNewestByTimeWhateverTheirKind) {
  fs::create_directories(backups());
  // The ages are counted from the real file clock, because last_write_time works on it; the pinned
  // clock dates the snapshot's name.
  const auto now = fs::file_time_type::clock::now();
  using std::chrono::hours;
  // Six older snapshots of mixed kinds; one name lacks ".db" and still counts.
  touch(backups() / "tallyhour.pre-restore-2025-01-01_00-00-00.db", now - hours(60));
  touch(backups() / "tallyhour.pre-optimize-2025-02-01_00-00-00.db", now - hours(50));
  touch(backups() / "tallyhour.pre-import-20250301-000000.db", now - hours(40));
  touch(backups() / "tallyhour.pre-optimize-2025-03-01_00-00-00.db", now - hours(30));
  touch(backups() / "tallyhour.pre-restore-2025-03-02_00-00-00.db", now - hours(20));
  touch(backups() / "tallyhour.pre-odd", now - hours(10));
  // Never pruned: kept damaged files and anything else.
  touch(backups() / "tallyhour.db.corrupt-2024-01-01_00-00-00", now - hours(900));
  touch(backups() / "notes.txt", now - hours(900));

  // The new file makes seven candidates. Five stay, so the two oldest go: the restore copy of 60
  // hours and the optimize copy of 50 hours. Keeping five of each kind instead would have removed
  // nothing.
  ASSERT_TRUE(snapshot_database(db, data_dir(), "optimize"));
  // The corrupt copy and the notes are 900 hours old and would be the first to go if they were
  // counted. Neither name begins with "tallyhour.pre-".
  EXPECT_EQ(names_in(backups()), (std::set<std::string>{
                                     "tallyhour.pre-optimize-2025-03-09_14-05-07.db",
                                     "tallyhour.pre-odd",
                                     "tallyhour.pre-restore-2025-03-02_00-00-00.db",
                                     "tallyhour.pre-optimize-2025-03-01_00-00-00.db",
                                     "tallyhour.pre-import-20250301-000000.db",
                                     "tallyhour.db.corrupt-2024-01-01_00-00-00",
                                     "notes.txt",
                                 }));
}

// What a kill left under a snapshot's name while SQLite filled it: a real
// process killed in the middle of its transaction, its hot journal beside
// the file. Rolled back it is an empty store, so it is neither counted among
// the kept copies nor kept, and the start removes it with its journal.
void leave_unfinished_store(const fs::path& path) {
  // A separate process is needed because SIGKILL lets no cleanup run. Closing a connection inside
  // the test process would roll the transaction back and take the journal away with it.
  const pid_t child = ::fork();
  // An ASSERT in a helper only returns from the helper, not from the test. Callers therefore wrap
  // the call in ASSERT_NO_FATAL_FAILURE, or they would go on without the file.
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* raw = nullptr;
    // CREATE TABLE commits on its own before BEGIN, so after a rollback the file holds one empty
    // table. The insert then writes about 5 MB (5000 rows of 1000 bytes) against a cache of ten
    // pages, which forces pages out to the file early. DELETE mode is what gives a "-journal" file
    // rather than a write-ahead log.
    sqlite3_open(path.c_str(), &raw);
    // A small cache: the pages go to the file, the old ones to the journal, before the commit.
    sqlite3_exec(raw,
                 "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 10; CREATE TABLE kept (x); BEGIN; "
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                 "INSERT INTO kept SELECT randomblob(1000) FROM n;",
                 nullptr, nullptr, nullptr);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  // Waiting here makes sure the child is gone, and its file locks with it, before the test looks
  // at the file.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child's SQLite calls are not checked where they run, so the evidence is gathered here: it
  // died from a signal, and its journal is still on disk.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(path.string() + "-journal"));
}

TEST_F(SnapshotFixture, AFileSQLiteNeverFinishedIsNoKeptCopyAndTheStartRemovesIt) {
  fs::create_directories(backups());
  const auto now = fs::file_time_type::clock::now();
  using std::chrono::hours;
  // Five finished copies aged 50 down to 46 hours: i = 0 gives the file of 01-01 at 50 hours, i =
  // 4 the file of 01-05 at 46 hours.
  for (int i = 0; i < 5; ++i) {
    touch(backups() / ("tallyhour.pre-optimize-2025-01-0" + std::to_string(i + 1) + "_00-00-00.db"),
          now - hours(50 - i));
  }
  const fs::path unfinished = backups() / "tallyhour.pre-import-20250309-140000.db";
  ASSERT_NO_FATAL_FAILURE(leave_unfinished_store(unfinished));
  EXPECT_TRUE(is_unfinished_snapshot(unfinished));
  // This file holds a single "x" and is no database either, yet it does not count as unfinished:
  // being unreadable is not enough.
  EXPECT_FALSE(is_unfinished_snapshot(backups() / "tallyhour.pre-optimize-2025-01-05_00-00-00.db"));

  // The unfinished file is newer than all five touched ones. Were it counted, it would take a
  // place and push out 01-02 as well. Since it is not, the new snapshot displaces only 01-01, and
  // the unfinished file disappears together with its journal.
  ASSERT_TRUE(snapshot_database(db, data_dir(), "optimize"));
  EXPECT_EQ(names_in(backups()), (std::set<std::string>{
                                     "tallyhour.pre-optimize-2025-03-09_14-05-07.db",
                                     "tallyhour.pre-optimize-2025-01-05_00-00-00.db",
                                     "tallyhour.pre-optimize-2025-01-04_00-00-00.db",
                                     "tallyhour.pre-optimize-2025-01-03_00-00-00.db",
                                     "tallyhour.pre-optimize-2025-01-02_00-00-00.db",
                                 }));

  // The snapshot above removed the first unfinished file, so another is made to test the removal
  // at the start by itself.
  ASSERT_NO_FATAL_FAILURE(leave_unfinished_store(unfinished));
  remove_unfinished_snapshots(backups());
  // The five kept copies must all survive. The count also covers the journal, which would show up
  // as a sixth name if it were left behind.
  EXPECT_EQ(names_in(backups()).size(), kKeptSnapshots);
  EXPECT_FALSE(fs::exists(unfinished));
}

// Dated a year ahead, all six files look newer than the snapshot. Pruning by time alone would
// treat the fresh copy as the oldest of seven and delete it at once.
TEST_F(SnapshotFixture, SnapshotJustWrittenSurvivesFilesDatedInTheFuture) {
  fs::create_directories(backups());
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365);
  for (int i = 0; i < 6; ++i) touch(backups() / ("tallyhour.pre-import-future-" + std::to_string(i) + ".db"), later);
  auto path = snapshot_database(db, data_dir(), "restore");
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_TRUE(fs::exists(*path));
  // The limit still holds: the new snapshot stays with four of the six future files.
  EXPECT_EQ(names_in(backups()).size(), kKeptSnapshots);
}

TEST(Snapshot, StandInIsRefusedAndNothingIsWritten) {
  TempDir dir;
  Connection memory = must(open_memory_database());
  // A memory database has no file of its own in the data folder, and it is turned down with a
  // fixed text rather than copied.
  auto path = snapshot_database(memory, dir.path(), "optimize");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(), kStandInRefusalText);
  // The folder is listed as a whole, so not even an empty backups folder may remain after the
  // refusal.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(SnapshotFixture, FailuresCarryTheirContextAndLeaveNoPartialFile) {
  // A file where the folder should be.
  {
    // A folder of its own keeps this half apart from the fixture's data folder, whose backups are
    // checked further down.
    TempDir other;
    testing::write_file(other / "backups", "not a folder");
    auto path = snapshot_database(db, other.path(), "optimize");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "creating backups directory");
  }
  // VACUUM INTO cannot run inside an open transaction.
  must_run(db, "BEGIN; INSERT INTO local_users (id, email) VALUES ('u3', 'c@example.org');");
  auto path = snapshot_database(db, data_dir(), "optimize");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(),
            "snapshotting database to " + (backups() / "tallyhour.pre-optimize-2025-03-09_14-05-07.db").string());
  // A partial file under this name would look like a finished copy to whoever lists the folder, so
  // the failed attempt has to leave none.
  EXPECT_TRUE(names_in(backups()).empty());
  // SQLite reports an error for ROLLBACK without an open transaction and must_run would throw, so
  // this line also shows that the failed snapshot left the caller's transaction open.
  must_run(db, "ROLLBACK;");
}

// Each single quote is doubled without regard to its neighbours, so two become four; text that is
// already escaped must not be passed in again. Double quotes mean nothing inside a single-quoted
// SQL literal and stay as they are.
TEST(SnapshotQuotes, SingleQuotesAreDoubled) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"", ""},       {"/data/plain", "/data/plain"},           {"/data/Ann's", "/data/Ann''s"},
      {"''", "''''"}, {"\"double\" stays", "\"double\" stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_sql_quotes(c.text), c.escaped);
  }
}

// Compaction over a store with tombstones of every kind.
class CompactFixture : public testing::StoreFixture {
 protected:
  void SetUp() override {
    // The base set-up must run too: it switches queuing on, and the test with the queued delete
    // needs a row in the queue.
    StoreFixture::SetUp();
    // The tombstones are two entries, one client, two projects and one tag, and there are three
    // usage rows; the expected report repeats these numbers. Plain inserts put nothing in the sync
    // queue, so no tombstone here is held back.
    must_run(db,
             "INSERT INTO clients (id, user_id, name, updated_at, deleted_at) VALUES "
             "('c1', 'u1', 'Live', 't', NULL), ('c2', 'u1', 'Gone', 't', 't');"
             "INSERT INTO projects (id, user_id, name, updated_at, deleted_at) VALUES "
             "('p1', 'u1', 'Live', 't', NULL), ('p2', 'u1', 'Gone', 't', 't'), ('p3', 'u1', 'Gone', 't', 't');"
             "INSERT INTO tags (id, user_id, name, updated_at, deleted_at) VALUES "
             "('t1', 'u1', 'Live', 't', NULL), ('t2', 'u1', 'Gone', 't', 't');"
             "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, deleted_at) VALUES "
             "('e1', 'u1', 'Live', 's', 't', NULL), ('e2', 'u1', 'Gone', 's', 't', 't'), "
             "('e3', 'u1', 'Gone', 's', 't', 't');"
             "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('e1', 't1'), ('e1', 't2'), ('e2', 't1');"
             "INSERT INTO entity_usage (user_id, entity_type, entity_id, score, updated_at) VALUES "
             "('u1', 'project', 'p1', 1.0, 't'), ('u1', 'tag', 't1', 2.0, 't'), ('u2', 'client', 'c1', 1.0, 't');");
  }
};

TEST_F(CompactFixture, PurgesTombstonesAndUsageAndReportsTheCounts) {
  auto report = compact_database(db);
  ASSERT_TRUE(report) << report.error().text();
  // The fields run entries, clients, projects, tags, usage, freed_bytes. All three usage rows go,
  // even those of live items and the one of u2. The freed bytes depend on the page layout, so the
  // value is compared with itself and only the counts are tested.
  EXPECT_EQ(*report, (OptimizeReport{2, 1, 2, 1, 3, report->freed_bytes}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_usage"), 0);
  // Only the live entry's link to the live tag is left.
  EXPECT_EQ(text("SELECT group_concat(time_entry_id || ':' || tag_id) FROM time_entry_tags"), "e1:t1");

  // A second run finds nothing left to purge, so every count is zero.
  auto again = compact_database(db);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (OptimizeReport{0, 0, 0, 0, 0, again->freed_bytes}));
}

TEST_F(CompactFixture, KeepsADeletedEntryWhoseDeleteIsStillQueued) {
  must_run(db,
           "INSERT INTO time_entries (id, user_id, task, start_time, updated_at) VALUES "
           "('e4', 'u1', 'Queued', '2025-03-09T08:00:00+00:00', '2025-03-09T08:00:00+00:00');");
  // Marks e4 deleted and queues the delete, which is what sets it apart from e2 and e3: their
  // tombstones were written directly and have no queue row.
  ASSERT_TRUE(soft_delete_entry_row(db, "u1", "e4"));
  // A queue row that is not JSON must not break the purge.
  must_run(db,
           "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES "
           "('u1', 'time_entry', 'update', 'not json', 't');");
  ASSERT_EQ(count_queue(db, "u1").value(), 2);

  auto report = compact_database(db);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->entries, 2) << "e2 and e3 purged, e4 kept";
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE id = 'e4' AND deleted_at IS NOT NULL"), 1);
  // Compaction reads the queue to decide what to keep but removes nothing from it.
  EXPECT_EQ(count_queue(db, "u1").value(), 2);

  // Once the server has the delete, the tombstone goes with the next purge.
  must_run(db, "DELETE FROM sync_queue WHERE json_valid(payload);");
  // Only the valid JSON row was taken out above. The "not json" row is still queued, so this purge
  // has to cope with it as well.
  report = compact_database(db);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->entries, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE id = 'e4'"), 0);
}

TEST(Compact, FreedBytesArePagesFreeBeforeThePurge) {
  TempDir dir;
  Connection db = must(open_database(dir / "tallyhour.db"));
  must_run(db,
           "CREATE TABLE filler (v TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
           "INSERT INTO filler (v) SELECT printf('%.500c', 'x') FROM n;"
           "DELETE FROM filler;");
  // Measured before the call, because VACUUM rebuilds the file without free pages. As an example,
  // 40 free pages of 4096 bytes would give 163840.
  const std::int64_t free_bytes = integer_of(db, "PRAGMA page_size") * integer_of(db, "PRAGMA freelist_count");
  // Without free pages the comparison below could pass as zero against zero.
  ASSERT_GT(free_bytes, 0);
  auto report = compact_database(db);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->freed_bytes, free_bytes);
  EXPECT_EQ(integer_of(db, "PRAGMA freelist_count"), 0);
}

TEST(Compact, AFailingPurgeNamesTheOptimisation) {
  TempDir dir;
  Connection db = must(open_database(dir / "tallyhour.db"));
  must_run(db, "BEGIN;");  // VACUUM refuses to run inside a transaction
  auto report = compact_database(db);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), "optimising the database");
  // Succeeds only while the transaction is still open, so it also shows that the failed compaction
  // did not end it.
  must_run(db, "ROLLBACK;");
}

TEST(Checkpoint, TruncatesTheLog) {
  TempDir dir;
  Connection db = must(open_database(dir / "tallyhour.db"));
  must_run(db, "INSERT INTO local_users (id, email) VALUES ('u1', 'ann@example.org');");
  // The insert must have left something in the log, otherwise the size of zero below would prove
  // nothing.
  ASSERT_GT(fs::file_size(dir / "tallyhour.db-wal"), 0u);
  checkpoint_wal(db);
  // The log is emptied but stays on disk while the connection is open; file_size would throw if it
  // were missing.
  EXPECT_EQ(fs::file_size(dir / "tallyhour.db-wal"), 0u);
  Connection memory = must(open_memory_database());
  checkpoint_wal(memory);  // nothing to do, nothing to report
}

TEST(OptimizeReportJson, KeysInFieldOrder) {
  // Every field has a different value, so two swapped fields would show up in the text.
  EXPECT_EQ(records::encode_result(OptimizeReport{1, 2, 3, 4, 5, 8192}),
            R"({"entries":1,"clients":2,"projects":3,"tags":4,"usage":5,"freed_bytes":8192})");
}

}  // namespace
}  // namespace th::store
