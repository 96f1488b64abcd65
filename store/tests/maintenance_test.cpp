// The maintenance command bodies over a real store file, with data exchange's archive work as test hooks.
#include <gtest/gtest.h>

#include "records/encoding.hpp"
#include "store/maintenance.hpp"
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
    site.data_dir = dir.path();
    site.config_path = dir / "config.json";
    site.db_path = dir / "tallyhour.db";
  }

  void use_store(Connection db) {
    db.set_clock(clock);
    connection.emplace(std::move(db));
  }
  void use_file_store() {
    use_store(must(open_database(site.db_path)));
    must_run(store(), "INSERT INTO local_users (id, email) VALUES ('u1', 'ann@example.org');");
  }
  Connection& store() { return *connection; }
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
  // data exchange's restore_backup, standing in: one row in, a server address out.
  Result<RestoredArchive> restore_backup(Connection& db, const fs::path& archive) {
    restored_from.push_back(archive);
    if (archive.filename() == "unreadable.zip") return fail_message("reading " + archive.string());
    TH_TRY_VOID(
        execute_batch(db, "INSERT OR REPLACE INTO local_users (id, email) VALUES ('restored', 'r@example.org');"));
    RestoredArchive restored;
    restored.config.server_url = "https://restored.example";
    return restored;
  }
  auto backup_writer() {
    return [this](Connection& db, const fs::path& target) { return create_backup(db, target); };
  }
  auto restore_reader() {
    return [this](Connection& db, const fs::path& archive) { return restore_backup(db, archive); };
  }

  TempDir dir;
  records::FixedClock clock{instant_of("2025-03-09T14:05:07+00:00")};
  std::optional<Connection> connection;
  StoreSite site;
  int backups_made = 0;
  std::vector<fs::path> restored_from;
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
    auto backup = backup_database(store(), dir / "backup.zip", backup_writer());
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error().text(), kStandInRefusalText);
    auto optimised = optimize_database(store(), site.data_dir);
    ASSERT_FALSE(optimised);
    EXPECT_EQ(optimised.error().text(), kStandInRefusalText);
    auto restored = restore_database(store(), dir / "backup.zip", restore_reader());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().text(), kStandInRefusalText);

    EXPECT_EQ(backups_made, 0);
    EXPECT_TRUE(restored_from.empty());
    EXPECT_TRUE(names_in(dir.path()).empty()) << "no snapshot, no backups folder";
  }
}

TEST_F(MaintenanceFixture, BackupRunsTheWriterOnTheFileStore) {
  use_file_store();
  auto backup = backup_database(store(), dir / "backup.zip", backup_writer());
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
  auto report = optimize_database(store(), site.data_dir);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->entries, 1);
  EXPECT_EQ(report->usage, 1);
  EXPECT_EQ(names_in(backups()), std::set<std::string>{"tallyhour.pre-optimize-2025-03-09_14-05-07.db"});
  EXPECT_EQ(fs::file_size(dir / "tallyhour.db-wal"), 0u);

  auto again = optimize_database(store(), site.data_dir);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, (OptimizeReport{0, 0, 0, 0, 0, again->freed_bytes}));
  EXPECT_EQ(names_in(backups()).size(), 1u) << "the second snapshot of the same second replaced the first";
}

TEST_F(MaintenanceFixture, FailedOptimiseSnapshotOnlyWarnsAndTheWorkGoesOn) {
  use_file_store();
  testing::write_file(backups(), "a file where the folder should be");

  ::testing::internal::CaptureStderr();
  auto report = optimize_database(store(), site.data_dir);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tallyhour: snapshot before optimize failed: creating backups directory\n");
  ASSERT_TRUE(report) << report.error().text();
}

// The safety snapshot is the archive reader's, taken once the archive passed
// its checks; the store's frame takes none of its own. The configuration it
// brings and the restart are the command layer's.
TEST_F(MaintenanceFixture, RestoreRunsTheReaderOnTheFileStore) {
  struct Case {
    const char* name;
    const char* archive;
    std::optional<std::string> error;
    std::string server_url;  // of the restored configuration
  } cases[] = {
      {"restored", "backup.zip", std::nullopt, "https://restored.example"},
      {"unreadable archive", "unreadable.zip", "reading ARCHIVE", ""},
  };
  use_file_store();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir archives;
    fs::remove_all(backups());
    const fs::path archive = archives / c.archive;

    auto restored = restore_database(store(), archive, restore_reader());
    if (c.error) {
      ASSERT_FALSE(restored);
      std::string expected = *c.error;
      if (const auto at = expected.find("ARCHIVE"); at != std::string::npos) expected.replace(at, 7, archive.string());
      EXPECT_EQ(restored.error().text(), expected);
    } else {
      ASSERT_TRUE(restored) << restored.error().text();
      EXPECT_EQ(restored->config.server_url, c.server_url);
      EXPECT_EQ(integer_of(store(), "SELECT COUNT(*) FROM local_users WHERE id = 'restored'"), 1);
    }
    EXPECT_EQ(restored_from.back(), archive);
    EXPECT_FALSE(fs::exists(backups()));
  }
}

