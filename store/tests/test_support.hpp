// Shared helpers of the store tests: private temporary folders and schema probes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "records/time_entry.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/workspaces.hpp"
#include "test_support/temp_folder.hpp"

namespace th::store::testing {

// A fresh private folder (mkdtemp), removed with everything in it.
class TempDir : public th::test_support::TempFolder {
 public:
  TempDir() : TempFolder("th-store") {}
};

// Throws instead of using ASSERT, which cannot be used in a function that returns a value. This
// also lets fixtures open their database in a member initialiser; GoogleTest reports the exception
// as a failure.
inline Connection must(Result<Connection> result) {
  if (!result) throw std::runtime_error("open failed: " + result.error().text());
  return std::move(*result);
}

// Takes several statements in one string. The SQL is put in front of the error, so a failure deep
// in a test's set-up shows which batch caused it.
inline void must_run(Connection& db, const std::string& sql) {
  Status status = execute_batch(db, sql);
  if (!status) throw std::runtime_error(sql + ": " + status.error().text());
}

inline std::int64_t integer_of(Connection& db, const std::string& sql) {
  auto value = query_one_integer(db, sql);
  if (!value) throw std::runtime_error(sql + ": " + value.error().text());
  return *value;
}

// Column names of a table in their physical order.
inline std::vector<std::string> columns_of(Connection& db, const std::string& table) {
  auto rows = query_rows(db, "PRAGMA table_info(" + table + ")", [](const Statement& s) { return s.text(1); });
  if (!rows) throw std::runtime_error(rows.error().text());
  return *rows;
}

// The type is a value of sqlite_master such as "table", "index" or "trigger". SQLite's internal
// objects, for example sqlite_sequence, are left out, and the set makes comparisons independent of
// the order of creation.
inline std::set<std::string> names_of(Connection& db, const std::string& type) {
  auto rows = query_rows(
      db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'",
      [](const Statement& s) { return s.text(0); }, type);
  if (!rows) throw std::runtime_error(rows.error().text());
  return {rows->begin(), rows->end()};
}

// The order of the vector is part of the expectation: it is the physical column order, as
// columns_of returns it.
struct TableColumns {
  const char* table;
  std::vector<std::string> columns;
};

// Every table of a current database with its columns in physical order; the
// two added user_settings columns come last because the migration adds them.
inline const TableColumns kCurrentTables[] = {
    {"local_users",
     {"id", "login", "email", "full_name", "timezone", "pin_hash", "pin_salt", "password_hash", "password_salt",
      "is_admin", "created_at", "last_login_at", "encrypted_refresh_token", "last_sync_at", "last_seen_at"}},
    {"clients",
     {"id", "user_id", "workspace_id", "created_by", "name", "color", "archived", "updated_at", "deleted_at",
      "is_synced"}},
    {"projects",
     {"id", "user_id", "workspace_id", "created_by", "client_id", "name", "color", "archived", "billable_default",
      "hourly_rate", "budget", "currency", "updated_at", "deleted_at", "is_synced"}},
    {"tags",
     {"id", "user_id", "workspace_id", "created_by", "name", "color", "archived", "updated_at", "deleted_at",
      "is_synced"}},
    {"time_entries",
     {"id",
      "user_id",
      "workspace_id",
      "created_by",
      "project_id",
      "task",
      "description",
      "start_time",
      "end_time",
      "is_billable",
      "is_running",
      "archived",
      "billable_rate",
      "billing_mode",
      "currency",
      "split_from_id",
      "client_id",
      "client_ref_id",
      "continued_from_id",
      "fix_requested",
      "fix_request_text",
      "fix_requested_by",
      "version",
      "created_at",
      "updated_at",
      "deleted_at",
      "is_synced"}},
    {"time_entry_tags", {"time_entry_id", "tag_id"}},
    {"user_settings",
     {"user_id",
      "week_start",
      "time_format",
      "date_format",
      "default_project_id",
      "default_tag_ids",
      "idle_detection_enabled",
      "idle_threshold_min",
      "idle_action",
      "autotracking_enabled",
      "billing_mode",
      "default_hourly_rate",
      "currency",
      "filter_list_limit",
      "theme",
      "custom_theme",
      "language",
      "active_workspace_id",
      "updated_at",
      "ui_state",
      "autotracking_action"}},
    {"app_tracking_rules",
     {"id", "user_id", "app_pattern", "default_project_id", "default_tag_ids", "default_description", "enabled"}},
    {"tracking_ignored", {"id", "user_id", "kind", "value", "created_at"}},
    {"sync_queue",
     {"id", "user_id", "workspace_id", "entity_type", "action", "payload", "retry_count", "last_error", "created_at"}},
    {"sync_state", {"user_id", "last_pull_at", "last_push_at", "last_revision"}},
    {"entity_usage", {"user_id", "entity_type", "entity_id", "score", "updated_at"}},
    {"workspace_members",
     {"workspace_id", "user_id", "role", "color", "display_name", "label", "email", "status", "last_seen_at"}},
    {"workspaces",
     {"workspace_id", "user_id", "name", "is_personal", "is_default", "color", "archived_at", "settings", "role",
      "updated_at"}},
    {"workspace_updates", {"workspace_id", "user_id", "name", "color", "updated_at"}},
    {"sync_revisions", {"user_id", "workspace_id", "last_revision"}},
    {"sync_origins", {"user_id", "database_id", "run_id", "seen_revision"}},
    {"sync_restored_keeps", {"user_id"}},
    {"sync_restored_keeps_others", {"user_id"}},
    {"refused_requests", {"user_id", "entry_id", "text", "told", "refused_at"}},
    {"kept_copies", {"copy_id", "user_id", "original_id", "original_workspace_id", "original_updated_at", "copied_at"}},
};

// The instant of a stamp text, for fixed clocks.
inline records::Instant instant_of(std::string_view text) {
  // A malformed text throws at once, so a typing error in a test cannot pass as some other
  // instant.
  auto instant = records::parse_rfc3339(text);
  if (!instant) throw std::runtime_error("bad instant in test: " + std::string(text));
  return *instant;
}

}  // namespace th::store::testing

