// The background checkpointer over real store files: a bounded log, nothing lost, the connection given back.
#include "store/wal_checkpointer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/snapshots.hpp"
#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;
using testing::integer_of;
using testing::must;
using testing::must_run;
using testing::TempDir;

// A WAL frame is a page and its 24-byte header; the log starts with 32 bytes.
constexpr std::uintmax_t kFrameBytes = 4096 + 24;
// A small threshold keeps the files small; each commit below writes a few pages.
constexpr int kThresholdPages = 16;

void make_blob_table(Connection& db) { must_run(db, "CREATE TABLE blobs (id INTEGER PRIMARY KEY, body BLOB);"); }

// One commit of about five pages.
void commit_blob(Connection& db) { must_run(db, "INSERT INTO blobs (body) VALUES (randomblob(16000));"); }

struct LogState {
  std::int64_t frames = 0;
  std::int64_t copied = 0;
};

// The log's frames and how many of them are in the main file. The passive
// checkpoint that reports them copies what is left itself, but it cannot make
// a log that has grown long start again from its head: only a writer after a
// complete checkpoint does that.
LogState log_state(Connection& db) {
  LogState state;
  Statement statement = Statement::prepare(db, "PRAGMA wal_checkpoint(PASSIVE)").value();
  EXPECT_TRUE(statement.step().value());
  state.frames = statement.integer(1).value();
  state.copied = statement.integer(2).value();
  return state;
}

TEST(WalCheckpointer, KeepsTheLogShortWhileCommitsGoOn) {
  TempDir dir;
  const fs::path path = dir / "tallyhour.db";
  Connection db = must(open_database(path));
  make_blob_table(db);
  checkpoint_wal(db);  // the new schema's pages out of the log
  WalCheckpointer checkpointer = WalCheckpointer::start(db, kThresholdPages);
  ASSERT_TRUE(checkpointer.running());
  EXPECT_EQ(integer_of(db, "PRAGMA wal_autocheckpoint"), 0) << "the commits no longer checkpoint themselves";

  constexpr int kCommits = 80;  // some 400 pages in all
  for (int i = 0; i < kCommits; ++i) {
    commit_blob(db);
    checkpointer.wait_until_caught_up();
  }
  EXPECT_GT(checkpointer.wait_until_caught_up(), 0u);
  // Each complete background checkpoint lets the next commit write the log
  // from its head again, so the file stops growing near the threshold.
  EXPECT_LE(fs::file_size(path.string() + "-wal"), 32 + 3 * kThresholdPages * kFrameBytes);
  const LogState log = log_state(db);
  EXPECT_LE(log.frames, 2 * kThresholdPages);
  EXPECT_EQ(log.copied, log.frames);

  checkpointer.stop();
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM blobs"), kCommits);
  db = Connection();
  Connection reopened = must(open_database(path));
  EXPECT_EQ(integer_of(reopened, "SELECT COUNT(*) FROM blobs"), kCommits);
  EXPECT_TRUE(quick_check_ok(reopened).value());
}

TEST(WalCheckpointer, CommitsInABurstAreAllKept) {
  TempDir dir;
  const fs::path path = dir / "tallyhour.db";
  Connection db = must(open_database(path));
  make_blob_table(db);
  {
    WalCheckpointer checkpointer = WalCheckpointer::start(db, kThresholdPages);
    for (int i = 0; i < 300; ++i) commit_blob(db);  // checkpoints run beside the commits
    EXPECT_GT(checkpointer.wait_until_caught_up(), 0u);
  }
  EXPECT_EQ(integer_of(db, "PRAGMA wal_autocheckpoint"), 1000);
  db = Connection();
  Connection reopened = must(open_database(path));
  EXPECT_EQ(integer_of(reopened, "SELECT COUNT(*) FROM blobs"), 300);
  EXPECT_TRUE(quick_check_ok(reopened).value());
}

TEST(WalCheckpointer, WritesWithoutAPauseStillKeepTheLogBounded) {
  // Commits that follow each other at once meet every background checkpoint
  // while it runs, so the log never starts again from its head by their
  // doing; past a few thresholds a commit checkpoints itself.
  TempDir dir;
  const fs::path path = dir / "tallyhour.db";
  Connection db = must(open_database(path));
  make_blob_table(db);
  checkpoint_wal(db);
  WalCheckpointer checkpointer = WalCheckpointer::start(db, kThresholdPages);
  constexpr int kCommits = 1000;  // some 5,000 pages
  for (int i = 0; i < kCommits; ++i) commit_blob(db);
  checkpointer.wait_until_caught_up();
  EXPECT_LE(fs::file_size(path.string() + "-wal"), 32 + 8 * kThresholdPages * kFrameBytes);
  checkpointer.stop();
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM blobs"), kCommits);
}

