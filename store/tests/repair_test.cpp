// The repair ladder over damaged files made here byte by byte, with stub SQLite shells for the recovery step.
#include <gtest/gtest.h>

#include <chrono>

#include "records/encoding.hpp"
#include "store/repair.hpp"
#include "store/snapshots.hpp"
#include "store/tests/maintenance_fixtures.hpp"
#include "store/tests/wal_fixture.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;
using testing::instant_of;
using testing::integer_of;
using testing::must;
using testing::must_run;
using testing::names_in;
using testing::read_file;
using testing::rows_in;
using testing::sh_quoted;
using testing::StoreFile;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// Made from the fixture's clock, 14:05:07 on 9 March 2025, with '_' between date and time and
// hyphens in place of the colons. Changing that clock means changing this name.
constexpr const char* kKeptName = "tallyhour.db.corrupt-2025-03-09_14-05-07";

// A data folder whose name has spaces and a quote, holding a store file with
// data; `tools` is a folder outside it for the stubs' logs and dumps.
class RepairFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_dir());
    file = testing::make_store_file(db_path());
    options.clock = &clock;
    // Collects the methods in the order the ladder tries them, failed ones included, so a test can
    // check both where it stopped and what came before. The callback captures the fixture, which
    // owns the options and therefore lives as long.
    options.on_method = [this](std::string_view method) { trace.emplace_back(method); };
  }

  fs::path data_dir() const { return root / "Ann's data \"folder\""; }
  fs::path db_path() const { return data_dir() / "tallyhour.db"; }
  fs::path backups() const { return data_dir() / "backups"; }
  fs::path kept() const { return backups() / kKeptName; }
  fs::path log() const { return tools / "calls.log"; }

  // A dump of the sound file by the real shell, for the recovering stubs.
  fs::path good_dump() {
    // Has to be called before the file is damaged, since it copies the store file as it is at that
    // moment. The shell works on the copy and never opens the store file itself.
    const fs::path copy = tools / "good.db";
    fs::copy_file(db_path(), copy);
    const fs::path dump = tools / "good.sql";
    const std::string command = std::string(testing::kSystemSqliteShell) + " " + sh_quoted(copy.string()) +
                                " .dump > " + sh_quoted(dump.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dump;
  }

  // A stub at the place the repair looks: it logs its arguments, answers
  // both salvage commands (".recover", ".dump") with `recover_body` and
  // hands ".read" to the real shell.
  void place_stub(const std::string& recover_body, const fs::path& where) {
    // Each call leaves one line per argument and a closing "--" line in the log, so an argument
    // that had been split at a space would show as two lines. `recover_body` is expected to exit
    // by itself, otherwise control falls through to the real shell. The exec hands over the
    // process, so the caller gets the real shell's exit status.
    write_script(where, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " + sh_quoted(log().string()) +
                            "; done\n"
                            "printf -- '--\\n' >> " +
                            sh_quoted(log().string()) +
                            "\n"
                            "if [ \"$2\" = .recover ] || [ \"$2\" = .dump ]; then\n" +
                            recover_body +
                            "\nfi\n"
                            "exec " +
                            testing::kSystemSqliteShell + " \"$1\" \"$2\"\n");
  }
  void place_stub(const std::string& recover_body) { place_stub(recover_body, data_dir() / "sqlite3"); }

  static bool have_system_shell() { return fs::exists(testing::kSystemSqliteShell); }

  TempDir root;
  TempDir tools;
  StoreFile file;
  // Standing still at a known second, this clock makes the name of the kept copy predictable; see
  // kKeptName.
  records::FixedClock clock{instant_of("2025-03-09T14:05:07+00:00")};
  RepairOptions options;
  std::vector<std::string> trace;
};

// A sound database with one user `user_id`, as a snapshot would hold it.
void make_snapshot(const fs::path& path, const std::string& user_id, fs::file_time_type modified) {
  fs::create_directories(path.parent_path());
  {
    Connection db = must(open_database(path));
    // Leaving WAL mode brings the log into the main file and removes it, so the snapshot is a
    // single complete file.
    must_run(db, "INSERT INTO local_users (id, email) VALUES ('" + user_id +
                     "', 'x@example.org');"
                     "PRAGMA journal_mode = DELETE;");
  }
  // Set only after the block above has closed the connection, because writing to the file would
  // move the time again, and the repair picks snapshots by this time.
  fs::last_write_time(path, modified);
}

