// The fixture of the Toggl CSV import tests: an import run through the real store, and what it left.
#pragma once

#include <gtest/gtest.h>

#include "exchange/export.hpp"
#include "exchange/import/import.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "store/sync_queue.hpp"

namespace th::exchange::testing {

// What an import leaves, one line per entry in start order:
// task | description | start | end | billable | client | project | tags | created_by
inline constexpr std::string_view kEntryLines =
    "SELECT e.task || ' | ' || COALESCE(e.description, '-') || ' | ' || e.start_time || ' | ' || "
    "COALESCE(e.end_time, '-') || ' | ' || e.is_billable || ' | ' || COALESCE(c.name, '-') || ' | ' || "
    "COALESCE(p.name, '-') || ' | ' || COALESCE((SELECT GROUP_CONCAT(name, ', ') FROM (SELECT t.name AS name FROM "
    "time_entry_tags et JOIN tags t ON t.id = et.tag_id WHERE et.time_entry_id = e.id ORDER BY t.name)), '-') || "
    "' | ' || COALESCE(e.created_by, '-') FROM time_entries e LEFT JOIN clients c ON c.id = e.client_ref_id LEFT "
    "JOIN projects p ON p.id = e.project_id WHERE e.user_id = ?1 ORDER BY e.start_time, e.task";

class TogglImportTest : public ExchangeTest {
 protected:
  Answer import(const std::string& user, const fs::path& path, const ImportMapping& mapping = {}) {
    progress_.clear();
    return as_text(import_toggl_csv(*state_, user, path.string(), mapping, [this](const records::ImportProgress& p) {
      progress_.push_back(json::record_text(p));
    }));
  }

  std::vector<std::string> entry_lines(const std::string& user) {
    auto db = state_->db.lock();
    auto lines = store::query_rows(*db, kEntryLines, store::read_text0, user);
    if (!lines) ADD_FAILURE() << lines.error().text();
    return lines.value_or(std::vector<std::string>{});
  }

  std::int64_t count(std::string_view table) {
    auto db = state_->db.lock();
    return store::query_one_integer(*db, "SELECT COUNT(*) FROM " + std::string(table)).value();
  }

  // Rows of every table an import writes to.
  std::vector<std::int64_t> written() {
    return {count("time_entries"), count("time_entry_tags"), count("clients"), count("projects"),
            count("tags"),         count("sync_queue")};
  }

  void SetUp() override {
    ExchangeTest::SetUp();
    // As after a normal start-up, so the queue rows an import writes are seen.
    state_->db.lock()->set_sync_queuing(store::SyncQueuing::on);
  }

  std::vector<std::string> progress_;
  bool queue_was_enabled_ = false;
};

}  // namespace th::exchange::testing
