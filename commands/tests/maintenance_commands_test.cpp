// The maintenance commands over the shared state: the configuration a restore brings, the restart after the
// store lock is let go, a poisoned store lock, the pending figure.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/detail/kit.hpp"
#include "commands/detail/maintenance.hpp"
#include "commands/tests/command_fixture.hpp"
#include "store/guarded.hpp"
#include "store/refusals.hpp"
#include "store/tests/maintenance_fixtures.hpp"

namespace th::commands::testing {
namespace {

namespace fs = std::filesystem;

class MaintenanceCommands : public CommandTest {
 protected:
  // data exchange's restore_backup, standing in: one row in, a server address out.
  detail::RestoreBackup reader() {
    return [this](store::Connection& db, const fs::path& archive) -> Result<store::RestoredArchive> {
      // Recorded before any way out, so a failed read counts as an attempt too.
      restored_from.push_back(archive);
      // The store lock is held while the archive is read; the restart comes after.
      EXPECT_EQ(restarts, 0);
      // The file name picks the failure; the path in the text is what the table's ARCHIVE
      // placeholder is replaced by.
      if (archive.filename() == "unreadable.zip") return fail_message("reading " + archive.string());
      // OR REPLACE lets a later case write the same row again, as the cases share one store.
      TH_TRY_VOID(store::execute_batch(
          db, "INSERT OR REPLACE INTO local_users (id, email) VALUES ('restored', 'r@example.org');"));
      store::RestoredArchive restored;
      restored.config.server_url = "https://restored.example";
      restored.repaired_cells = 2;
      return restored;
    };
  }
  std::function<void()> restart() {
    return [this] { ++restarts; };
  }
  std::string server_url() { return state_->config.lock()->server_url; }
  fs::path backups() const { return dir_ / "backups"; }