// An aggregate query yields one row even for an empty table, and group_concat joins several ids
// with commas, so an unexpected second user would make the comparison fail. A failed query or an
// empty table gives an empty string.
std::string only_user(const fs::path& path) {
  Connection db = must(open_database(path));
  auto id = query_first(db, "SELECT group_concat(id) FROM local_users", read_text0);
  return id && *id ? **id : "";
}

// A sound file ends the repair before the first method: the trace stays empty and no backups
// folder appears. The temporary that an interrupted repair could have left is still removed.
TEST_F(RepairFixture, SoundFileIsLeftAloneAndALeftOverTemporaryGoes) {
  write_file(repair_temporary_path(db_path()), "left over");
  const std::string before = read_file(db_path());
  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, (RepairReport{false, "noop", std::nullopt, "integrity ok"}));
  EXPECT_EQ(records::encode_result(*report),
            R"({"repaired":false,"method":"noop","from_backup":null,"detail":"integrity ok"})");
  EXPECT_EQ(names_in(data_dir()), std::set<std::string>{"tallyhour.db"});
  // Comparing inside EXPECT_TRUE keeps gtest from printing two binary files when they differ.
  EXPECT_TRUE(read_file(db_path()) == before) << "the sound file changed";
  EXPECT_TRUE(trace.empty());
}

// SQLite by default creates a database that it is asked to open, so a missing path has to be
// noticed before any open. It is reported as an error, unlike a repair that was tried and failed.
TEST_F(RepairFixture, MissingFileIsAnErrorAndNothingIsCreated) {
  const fs::path missing = data_dir() / "other.db";
  auto report = repair_database_file(missing, data_dir(), options);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), "database file not found: " + missing.string());
  EXPECT_EQ(names_in(data_dir()), std::set<std::string>{"tallyhour.db"});
}

TEST_F(RepairFixture, WrongFreePageCountIsMendedByVacuum) {
  testing::damage_free_page_count(file);
  const std::string damaged = read_file(db_path());
  // The damage must be visible to the quick check, or the repair would stop at "noop" and this
  // test would show nothing about vacuum.
  ASSERT_FALSE(file_passes_quick_check(db_path()));

  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  // The fields are: repaired, method, the snapshot used if there was one, and a detail text. After
  // a successful repair the detail names the kept copy of the damaged file.
  EXPECT_EQ(*report, (RepairReport{true, "vacuum", std::nullopt, "damaged copy: " + kept().string()}));
  EXPECT_EQ(trace, std::vector<std::string>{"vacuum"});
  EXPECT_TRUE(read_file(kept()) == damaged) << "the kept copy differs";
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"tallyhour.db", "backups"}));
  EXPECT_TRUE(file_passes_quick_check(db_path()));
  EXPECT_EQ(rows_in(db_path(), "time_entries"), 2);
  EXPECT_EQ(rows_in(db_path(), "filler"), 200);
}

TEST_F(RepairFixture, RecoveryRunsTheShellWithEveryPathIntact) {
  if (!have_system_shell()) GTEST_SKIP() << "needs the sqlite3 shell";
  // Taken while the file is still sound; the stub later plays this dump back as if the shell had
  // recovered the data from the damaged file.
  const fs::path dump = good_dump();
  testing::damage_btree_page(file);
  place_stub("cat " + sh_quoted(dump.string()) + "; exit 0");

  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, (RepairReport{true, "recover", std::nullopt, "damaged copy: " + kept().string()}));
  EXPECT_EQ(trace, (std::vector<std::string>{"vacuum", "reindex", "recover"}));
  // Each path arrived as one argument, the script's inside the dot-command's quotes.
  const fs::path script = data_dir() / "tallyhour.recover.sql";
  // The shell reads a copy beside the file, never the damaged file itself.
  const std::string lines = read_file(log());
  const std::string first = lines.substr(0, lines.find('\n'));
  EXPECT_EQ(fs::path(first).parent_path(), db_path().parent_path());
  EXPECT_NE(fs::path(first), db_path());
  // The log must hold these two calls and no others: one that reads the copy and one that loads
  // the script into the temporary. A ".dump" after a successful ".recover" would add an entry and
  // fail the comparison.
  EXPECT_EQ(lines.substr(first.size()), "\n.recover\n--\n" + repair_temporary_path(db_path()).string() + "\n.read " +
                                            quote_dot_command_argument(script.string()) + "\n--\n");
  EXPECT_FALSE(fs::exists(script));
  EXPECT_FALSE(fs::exists(repair_temporary_path(db_path())));
  EXPECT_EQ(rows_in(db_path(), "time_entries"), 2);
  EXPECT_EQ(rows_in(db_path(), "filler"), 200);
}

