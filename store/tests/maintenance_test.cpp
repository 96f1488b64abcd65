// The maintenance command bodies over a real store file, with the shell's and data exchange's services as test hooks.
#include <gtest/gtest.h>

#include "records/encoding.hpp"
#include "store/guarded.hpp"
#include "store/maintenance.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/maintenance_fixtures.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;
using testing::instant_of;
using testing::integer_of;
using testing::must;
using testing::must_run;
using testing::names_in;
using testing::TempDir;

class MaintenanceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    context.data_dir = dir.path();
    context.config_path = dir / "config.json";
    context.db_path = dir / "tallyhour.db";
    context.repair.clock = &clock;
    context.read_db_error = [this] { return db_error; };
    context.clone_config = [this]() -> std::optional<records::Config> {
      if (config_poisoned) return std::nullopt;
      return config;
    };
    context.replace_config = [this](records::Config next) {
      if (config_poisoned) return false;
      config = std::move(next);
      return true;
    };
    context.restore_backup = [this](Connection& db, const fs::path& archive) -> Result<RestoredArchive> {
      restored_from.push_back(archive);
      if (archive.filename() == "unreadable.zip") return fail_message("reading " + archive.string());
      TH_TRY_VOID(
          execute_batch(db, "INSERT OR REPLACE INTO local_users (id, email) VALUES ('restored', 'r@example.org');"));
      RestoredArchive restored;
      restored.config.server_url = "https://restored.example";
      return restored;
    };
    context.restart = [this] { ++restarts; };
    context.set_pending_count = [this](std::int64_t count) { pending = count; };
  }

  void use_store(Connection db) {
    db.set_clock(clock);
    shared.emplace(std::move(db));
    context.db = &*shared;
  }
  void use_file_store() {
    use_store(must(open_database(context.db_path)));
    must_run(*shared->lock(), "INSERT INTO local_users (id, email) VALUES ('u1', 'ann@example.org');");
  }
  Connection& store() { return *shared->lock(); }  // for set-up only, nothing else holds the lock
  void poison_store() {
    try {
      SharedConnection::Guard guard = shared->lock();
      throw std::runtime_error("a command failed inside");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(shared->poisoned());
  }
  fs::path backups() const { return dir / "backups"; }

  // data exchange's create_backup, standing in with a record of its own.
  struct Archive {
    std::string path;
    std::int64_t users = 0;
  };
  Result<Archive> create_backup(Connection& db, const fs::path& target) {
    ++backups_made;
    return Archive{target.string(), integer_of(db, "SELECT COUNT(*) FROM local_users")};
  }

  TempDir dir;
  records::FixedClock clock{instant_of("2025-03-09T14:05:07+00:00")};
  std::optional<SharedConnection> shared;
  MaintenanceContext context;
  records::Config config;
  bool config_poisoned = false;
  std::optional<std::string> db_error;
  std::vector<fs::path> restored_from;
  int restarts = 0;
  int backups_made = 0;
  std::optional<std::int64_t> pending;
};

TEST_F(MaintenanceFixture, StandInIsNeverBackedUpOptimisedOrRestoredOver) {
  struct Case {
    const char* name;
    Connection (*make)();
  } cases[] = {
      {"in-memory database with the schema", [] { return must(open_memory_database()); }},
      {"bare in-memory connection",
       [] {
         sqlite3* raw = nullptr;
         sqlite3_open(":memory:", &raw);
         return Connection(raw, Backing::file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_store(c.make());
    auto backup = backup_database(context, dir / "backup.zip",
                                  [this](Connection& db, const fs::path& target) { return create_backup(db, target); });
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error().text(), kStandInRefusalText);
    auto optimised = optimize_database(context);
    ASSERT_FALSE(optimised);
    EXPECT_EQ(optimised.error().text(), kStandInRefusalText);
    auto restored = restore_database(context, dir / "backup.zip");
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().text(), kStandInRefusalText);

    EXPECT_EQ(backups_made, 0);
    EXPECT_TRUE(restored_from.empty());
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(names_in(dir.path()).empty()) << "no snapshot, no backups folder";
  }
}

TEST_F(MaintenanceFixture, BackupRunsTheWriterOnTheFileStore) {
  use_file_store();
  auto backup = backup_database(context, dir / "backup.zip",
                                [this](Connection& db, const fs::path& target) { return create_backup(db, target); });
  ASSERT_TRUE(backup) << backup.error().text();
  EXPECT_EQ(backup->path, (dir / "backup.zip").string());
  EXPECT_EQ(backup->users, 1);
}

TEST_F(MaintenanceFixture, OptimiseSnapshotsCompactsAndTruncatesTheLog) {
  use_file_store();
  must_run(store(),
           "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, deleted_at) VALUES "
           "('e1', 'u1', 'Gone', 's', 't', 't');"
           "INSERT INTO entity_usage (user_id, entity_type, entity_id, score, updated_at) VALUES "
           "('u1', 'project', 'p1', 1.0, 't');");
  auto report = optimize_database(context);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->entries, 1);
  EXPECT_EQ(report->usage, 1);
  EXPECT_EQ(names_in(backups()), std::set<std::string>{"tallyhour.pre-optimize-2025-03-09_14-05-07.db"});
  EXPECT_EQ(fs::file_size(dir / "tallyhour.db-wal"), 0u);

  auto again = optimize_database(context);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, (OptimizeReport{0, 0, 0, 0, 0, again->freed_bytes}));
  EXPECT_EQ(names_in(backups()).size(), 1u) << "the second snapshot of the same second replaced the first";
}