TEST(WalCheckpointer, StopGivesTheConnectionBackAsItWas) {
  struct Case {
    const char* name;
    const char* setting;
    std::int64_t automatic;
  } cases[] = {
      {"the store's own threshold", "", 1000},
      {"a threshold of its own", "PRAGMA wal_autocheckpoint = 250;", 250},
      {"no automatic checkpoint", "PRAGMA wal_autocheckpoint = 0;", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "tallyhour.db";
    Connection db = must(open_database(path));
    make_blob_table(db);
    must_run(db, c.setting);
    WalCheckpointer checkpointer = WalCheckpointer::start(db, kThresholdPages);
    ASSERT_TRUE(checkpointer.running());
    for (int i = 0; i < 10; ++i) commit_blob(db);
    ASSERT_GT(checkpointer.wait_until_caught_up(), 0u) << "its own connection is open";
    checkpointer.stop();
    EXPECT_FALSE(checkpointer.running());
    checkpointer.stop();  // a second stop changes nothing
    EXPECT_EQ(integer_of(db, "PRAGMA wal_autocheckpoint"), c.automatic);

    // The last connection to close folds the log in and deletes it; a second
    // connection still open would keep it.
    db = Connection();
    EXPECT_FALSE(fs::exists(path.string() + "-wal")) << "nothing else holds the file";
    Connection reopened = must(open_database(path));
    EXPECT_EQ(integer_of(reopened, "SELECT COUNT(*) FROM blobs"), 10);
  }
}

TEST(WalCheckpointer, AReaderHoldingTheLogOnlyDelaysIt) {
  TempDir dir;
  const fs::path path = dir / "tallyhour.db";
  Connection db = must(open_database(path));
  make_blob_table(db);
  commit_blob(db);
  Connection reader = must(open_database(path));
  must_run(reader, "BEGIN;");
  ASSERT_EQ(integer_of(reader, "SELECT COUNT(*) FROM blobs"), 1);

  WalCheckpointer checkpointer = WalCheckpointer::start(db, kThresholdPages);
  // The reader's snapshot keeps the checkpoints from copying the newer pages
  // and the log from starting again: every one of them ends short.
  for (int i = 0; i < 20; ++i) {
    commit_blob(db);
    checkpointer.wait_until_caught_up();
  }
  EXPECT_GT(log_state(db).frames, 2 * kThresholdPages);
  EXPECT_EQ(integer_of(reader, "SELECT COUNT(*) FROM blobs"), 1) << "the reader's snapshot stays whole";
  must_run(reader, "COMMIT;");

  // Once the reader is gone the next checkpoints catch up.
  for (int i = 0; i < 10; ++i) {
    commit_blob(db);
    checkpointer.wait_until_caught_up();
  }
  const LogState log = log_state(db);
  EXPECT_LE(log.frames, 2 * kThresholdPages);
  EXPECT_EQ(log.copied, log.frames);
  EXPECT_EQ(integer_of(reader, "SELECT COUNT(*) FROM blobs"), 31);
}

TEST(WalCheckpointer, TheConnectionsOwnCheckpointStillTruncates) {
  // Two checkpoints at once make the second fail busy at once; the owner's
  // truncating one waits for the background one instead.
  TempDir dir;
  const fs::path path = dir / "tallyhour.db";
  Connection db = must(open_database(path));
  make_blob_table(db);
  WalCheckpointer checkpointer = WalCheckpointer::start(db, 2);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 3; ++i) commit_blob(db);  // each asks for a background checkpoint
    checkpoint_wal(db);
    ASSERT_EQ(fs::file_size(path.string() + "-wal"), 0u);
  }
  checkpointer.stop();
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM blobs"), 90);
}

TEST(WalCheckpointer, AMemoryDatabaseKeepsItsOwnWay) {
  Connection db = must(open_memory_database());
  WalCheckpointer checkpointer = WalCheckpointer::start(db);
  EXPECT_FALSE(checkpointer.running());
  EXPECT_EQ(checkpointer.wait_until_caught_up(), 0u);
  make_blob_table(db);
  commit_blob(db);
  EXPECT_EQ(integer_of(db, "SELECT COUNT(*) FROM blobs"), 1);
}

}  // namespace
}  // namespace th::store