TEST_F(RepairFixture, ShellIsFoundInTheUtilsFolderToo) {
  if (!have_system_shell()) GTEST_SKIP() << "needs the sqlite3 shell";
  const fs::path dump = good_dump();
  testing::damage_btree_page(file);
  place_stub("cat " + sh_quoted(dump.string()) + "; exit 0", data_dir() / "utils" / "sqlite3");
  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->method, "recover");
}

// Debian's shell cannot run ".recover" (its library lacks the page table);
// its ".dump" still salvages every row outside the bad page.
TEST_F(RepairFixture, RealShellSalvagesTheReadableRowsAroundABadPage) {
  if (!have_system_shell()) GTEST_SKIP() << "needs the sqlite3 shell";
  // The schema version sits in the header; read as bytes, before any open could set it.
  auto version_of = [](const fs::path& path) { return read_file(path).substr(60, 4); };
  // A dump does not carry this version over, so the repair has to put it into the rebuilt file
  // itself. The four bytes are compared before and after.
  const std::string version = version_of(db_path());
  testing::damage_middle_leaf_page(file);
  // Names the shell directly instead of placing one beside the database, which is why the folder
  // listing below contains no sqlite3.
  options.sqlite_shell = testing::kSystemSqliteShell;

  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, (RepairReport{true, "recover", std::nullopt, "damaged copy: " + kept().string()}));
  EXPECT_EQ(trace, (std::vector<std::string>{"vacuum", "reindex", "recover"}));
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"tallyhour.db", "backups"}));
  EXPECT_EQ(version_of(db_path()), version);
  EXPECT_TRUE(file_passes_quick_check(db_path()));
  EXPECT_EQ(only_user(db_path()), "u1");
  EXPECT_EQ(rows_in(db_path(), "time_entries"), 2);
  const std::int64_t filler = rows_in(db_path(), "filler");
  // The table started with 200 rows. Fewer must be left, or the damaged page held none of them,
  // and more than half must survive, since a single page was hit.
  EXPECT_GT(filler, 100);
  EXPECT_LT(filler, 200);
  Connection repaired = must(open_database(db_path()));
  // A salvage that stopped at the bad page would keep row 1 and lose row 200; having both means
  // that the rows behind the page were read too.
  EXPECT_EQ(integer_of(repaired, "SELECT COUNT(*) FROM filler WHERE id IN (1, 200)"), 2) << "both ends read";
}

// Running out of methods is a normal report with repaired = false, not an error. The damaged copy
// is made only when a replacement is installed, so no backups folder appears, and the scripts and
// temporaries of the failed attempts are gone.
TEST_F(RepairFixture, EveryMethodFailingEndsInFailedWithTheFileUntouched) {
  testing::damage_btree_page(file);
  place_stub("exit 1");
  const std::string damaged = read_file(db_path());
  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, (RepairReport{false, "failed", std::nullopt, "could not repair automatically"}));
  EXPECT_EQ(trace, (std::vector<std::string>{"vacuum", "reindex", "recover", "snapshot"}));
  EXPECT_TRUE(read_file(db_path()) == damaged) << "the damaged file changed";
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"tallyhour.db", "sqlite3"}));
}

TEST_F(RepairFixture, EmptyRecoveryOfAFileThatHeldDataIsNotInstalled) {
  if (!have_system_shell()) GTEST_SKIP() << "needs the sqlite3 shell";
  testing::damage_with_random_bytes(file);
  // This script is valid and loads without error, but yields a database without tables. Such a
  // file is sound to SQLite, so an integrity check alone would accept it; the repair must also
  // notice that the data is missing and go on to the snapshot.
  place_stub("printf 'BEGIN;\\nCOMMIT;\\n'; exit 0");
  const auto now = fs::file_time_type::clock::now();
  make_snapshot(backups() / "tallyhour.pre-optimize-2025-03-01_00-00-00.db", "from-snapshot", now);

  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->method, "snapshot");
  EXPECT_EQ(only_user(db_path()), "from-snapshot");
}

TEST_F(RepairFixture, HangingShellIsStoppedAndTheLadderMovesOn) {
  if (!have_system_shell()) GTEST_SKIP() << "needs the sqlite3 shell";
  const fs::path dump = good_dump();
  testing::damage_btree_page(file);
  // Only a shell left running past its limit would get to answer.
  place_stub("sleep 30; cat " + sh_quoted(dump.string()) + "; exit 0");
  // The limit is a hundredth of the stub's 30 seconds. Had the stub been allowed to finish, its
  // good dump would have made the method "recover"; there is no snapshot either, so the ladder
  // ends in "failed".
  options.shell_time_limit = std::chrono::milliseconds(300);
  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->method, "failed");
}