TEST_F(MaintenanceFixture, RepairReplacesOnlyADamagedFile) {
  testing::StoreFile file = testing::make_store_file(site.db_path);
  RepairOptions options;
  options.clock = &clock;
  auto sound = repair_database(site.db_path, site.data_dir, options);
  ASSERT_TRUE(sound) << sound.error().text();
  EXPECT_EQ(sound->method, "noop");
  EXPECT_FALSE(sound->repaired);

  testing::damage_free_page_count(file);
  auto repaired = repair_database(site.db_path, site.data_dir, options);
  ASSERT_TRUE(repaired) << repaired.error().text();
  EXPECT_EQ(repaired->method, "vacuum");
  EXPECT_TRUE(repaired->repaired);

  fs::remove(site.db_path);
  auto missing = repair_database(site.db_path, site.data_dir, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "database file not found: " + site.db_path.string());
}

TEST_F(MaintenanceFixture, HealthTellsWhetherStartUpFoundTheFileUnusable) {
  const std::string folder = dir.path().string();
  EXPECT_EQ(records::encode_result(db_health(site)), R"({"corrupt":false,"detail":null,"path":")" + folder +
                                                         R"(/tallyhour.db","backups_dir":")" + folder +
                                                         R"(/backups"})");
  site.db_error = "database corrupt: " + folder + "/tallyhour.db (integrity check failed)";
  const DbHealth health = db_health(site);
  EXPECT_TRUE(health.corrupt);
  EXPECT_EQ(health.detail, site.db_error);
}

TEST_F(MaintenanceFixture, DiagnosisOfADamagedStartOnTheStandIn) {
  testing::write_file(site.db_path, testing::random_bytes(8192, 1));
  site.db_error = "database corrupt: " + site.db_path.string() + " (file is not a database)";
  use_store(must(open_memory_database()));
  fs::create_directories(backups());
  for (int day = 10; day < 22; ++day) {
    testing::write_file(backups() / ("tallyhour.pre-optimize-2025-03-" + std::to_string(day) + "_00-00-00.db"), "x");
  }
  site.portable = true;
  site.startup_problem = "Could not open the database";
  site.storage_kind = "cloud";

  // No configuration: its lock was poisoned, the defaults stand in.
  const StartupDiagnostics d = collect_startup_diagnostics(site, store_figures(store()), std::nullopt);
  StartupDiagnostics expected;
  expected.mode = "portable";
  expected.data_dir = dir.path().string();
  expected.config_path = (dir / "config.json").string();
  expected.config_exists = false;
  expected.db_path = site.db_path.string();
  expected.db_exists = true;
  expected.db_size_bytes = 8192;
  expected.schema_version = kSchemaVersion;
  expected.corrupt = true;
  expected.corrupt_detail = site.db_error;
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
  testing::write_file(site.config_path, "{}");
  struct Case {
    const char* server_url;
    bool configured;
  } cases[] = {{"", false}, {" \t ", false}, {" https://sync.example ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_url);
    records::Config config;
    config.server_url = c.server_url;
    config.client_id = "device-1";
    const StartupDiagnostics d = collect_startup_diagnostics(site, store_figures(store()), config);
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

// Without the store's figures (its lock was poisoned) the diagnosis still
// answers, and leaves the damage out with them; the health still tells it.
TEST_F(MaintenanceFixture, DiagnosisWithoutTheStoresFigures) {
  use_file_store();
  site.db_error = "database corrupt: x (integrity check failed)";
  const StartupDiagnostics d = collect_startup_diagnostics(site, std::nullopt, records::Config{});
  EXPECT_EQ(d.schema_version, 0);
  EXPECT_EQ(d.user_count, 0);
  EXPECT_FALSE(d.corrupt);
  EXPECT_EQ(d.corrupt_detail, std::nullopt);
  EXPECT_TRUE(db_health(site).corrupt);
}

}  // namespace
}  // namespace th::store
