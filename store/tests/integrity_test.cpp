// The start-up check: damaged and foreign files made here byte by byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/tests/test_support.hpp"
#include "store/tests/wal_fixture.hpp"

namespace th::store {
namespace {

using testing::integer_of;
using testing::must;
using testing::must_run;
using testing::TempDir;

// Takes the whole file in binary mode, so two results can be compared byte for byte. A file that
// cannot be opened reads as an empty string, which is why tests that care whether a file is there
// ask the file system as well.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole content, or creates the file, and truncates first so that nothing of a longer
// old file stays behind the new bytes.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes in place. Opening for both reading and writing keeps the rest of the file,
// where opening for writing alone would empty it; this mode does not create a missing file, so the
// target must exist.
void write_at(const std::filesystem::path& path, std::size_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives the low bytes of the value with the highest first, the order in which SQLite's file format
// keeps its integers: 3000 is 0x0BB8, so a width of 2 gives the bytes 0B B8, and 7 with a width of
// 4 gives 00 00 00 07.
std::string big_endian(std::uint32_t value, int width) {
  std::string out;
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// A sound store file with a table large enough to span an interior b-tree
// page and several leaves; its layout is read back for the damage.
struct SoundFile {
  std::filesystem::path path;
  // Page numbers count from 1, so page p starts at byte (p - 1) * page_size; the damage cases all
  // reckon their offsets this way.
  std::size_t page_size = 0;
  std::uint32_t interior_page = 0;  // root of the filler table
  std::uint32_t leaf_page = 0;      // its right-most child
};

// Builds the store through SQLite, closes it, then reads the raw bytes to learn where the filler
// table's pages lie. The 200 rows of 200 characters make over 40,000 bytes of text, meant to need
// more than one page.
SoundFile make_sound_file(const TempDir& dir) {
  SoundFile file{dir / "tallyhour.db"};
  {
    // The inner block ends this connection's life before the bytes are read; while it is open,
    // pages may still be only in the log.
    Connection db = must(open_database(file.path));
    must_run(db,
             "CREATE TABLE filler (id INTEGER PRIMARY KEY, v TEXT);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
             "INSERT INTO filler (v) SELECT printf('%.200c', 'x') FROM n;");
    file.page_size = static_cast<std::size_t>(integer_of(db, "PRAGMA page_size"));
    file.interior_page =
        static_cast<std::uint32_t>(integer_of(db, "SELECT rootpage FROM sqlite_master WHERE name = 'filler'"));
  }  // the last close checkpoints the log into the file
  // A log still present would mean that the main file is not complete, and damage written to it
  // could be hidden by pages in the log.
  EXPECT_FALSE(std::filesystem::exists(file.path.string() + "-wal"));
  const std::string bytes = read_file(file.path);
  const std::size_t interior = (file.interior_page - 1) * file.page_size;
  // In SQLite's format the first byte of a page header tells its kind, and 0x05 is an interior
  // table page. Were the root a leaf, the four bytes read next would not be a child's page number.
  EXPECT_EQ(static_cast<unsigned char>(bytes.at(interior)), 0x05) << "filler root should be an interior page";
  // Bytes 8 to 11 of an interior page header hold the right-most child, highest byte first. Each
  // round shifts the earlier bytes up and adds the next: 00 00 00 0C becomes page 12.
  for (int k = 0; k < 4; ++k)
    file.leaf_page = (file.leaf_page << 8) | static_cast<unsigned char>(bytes[interior + 8 + k]);
  return file;
}

TEST(StoreIntegrity, SoundFileOpensMigrated) {
  TempDir dir;
  const SoundFile file = make_sound_file(dir);
  // On success the check hands back an open connection, so the queries below run on the very
  // connection that the program would go on to use.
  auto db = check_integrity(file.path);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(integer_of(*db, "PRAGMA user_version"), 27);
  EXPECT_EQ(integer_of(*db, "SELECT COUNT(*) FROM filler"), 200);
  EXPECT_TRUE(file_passes_quick_check(file.path));
}

// A path with no file is a first start and not damage: the call succeeds and the new store is at
// the same schema version as a migrated one.
TEST(StoreIntegrity, MissingFileIsCreatedAndMigrated) {
  TempDir dir;
  auto db = check_integrity(dir / "tallyhour.db");
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(integer_of(*db, "PRAGMA user_version"), 27);
}

// Each case breaks one place of a sound file and names the detail expected. Damage that SQLite can
// read past is found by the integrity check itself; where SQLite refuses the file outright, its
// own message becomes the detail.
TEST(StoreIntegrity, DamagedFilesAreReportedAsCorruptAndLeftAlone) {
  struct Case {
    const char* name;
    void (*damage)(const SoundFile&);
    const char* detail;
  } cases[] = {
      {"wrong free-page count", [](const SoundFile& f) { write_at(f.path, 36, big_endian(7, 4)); },
       "integrity check failed"},
      {"leaf page with a bad free-block pointer",
       [](const SoundFile& f) { write_at(f.path, (f.leaf_page - 1) * f.page_size + 1, big_endian(3000, 2)); },
       "integrity check failed"},
      {"interior page header overwritten",
       [](const SoundFile& f) { write_at(f.path, (f.interior_page - 1) * f.page_size, std::string(16, '\xff')); },
       "integrity check failed"},
      {"schema page header overwritten", [](const SoundFile& f) { write_at(f.path, 100, std::string(8, '\xff')); },
       "database disk image is malformed"},
      {"random bytes",
       [](const SoundFile& f) {
         // The fixed seed gives the same bytes on every run, so a failure can be repeated.
         std::mt19937 random(20250309);
         std::string bytes(8192, '\0');
         for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
         write_file(f.path, bytes);
       },
       "file is not a database"},
      {"a text file", [](const SoundFile& f) { write_file(f.path, "Ann,Build,2025-03-09\nBob,Plan,2025-03-10\n"); },
       "file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Every case starts from a fresh file, so one case's damage cannot add to the next one's.
    const SoundFile file = make_sound_file(dir);
    c.damage(file);
    // Taken after the damage and before the check, so the later comparison shows what the check
    // itself changed.
    const std::string before = read_file(file.path);
    auto db = check_integrity(file.path);
    ASSERT_FALSE(db);
    ASSERT_TRUE(db.error().is_db_corrupt()) << db.error().text();
    // The error carries the path and the detail as separate fields besides its text, so both forms
    // are held here.
    EXPECT_EQ(db.error().db_corrupt()->path, file.path.string());
    EXPECT_EQ(db.error().db_corrupt()->detail, c.detail);
    EXPECT_EQ(db.error().text(), "database corrupt: " + file.path.string() + " (" + c.detail + ")");
    // A damaged store may be all the user has left, so the check must not write to it, nor leave a
    // log beside it.
    EXPECT_EQ(read_file(file.path), before);
    EXPECT_FALSE(std::filesystem::exists(file.path.string() + "-wal"));
    EXPECT_FALSE(file_passes_quick_check(file.path));
  }
}

// Names and contents of a folder's files.
std::map<std::string, std::string> folder_of(const std::filesystem::path& folder) {
  // Keyed by bare file name, so a file that the check adds or removes shows up as well as one that
  // it alters.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// Damages the main file of a store that still has its log and index, and expects the check to
// report it without folding in, removing or altering any of the three files.
TEST(StoreIntegrity, DamagedWalFileIsCheckedAsFound) {
  TempDir dir;
  const SoundFile file = make_sound_file(dir);
  const std::filesystem::path found = dir / "found";
  std::filesystem::create_directory(found);
  {
    // Changes left in the log: the copies are taken while it is still open.
    Connection db = must(open_database(file.path));
    // Automatic checkpoints are off so that the new table stays in the log. The last close would
    // fold the log in and remove it, hence the copying inside this block.
    must_run(db,
             "PRAGMA wal_autocheckpoint = 0;"
             "CREATE TABLE later (v TEXT); INSERT INTO later VALUES ('kept only in the log');");
    for (const char* name : {"tallyhour.db", "tallyhour.db-wal", "tallyhour.db-shm"}) {
      std::filesystem::copy_file(dir / name, found / name);
    }
  }
  const std::filesystem::path path = found / "tallyhour.db";
  ASSERT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
  // Only the copy is damaged, in a leaf of the filler table; the logged change concerns another
  // table.
  write_at(path, (file.leaf_page - 1) * file.page_size + 1, big_endian(3000, 2));

  const auto before = folder_of(found);
  auto db = check_integrity(path);
  ASSERT_FALSE(db);
  ASSERT_TRUE(db.error().is_db_corrupt()) << db.error().text();
  EXPECT_EQ(db.error().db_corrupt()->detail, "integrity check failed");
  const auto after = folder_of(found);
  // Equal counts together with the three names looked up below rule out both a lost file and an
  // extra one.
  ASSERT_EQ(after.size(), before.size());
  for (const char* name : {"tallyhour.db", "tallyhour.db-wal", "tallyhour.db-shm"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.contains(name));
    // Comparing inside EXPECT_TRUE makes a failure print the short note instead of the bytes of
    // both files.
    EXPECT_TRUE(after.at(name) == before.at(name)) << "changed by the check";
  }
}

// The check reads the log through its index mapped read-only: a page the log
// replaces counts as the log has it, in folders whose names need escaping.
TEST(StoreIntegrity, WalFileIsCheckedWithItsLog) {
  // In the third case the folder name holds characters with a meaning in a URI: an unescaped ?
  // would start a query, # a fragment, and %41 would be read as A, so the wrong path would be
  // opened.
  struct Case {
    const char* name;
    const char* folder;
    const char* logged;
    bool sound;
  } cases[] = {
      {"the log replaces the damaged page", "data",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
       "INSERT INTO filler (v) SELECT printf('%.200c', 'y') FROM n;",
       true},
      {"the log leaves the damaged page", "data", "CREATE TABLE later (v TEXT); INSERT INTO later VALUES ('x');",
       false},
      {"a name with URI characters", "Ann's \"data\" ?a=1#b %41",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
       "INSERT INTO filler (v) SELECT printf('%.200c', 'y') FROM n;",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path folder = dir / c.folder;
    std::filesystem::create_directories(folder);
    const testing::StoreFile file = testing::make_store_file(folder / "tallyhour.db");
    testing::leave_changes_in_log(file.path, c.logged);
    // The order matters: the log is written while the file is sound, and the main file is damaged
    // afterwards, so the two disagree about the page if the log has a copy of it.
    testing::damage_btree_page(file);
    const auto found = testing::files_in(folder);
    ASSERT_EQ(found.size(), 3u);

    auto db = check_integrity(file.path);
    if (c.sound) {
      ASSERT_TRUE(db) << db.error().text();
      // The 40 rows that exist only in the log are counted on top of the 200 in the file, which
      // shows that the log was read and not dropped.
      EXPECT_EQ(integer_of(*db, "SELECT COUNT(*) FROM filler"), 240);
      // A sound store is opened for use and may change its files; only a refused one has to stay
      // as it was found.
      continue;
    }
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().is_db_corrupt()) << db.error().text();
    EXPECT_TRUE(testing::files_in(folder) == found) << "changed by the check";
  }
}

// Whatever a crash left in the -shm, a sound file with its log opens with the
// log's rows: the index is rebuilt by the read-write open, never trusted.
TEST(StoreIntegrity, SoundWalFileOpensWhateverIndexWasLeft) {
  struct Case {
    const char* name;
    const char* then;  // run after the logged change, on the same connection
    void (*leave)(const std::filesystem::path& shm);
  } cases[] = {
      {"as the writer left it", "", [](const std::filesystem::path&) {}},
      {"log emptied by a truncating checkpoint", "PRAGMA wal_checkpoint(TRUNCATE);",
       [](const std::filesystem::path&) {}},
      {"empty", "", [](const std::filesystem::path& shm) { write_file(shm, ""); }},
      {"three bytes", "", [](const std::filesystem::path& shm) { write_file(shm, "abc"); }},
      {"random bytes", "", [](const std::filesystem::path& shm) { write_file(shm, testing::random_bytes(32768, 7)); }},
      {"zeros", "", [](const std::filesystem::path& shm) { write_file(shm, std::string(32768, '\0')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const testing::StoreFile file = testing::make_store_file(dir / "tallyhour.db");
    // The extra SQL is joined to the logged change so that both run on one connection; a
    // checkpoint from a later one would be a different case.
    testing::leave_changes_in_log(
        file.path, "CREATE TABLE later (v TEXT); INSERT INTO later VALUES ('logged');" + std::string(c.then));
    c.leave(file.path.string() + "-shm");
    auto db = check_integrity(file.path);
    ASSERT_TRUE(db) << db.error().text();
    // The table came in with the logged change, so this query would fail if the log had been
    // ignored. After the truncating checkpoint the same row comes from the main file.
    EXPECT_EQ(integer_of(*db, "SELECT COUNT(*) FROM later"), 1);
  }
}

// The note a restore leaves spares the start after it the check only while
// the store and its log are as the restore left them, and only once.
TEST(StoreIntegrity, SoundStoreNoteHoldsWhileNothingChanged) {
  struct Case {
    const char* name;
    const char* since;  // SQL run on the store after the note
    bool holds;
  } cases[] = {
      {"nothing changed", "", true},
      {"a row written since", "INSERT INTO filler (v) VALUES ('later')", false},
      {"the log folded in since", "PRAGMA wal_checkpoint(TRUNCATE)", false},
      {"the log started over since", "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO filler (v) VALUES ('later')", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const testing::StoreFile file = testing::make_store_file(dir / "tallyhour.db");
    const std::filesystem::path note = file.path.string() + std::string(kSoundStoreNoteSuffix);
    // This connection stays open until the case ends, so no last close folds in the log between
    // writing the note and taking it.
    Connection db = must(open_database(file.path));
    must_run(db, "PRAGMA wal_autocheckpoint = 0; INSERT INTO filler (v) VALUES ('in the log')");
    note_sound_store(db);
    ASSERT_TRUE(std::filesystem::exists(note));
    if (*c.since != '\0') must_run(db, c.since);
    // Taking the note answers whether it still holds and removes it in either case, so a stale
    // note cannot be picked up by a later start.
    EXPECT_EQ(take_sound_store_note(file.path), c.holds);
    EXPECT_FALSE(std::filesystem::exists(note));
    EXPECT_FALSE(take_sound_store_note(file.path)) << "a note serves one start";
  }
}

// An emptied, a cut and an altered note must all be refused and removed, although the store itself
// has not changed since the note was written.
TEST(StoreIntegrity, SoundStoreNoteOfOtherBytesHoldsNothing) {
  TempDir dir;
  const testing::StoreFile file = testing::make_store_file(dir / "tallyhour.db");
  Connection db = must(open_database(file.path));
  must_run(db, "PRAGMA wal_autocheckpoint = 0; INSERT INTO filler (v) VALUES ('in the log')");
  note_sound_store(db);
  const std::filesystem::path note = file.path.string() + std::string(kSoundStoreNoteSuffix);
  std::string noted = read_file(note);
  // Also guards the cases below: substr(1) on an empty string throws.
  ASSERT_FALSE(noted.empty());
  for (const std::string& planted : {std::string(), noted.substr(0, noted.size() / 2), "x" + noted.substr(1)}) {
    SCOPED_TRACE(planted);
    // Written anew in each round, since the take before it removed the file.
    write_file(note, planted);
    EXPECT_FALSE(take_sound_store_note(file.path));
    EXPECT_FALSE(std::filesystem::exists(note));
  }
}

TEST(StoreIntegrity, LockedFileIsAPlainFailureNotCorruption) {
  TempDir dir;
  const auto path = dir / "tallyhour.db";
  // A rollback-journal file held by another writer's exclusive lock.
  sqlite3* raw = nullptr;
  // Opened with plain SQLite to keep the default rollback journal. There an exclusive transaction
  // shuts out readers too, while in WAL mode they could still read and the check would not meet
  // the lock.
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &raw), SQLITE_OK);
  Connection other(raw, Backing::file);
  must_run(other, "CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);");
  auto db = check_integrity(path);
  ASSERT_FALSE(db);
  // Calling a busy file corrupt could lead a caller to replace a good store, so the lock must come
  // out as an ordinary error, with SQLite's message kept as its source.
  EXPECT_FALSE(db.error().is_db_corrupt());
  EXPECT_EQ(db.error().text(), "checking database integrity");
  EXPECT_EQ(db.error().source_text(), "database is locked");
}

// One known phrase anywhere in the message is enough, whatever its case: "Database Disk Image
// trouble" counts without the word malformed. Messages about locks, access or I/O do not count,
// nor does an empty one.
TEST(StoreIntegrity, CorruptionPhrasesInAnyCase) {
  struct Case {
    const char* text;
    bool corrupt;
  } cases[] = {
      {"database disk image is malformed", true},
      {"MALFORMED schema", true},
      {"file is Not A Database", true},
      {"Database Disk Image trouble", true},
      {"file is encrypted or is not a database", true},
      {"unsupported file format", true},
      {"UNSUPPORTED FILE FORMAT", true},
      // not corruption
      {"disk I/O error", false},
      {"database is locked", false},
      {"unable to open database file", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_corruption(c.text), c.corrupt);
  }
}

}  // namespace
}  // namespace th::store