TEST_F(RepairFixture, NewestUsableSnapshotByTimeIsChosenWhateverItsKind) {
  testing::damage_with_random_bytes(file);
  const auto now = fs::file_time_type::clock::now();
  using std::chrono::hours;
  // By name this file sorts after the one from May, because "pre-restore" follows "pre-optimize".
  // Choosing the last name would therefore return the older data; only the modification times, 120
  // and 30 days ago, give the right order.
  const fs::path january = backups() / "tallyhour.pre-restore-2025-01-10_00-00-00.db";
  const fs::path may = backups() / "tallyhour.pre-optimize-2025-05-10_00-00-00.db";
  make_snapshot(january, "january", now - hours(24 * 120));
  make_snapshot(may, "may", now - hours(24 * 30));
  // Newer, but not usable: a database with no data, an empty file, a damaged one.
  { Connection empty = must(open_database(backups() / "tallyhour.pre-import-20250601-000000.db")); }
  // Done after the connection has closed, for the same reason as in make_snapshot. Three hours ago
  // is still newer than the May snapshot, so this file has to be rejected for its content.
  fs::last_write_time(backups() / "tallyhour.pre-import-20250601-000000.db", now - hours(3));
  write_file(backups() / "tallyhour.pre-zero-2025-06-02_00-00-00.db", "");
  write_file(backups() / "tallyhour.pre-restore-2025-06-03_00-00-00.db", testing::random_bytes(4096, 7));

  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, (RepairReport{true, "snapshot", may.string(), "damaged copy: " + kept().string()}));
  // "recover" is listed although no shell was placed in the data folder: a method is announced
  // when its turn comes, even if it cannot do anything.
  EXPECT_EQ(trace, (std::vector<std::string>{"vacuum", "reindex", "recover", "snapshot"}));
  EXPECT_EQ(only_user(db_path()), "may");
  EXPECT_TRUE(fs::exists(may)) << "the snapshot itself stays";
  EXPECT_TRUE(fs::exists(kept()));
}

TEST_F(RepairFixture, SnapshotTakenByTheStoreServesTheRepair) {
  // A live file in WAL mode, as the program runs it.
  const fs::path live_dir = root / "live";
  fs::create_directories(live_dir);
  Connection live = must(open_database(live_dir / "tallyhour.db"));
  live.set_clock(clock);
  must_run(live, "INSERT INTO local_users (id, email) VALUES ('snapshotted', 'x@example.org');");
  // The connection stays open in WAL mode, where the new user may still be only in the log, so a
  // plain copy of the main file could miss it. The snapshot goes to the damaged file's data
  // folder, where the repair looks for it.
  auto snapshot = snapshot_database(live, data_dir(), kOptimizeSnapshotKind);
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  testing::damage_with_random_bytes(file);

  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->method, "snapshot");
  EXPECT_EQ(report->from_backup, snapshot->string());
  EXPECT_EQ(only_user(db_path()), "snapshotted");
}

// SQLite pairs a log with a database by file name, so the old -wal and -shm must not stay beside
// the new file. They move along with the damaged copy and take its new name plus their suffix,
// which keeps the three together.
TEST_F(RepairFixture, InstallKeepsTheLogAndSharedMemoryBesideTheDamagedCopy) {
  write_file(db_path().string() + "-wal", "log frames");
  write_file(db_path().string() + "-shm", "index");
  const std::string damaged = read_file(db_path());
  const fs::path temporary = repair_temporary_path(db_path());
  // Stands in for the output of a repair method, so that the install step can be tested by itself.
  make_snapshot(temporary, "repaired", fs::file_time_type::clock::now());

  auto report = install_repaired_database(db_path(), data_dir(), temporary, "vacuum", std::nullopt, clock);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"tallyhour.db", "backups"}));
  EXPECT_EQ(names_in(backups()),
            (std::set<std::string>{kKeptName, std::string(kKeptName) + "-wal", std::string(kKeptName) + "-shm"}));
  EXPECT_TRUE(read_file(kept()) == damaged) << "the kept copy differs";
  EXPECT_EQ(read_file(kept().string() + "-wal"), "log frames");
  EXPECT_EQ(read_file(kept().string() + "-shm"), "index");
  EXPECT_EQ(only_user(db_path()), "repaired");
}