namespace th::store::testing {

// A memory database with queuing switched on and a pinned clock.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Switched on explicitly, because with queuing off an enqueue succeeds without writing a row,
    // and queue tests would fail far from the cause.
    db.set_sync_queuing(SyncQueuing::on);
    db.set_clock(clock);
  }

  // Reads any single integer, not only a COUNT; tests also use it for flags such as is_synced.
  std::int64_t count(const std::string& sql) { return integer_of(db, sql); }
  std::optional<std::string> text(const std::string& sql) {
    // A failed query throws. Otherwise there are two layers of optional, one for a missing row and
    // one for a NULL column, and value_or folds them together: both come back as nullopt, so a
    // test cannot tell them apart here.
    auto row = query_first(db, sql, read_optional_text0);
    if (!row) throw std::runtime_error(sql + ": " + row.error().text());
    return row->value_or(std::nullopt);
  }

  records::FixedClock clock{instant_of("2025-03-09T14:05:00+00:00")};
  // Opened when the fixture is constructed, so it is ready before any SetUp runs. Derived fixtures
  // still have to call the base SetUp for the clock and the queuing.
  Connection db = must(open_memory_database());
};

}  // namespace th::store::testing

namespace th::store::testing {

// A finished entry of u1 with only the required fields filled in.
inline records::TimeEntry make_entry(std::string id, std::string task, std::string start_time,
                                     std::optional<std::string> workspace_id = std::nullopt) {
  records::TimeEntry e;
  e.id = std::move(id);
  e.user_id = "u1";
  e.task = std::move(task);
  e.start_time = std::move(start_time);
  // Copied from the field, because the start_time parameter has already been moved from. Equal
  // times make a finished entry of zero length.
  e.end_time = e.start_time;
  e.workspace_id = std::move(workspace_id);
  // Earlier than the fixture's pinned clock of 2025-03-09, so a change stamped by that clock is
  // newer than the entry.
  e.updated_at = "2025-01-01T00:00:00+00:00";
  return e;
}

// Caches a personal and a shared workspace for u1.
inline void cache_two_workspaces(Connection& db) {
  // The two rows differ in every flag: w-me is personal, default and owned, while w-team is
  // neither personal nor default and u1 is only a member.
  must_run(db,
           "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, role) VALUES "
           "('w-me', 'u1', 'Me', 1, 1, 'owner'), ('w-team', 'u1', 'Team', 0, 0, 'member');");
}

// The active workspace of u1 for a scope case: none, or a workspace id.
inline void set_active(Connection& db, const std::optional<std::string>& workspace_id) {
  // Removes the whole settings row of u1, not just the workspace, so settings a test stored before
  // this call are lost. Starting from no row lets a test call this repeatedly to move between
  // scopes, and without an id it simply stays that way.
  must_run(db, "DELETE FROM user_settings WHERE user_id = 'u1'");
  if (workspace_id) {
    // Runs right after the delete, so it has to work when u1 has no settings row yet.
    auto status = store_active_workspace(db, "u1", *workspace_id);
    if (!status) throw std::runtime_error(status.error().text());
  }
}

}  // namespace th::store::testing