TEST_F(MaintenanceFixture, FailedOptimiseSnapshotOnlyWarnsAndTheWorkGoesOn) {
  use_file_store();
  testing::write_file(backups(), "a file where the folder should be");

  ::testing::internal::CaptureStderr();
  auto report = optimize_database(context);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tallyhour: snapshot before optimize failed: creating backups directory\n");
  ASSERT_TRUE(report) << report.error().text();
}

// The safety snapshot is the archive reader's, taken once the archive passed
// its checks; the store's frame takes none of its own.
TEST_F(MaintenanceFixture, RestoreRunsTheReaderTakesTheConfigurationAndRestarts) {
  struct Case {
    const char* name;
    const char* archive;
    bool config_poisoned;
    std::optional<std::string> error;
    int restarts;
    std::string server_url;  // in memory afterwards
  } cases[] = {
      {"restored", "backup.zip", false, std::nullopt, 1, "https://restored.example"},
      {"unreadable archive", "unreadable.zip", false, "reading ARCHIVE", 0, ""},
      {"configuration lock poisoned", "backup.zip", true, std::string(kPoisonedLockText), 0, ""},
  };
  use_file_store();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir archives;
    fs::remove_all(backups());
    config = records::Config{};
    config_poisoned = c.config_poisoned;
    restarts = 0;
    const fs::path archive = archives / c.archive;

    auto restored = restore_database(context, archive);
    if (c.error) {
      ASSERT_FALSE(restored);
      std::string expected = *c.error;
      if (const auto at = expected.find("ARCHIVE"); at != std::string::npos) expected.replace(at, 7, archive.string());
      EXPECT_EQ(restored.error().text(), expected);
    } else {
      EXPECT_TRUE(restored) << restored.error().text();
    }
    EXPECT_EQ(restored_from.back(), archive);
    EXPECT_EQ(restarts, c.restarts);
    EXPECT_EQ(config.server_url, c.server_url);
    EXPECT_FALSE(fs::exists(backups()));
    EXPECT_FALSE(shared->poisoned());
  }
}

TEST_F(MaintenanceFixture, PoisonedStoreLockIsAnsweredAndLeftAlone) {
  use_file_store();
  db_error = "database corrupt: x (integrity check failed)";
  poison_store();

  auto backup = backup_database(context, dir / "backup.zip",
                                [this](Connection& db, const fs::path& target) { return create_backup(db, target); });
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().text(), kPoisonedLockText);
  auto report = optimize_database(context);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), kPoisonedLockText);
  auto restored = restore_database(context, dir / "backup.zip");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), kPoisonedLockText);
  EXPECT_EQ(backups_made, 0);
  EXPECT_EQ(restarts, 0);

  refresh_pending_count(context, "u1");
  EXPECT_EQ(pending, std::nullopt);
  // The diagnosis still answers, without the store's figures.
  const StartupDiagnostics d = collect_startup_diagnostics(context);
  EXPECT_EQ(d.schema_version, 0);
  EXPECT_EQ(d.user_count, 0);
  EXPECT_FALSE(d.corrupt);
  EXPECT_EQ(d.corrupt_detail, std::nullopt);
  EXPECT_TRUE(db_health(context).corrupt);
}

TEST_F(MaintenanceFixture, RepairRestartsOnlyWhenItReplacedTheFile) {
  testing::StoreFile file = testing::make_store_file(context.db_path);
  use_store(must(open_memory_database()));
  auto sound = repair_database(context);
  ASSERT_TRUE(sound) << sound.error().text();
  EXPECT_EQ(sound->method, "noop");
  EXPECT_EQ(restarts, 0);

  testing::damage_free_page_count(file);
  auto repaired = repair_database(context);
  ASSERT_TRUE(repaired) << repaired.error().text();
  EXPECT_EQ(repaired->method, "vacuum");
  EXPECT_EQ(restarts, 1);

  fs::remove(context.db_path);
  auto missing = repair_database(context);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "database file not found: " + context.db_path.string());
}

TEST_F(MaintenanceFixture, HealthTellsWhetherStartUpFoundTheFileUnusable) {
  const std::string folder = dir.path().string();
  EXPECT_EQ(records::encode_result(db_health(context)), R"({"corrupt":false,"detail":null,"path":")" + folder +
                                                            R"(/tallyhour.db","backups_dir":")" + folder +
                                                            R"(/backups"})");
  db_error = "database corrupt: " + folder + "/tallyhour.db (integrity check failed)";
  const DbHealth health = db_health(context);
  EXPECT_TRUE(health.corrupt);
  EXPECT_EQ(health.detail, db_error);
}