  // Archives in the order the reader was called with them; empty means the reader did not run.
  std::vector<fs::path> restored_from;
  int restarts = 0;
};

TEST_F(MaintenanceCommands, RestoreRunsTheReaderTakesTheConfigurationAndRestarts) {
  struct Case {
    const char* name;
    const char* archive;
    bool config_poisoned;
    // No value means the restore must succeed.
    std::optional<std::string> error;
    int restarts;
    std::string server_url;  // in memory afterwards
  } cases[] = {
      {"restored", "backup.zip", false, std::nullopt, 1, "https://restored.example"},
      {"unreadable archive", "unreadable.zip", false, "reading ARCHIVE", 0, ""},
      {"configuration lock poisoned", "backup.zip", true, std::string(store::kPoisonedLockText), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    th::test_support::TempFolder archives("th-archives");
    fs::remove_all(backups());
    *state_->config.lock() = records::Config{};
    // Comes after the reset above, which takes this lock. Nothing lifts the poison again, so the
    // case that asks for it stands last in the table.
    if (c.config_poisoned) state_->config.poison();
    // The first case leaves this at 1, while the reader expects 0 during each read.
    restarts = 0;
    // No file is created under this name: the reader looks at the name only.
    const fs::path archive = archives.path() / c.archive;

    auto restored = detail::restore_database(*state_, archive, reader(), restart());
    if (c.error) {
      ASSERT_FALSE(restored);
      std::string expected = *c.error;
      if (const auto at = expected.find("ARCHIVE"); at != std::string::npos) expected.replace(at, 7, archive.string());
      EXPECT_EQ(state::error_text(restored.error()), expected);
    } else {
      ASSERT_TRUE(restored) << restored.error().text();
      EXPECT_EQ(restored->repaired_cells, 2);
    }
    // The reader ran in all three cases. With the configuration lock poisoned the restore
    // therefore fails after the archive was read, yet before the restart.
    EXPECT_EQ(restored_from.back(), archive);
    EXPECT_EQ(restarts, c.restarts);
    // The address is read through the configuration lock, so it is left out where that lock is
    // poisoned.
    if (!c.config_poisoned) {
      EXPECT_EQ(server_url(), c.server_url);
    }
    EXPECT_FALSE(fs::exists(backups()));
    EXPECT_FALSE(state_->db.poisoned());
  }
}

TEST_F(MaintenanceCommands, TheStandInIsNotRestoredOverNorRestarted) {
  *state_->db.lock() = store::open_memory_database().value();
  // The refusal comes before the reader is called, so neither callback leaves a trace.
  auto restored = detail::restore_database(*state_, dir_ / "backup.zip", reader(), restart());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), store::kStandInRefusalText);
  EXPECT_TRUE(restored_from.empty());
  EXPECT_EQ(restarts, 0);
}

TEST_F(MaintenanceCommands, PoisonedStoreLockIsAnsweredAndLeftAlone) {
  // This row makes the user's true pending count 1, which the check on the figure below relies on.
  exec(
      "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES "
      "('user-a', 'client', 'create', '{}', 't');");
  *state_->db_error.lock() = "database corrupt: x (integrity check failed)";
  poison_store();
  const std::string target = (dir_ / "backup.zip").string();

  EXPECT_EQ(error_of("backup_database", js(R"({"path":")" + target + R"("})")), state::poisoned_lock_text());
  EXPECT_EQ(error_of("optimize_database", json::Value::object()), state::poisoned_lock_text());
  EXPECT_EQ(error_of("restore_database", js(R"({"path":")" + target + R"("})")), state::poisoned_lock_text());
  // The helper is called directly as well, because only here would the callbacks record a read or
  // a restart.
  auto restored = detail::restore_database(*state_, target, reader(), restart());
  ASSERT_FALSE(restored);
  EXPECT_EQ(state::error_text(restored.error()), state::poisoned_lock_text());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(restored_from.empty());
  EXPECT_EQ(restarts, 0);

  // 7 is neither the true count of 1 nor 0, so a refresh that wrote either figure would be
  // noticed.
  state_->sync_status->lock()->pending = 7;
  detail::refresh_pending_count(*state_, kUser);
  EXPECT_EQ(state_->sync_status->lock()->pending, 7);
  // The diagnosis still answers, without the store's figures.
  const json::Value d = ok("startup_diagnostics", json::Value::object());
  EXPECT_EQ(d["schema_version"], 0);
  EXPECT_EQ(d["user_count"], 0);
  EXPECT_EQ(d["corrupt"], false);
  EXPECT_EQ(d["corrupt_detail"], nullptr);
  // For the same state db_health answers corrupt, while the diagnosis above says false and gives
  // no detail.
  EXPECT_EQ(ok("db_health", json::Value::object())["corrupt"], true);
}

TEST_F(MaintenanceCommands, RepairRestartsOnlyWhenItReplacedTheFile) {
  // The repair works on the file alone; the state runs on a stand-in meanwhile.
  *state_->db.lock() = store::open_memory_database().value();
  // The assignment above let go of the connection to this file. The -wal and -shm files are
  // SQLite's companions of the database and go with it, so that the new file does not meet a log
  // left by the old one.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(state_->db_path.string() + suffix);
  store::testing::StoreFile file = store::testing::make_store_file(state_->db_path);
  store::RepairOptions options;
  options.clock = &clock_;
  auto sound = detail::repair_database(*state_, options, restart());
  ASSERT_TRUE(sound) << sound.error().text();
  EXPECT_EQ(sound->method, "noop");
  // A sound file is left as it is, so there is nothing to restart for.
  EXPECT_EQ(restarts, 0);

  store::testing::damage_free_page_count(file);
  auto repaired = detail::repair_database(*state_, options, restart());
  ASSERT_TRUE(repaired) << repaired.error().text();
  EXPECT_EQ(repaired->method, "vacuum");
  // The first repair left the counter at 0, so this 1 belongs to the second repair alone.
  EXPECT_EQ(restarts, 1);
}

TEST_F(MaintenanceCommands, ConfigurationSnapshotAnswersACopyOrThePoisonedLock) {
  state_->config.lock()->server_url = "https://sync.example";
  auto copy = detail::config_snapshot(*state_);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->server_url, "https://sync.example");
  state_->config.poison();
  auto poisoned = detail::config_snapshot(*state_);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().text(), store::kPoisonedLockText);
}

TEST_F(MaintenanceCommands, PendingCountFollowsTheUsersQueue) {
  exec(
      "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES "
      "('user-a', 'client', 'create', '{}', 't'), ('user-a', 'tag', 'create', '{}', 't'), "
      "('user-b', 'tag', 'create', '{}', 't');");
  // Three rows are queued, two of them for user-a; the row of user-b must not count.
  detail::refresh_pending_count(*state_, kUser);
  EXPECT_EQ(state_->sync_status->lock()->pending, 2);
}

}  // namespace
}  // namespace th::commands::testing