TEST_F(RepairFixture, DamagedWalFileIsKeptAsFound) {
  testing::leave_changes_in_log(db_path(),
                                "CREATE TABLE later (v TEXT); INSERT INTO later VALUES ('kept only in the log');");
  testing::damage_btree_page(file);
  // Read after the damage and before the repair, so these are the exact bytes that must be found
  // again, either in the backups folder or in place.
  const std::string damaged = read_file(db_path());
  const std::string log_frames = read_file(db_path().string() + "-wal");
  const std::string index = read_file(db_path().string() + "-shm");
  ASSERT_FALSE(log_frames.empty());

  auto report = repair_database_file(db_path(), data_dir(), options);
  ASSERT_TRUE(report) << report.error().text();
  // Whether some method can mend this file is left open. The test fixes the rule that holds in
  // both cases: database, log and index are kept together, byte for byte, in the backups folder
  // after a repair and in their own place without one.
  if (report->repaired) {
    EXPECT_TRUE(read_file(kept()) == damaged) << "the kept copy differs";
    EXPECT_TRUE(read_file(kept().string() + "-wal") == log_frames) << "the kept log differs";
    EXPECT_TRUE(read_file(kept().string() + "-shm") == index) << "the kept index differs";
  } else {
    EXPECT_TRUE(read_file(db_path()) == damaged) << "the damaged file changed";
    EXPECT_TRUE(read_file(db_path().string() + "-wal") == log_frames) << "the log changed";
    EXPECT_TRUE(read_file(db_path().string() + "-shm") == index) << "the index changed";
  }
}

// Keeping the damaged file comes before replacing it. A plain file occupies the name of the
// backups folder, so the first step fails, the database stays as it was and the repaired temporary
// is not thrown away.
TEST_F(RepairFixture, InstallThatCannotKeepTheDamagedFileChangesNothing) {
  write_file(backups(), "a file where the folder should be");
  const std::string damaged = read_file(db_path());
  const fs::path temporary = repair_temporary_path(db_path());
  make_snapshot(temporary, "repaired", fs::file_time_type::clock::now());

  auto report = install_repaired_database(db_path(), data_dir(), temporary, "vacuum", std::nullopt, clock);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), "preserving the damaged database");
  EXPECT_TRUE(read_file(db_path()) == damaged) << "the damaged file changed";
  EXPECT_TRUE(fs::exists(temporary));
}

// The database's own folder comes before its utils folder, and in the former the .exe name comes
// first: utils/sqlite3.exe loses to sqlite3 beside the database. The database itself need not
// exist, since only its path is used.
TEST(RepairShell, FirstCandidateThatExistsIsUsed) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::optional<std::string> found;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"utils only", {"utils/sqlite3"}, "utils/sqlite3"},
      {"folder before utils", {"utils/sqlite3.exe", "sqlite3"}, "sqlite3"},
      {"exe first", {"sqlite3", "sqlite3.exe"}, "sqlite3.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case; scripts left from an earlier one would be found as well.
    TempDir dir;
    for (const std::string& name : c.present) write_script(dir / name, "exit 0\n");
    const std::optional<fs::path> found = find_sqlite_shell(dir / "tallyhour.db");
    if (c.found) {
      EXPECT_EQ(found, std::optional<fs::path>(dir / *c.found));
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

// Spaces and apostrophes need nothing more than the surrounding double quotes. Quotes and
// backslashes get a backslash, newline and tab their short escapes, and another control byte three
// octal digits, so 01 becomes \001. The fixed width keeps a digit that follows in the path from
// being read as part of the escape.
TEST(RepairShell, DotCommandArgumentsAreQuoted) {
  struct Case {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"/data/tallyhour.recover.sql", R"("/data/tallyhour.recover.sql")"},
      {"/my data/Ann's/x.sql", R"("/my data/Ann's/x.sql")"},
      {"/a \"b\"/x.sql", R"("/a \"b\"/x.sql")"},
      {"C:\\data\\x.sql", R"("C:\\data\\x.sql")"},
      {"/line\nbreak\t/x", R"("/line\nbreak\t/x")"},
      {"/bell\x01", R"("/bell\001")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quote_dot_command_argument(c.text), c.quoted);
  }
}

// Both files lie in the database's own folder and so on the same file system, where a finished
// file can take the database's place by a rename.
TEST(RepairPaths, TemporariesReplaceTheExtension) {
  EXPECT_EQ(repair_temporary_path("/d/tallyhour.db"), fs::path("/d/tallyhour.repaired.tmp"));
  EXPECT_EQ(recovery_script_path("/d/tallyhour.db"), fs::path("/d/tallyhour.recover.sql"));
}

}  // namespace
}  // namespace th::store