TEST_F(MaintenanceFixture, DiagnosisOfADamagedStartOnTheStandIn) {
  testing::write_file(context.db_path, testing::random_bytes(8192, 1));
  db_error = "database corrupt: " + context.db_path.string() + " (file is not a database)";
  use_store(must(open_memory_database()));
  fs::create_directories(backups());
  for (int day = 10; day < 22; ++day) {
    testing::write_file(backups() / ("tallyhour.pre-optimize-2025-03-" + std::to_string(day) + "_00-00-00.db"), "x");
  }
  config_poisoned = true;  // the defaults stand in
  context.portable = true;
  context.startup_problem = "Could not open the database";
  context.storage_kind = "cloud";

  const StartupDiagnostics d = collect_startup_diagnostics(context);
  StartupDiagnostics expected;
  expected.mode = "portable";
  expected.data_dir = dir.path().string();
  expected.config_path = (dir / "config.json").string();
  expected.config_exists = false;
  expected.db_path = context.db_path.string();
  expected.db_exists = true;
  expected.db_size_bytes = 8192;
  expected.schema_version = kSchemaVersion;
  expected.corrupt = true;
  expected.corrupt_detail = db_error;
  expected.startup_error = "Could not open the database";
  expected.storage_warning = "cloud";
  expected.user_count = 0;
  expected.pending_ops = 0;
  expected.backups_dir = backups().string();
  for (int day = 21; day > 11; --day) {
    expected.backups.push_back("tallyhour.pre-optimize-2025-03-" + std::to_string(day) + "_00-00-00.db");
  }
  EXPECT_EQ(d, expected);
}

TEST_F(MaintenanceFixture, DiagnosisReadsTheFileStoreAndTheConfiguration) {
  use_file_store();
  must_run(store(),
           "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES "
           "('u1', 'client', 'create', '{}', 't'), ('u2', 'tag', 'create', '{}', 't');");
  testing::write_file(context.config_path, "{}");
  struct Case {
    const char* server_url;
    bool configured;
  } cases[] = {{"", false}, {" \t ", false}, {" https://sync.example ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_url);
    config.server_url = c.server_url;
    config.client_id = "device-1";
    const StartupDiagnostics d = collect_startup_diagnostics(context);
    EXPECT_EQ(d.mode, "fallback");
    EXPECT_EQ(d.schema_version, kSchemaVersion);
    EXPECT_EQ(d.user_count, 1);
    EXPECT_EQ(d.pending_ops, 2);
    EXPECT_TRUE(d.config_exists);
    EXPECT_GT(d.db_size_bytes, 0u);
    EXPECT_EQ(d.server_url, c.server_url);
    EXPECT_EQ(d.server_configured, c.configured);
    EXPECT_EQ(d.device_id, "device-1");
    EXPECT_TRUE(d.backups.empty());
  }
}

TEST(StartupDiagnosticsJson, DefaultRecordInKeyOrder) {
  EXPECT_EQ(records::encode_result(StartupDiagnostics{}),
            R"({"mode":"","data_dir":"","config_path":"","config_exists":false,"db_path":"","db_exists":false,)"
            R"("db_size_bytes":0,"schema_version":0,"corrupt":false,"corrupt_detail":null,"startup_error":null,)"
            R"("storage_warning":null,"server_url":"","server_configured":false,"device_id":"",)"
            R"("app_version":"0.11.28","user_count":0,"pending_ops":0,"backups_dir":"","backups":[]})");
}

// The storage kind names its warning's key; the command edge makes the text.
TEST_F(MaintenanceFixture, EachStorageKindNamesItsWarning) {
  struct Case {
    std::optional<std::string> kind;
    std::optional<std::string_view> key;
  } cases[] = {
      {std::nullopt, std::nullopt},           {"cloud", "storage.warning_cloud"},
      {"network", "storage.warning_network"}, {"removable", "storage.warning_removable"},
      {"usb", "storage.warning_removable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.value_or("none"));
    EXPECT_EQ(storage_warning_key(c.kind), c.key);
  }
}

TEST_F(MaintenanceFixture, ReadConfigAnswersACopyOrThePoisonedLock) {
  config.server_url = "https://sync.example";
  auto copy = read_config(context);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->server_url, "https://sync.example");
  config_poisoned = true;
  auto poisoned = read_config(context);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().text(), kPoisonedLockText);
}

TEST_F(MaintenanceFixture, PendingCountFollowsTheUsersQueue) {
  use_file_store();
  must_run(store(),
           "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES "
           "('u1', 'client', 'create', '{}', 't'), ('u1', 'tag', 'create', '{}', 't'), "
           "('u2', 'tag', 'create', '{}', 't');");
  refresh_pending_count(context, "u1");
  EXPECT_EQ(pending, 2);
}

}  // namespace
}  // namespace th::store
