// The time-entry tests' fixture: entries as an earlier sync left them, a row's sync state, the queue as pushed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/json/json.hpp"
#include "store/sql.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/tests/test_support.hpp"

namespace th::store::testing {

// Gives the time-entry tests a known start and strict readers. seed() puts in three entries and
// two tag links; a test then writes through the store and reads the outcome with row(), queue()
// and last_payload(). The readers throw when a read fails or finds nothing to return, so a test
// can't go on with default values; only an empty queue() is a valid answer. kOld is the stamp of
// seeded rows, kNow the one the tests expect from a change.
inline constexpr const char* kNow = "2025-03-09T14:05:00+00:00";
inline constexpr const char* kOld = "2025-01-01T00:00:00+00:00";

class StoreTimeEntries : public StoreFixture {
 protected:
  // Entries as an earlier sync left them: version 3, sent, stamped kOld.
  void seed() {
    // live is running and has an open change request, gone is already deleted, theirs belongs to
    // u2. The stamps repeat kOld's text, so both must change together.
    must_run(db,
             "INSERT INTO time_entries (id, user_id, task, start_time, is_running, version, updated_at, is_synced, "
             "fix_requested, fix_request_text, fix_requested_by, deleted_at) VALUES "
             "('live', 'u1', 'Build', '2025-03-09T08:00:00+00:00', 1, 3, '2025-01-01T00:00:00+00:00', 1, 1, 'why', "
             "'u9', NULL),"
             "('gone', 'u1', 'Plan', '2025-03-08T08:00:00+00:00', 0, 3, '2025-01-01T00:00:00+00:00', 1, 0, NULL, "
             "NULL, '2025-02-01T00:00:00+00:00'),"
             "('theirs', 'u2', 'Read', '2025-03-08T09:00:00+00:00', 0, 3, '2025-01-01T00:00:00+00:00', 1, 0, NULL, "
             "NULL, NULL);"
             "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('live', 't2'), ('live', 't1');");
  }

  struct RowState {
    std::int64_t version = 0;
    std::string updated_at;
    std::int64_t is_synced = 0;
    std::optional<std::string> deleted_at;
  };
  RowState row(const std::string& id) {
    auto state = query_first(
        db, "SELECT version, updated_at, is_synced, deleted_at FROM time_entries WHERE id = ?1",
        [](const Statement& s) -> Result<RowState> {
          return RowState{TH_TRY(s.integer(0)), TH_TRY(s.text(1)), TH_TRY(s.integer(2)), TH_TRY(s.optional_text(3))};
        },
        id);
    // Covers a failed query as well as an id without a row.
    if (!state || !*state) throw std::runtime_error("no row " + id);
    return **state;
  }
  std::vector<QueueItem> queue() {
    auto items = next_queue_batch(db, "u1", 1000);
    if (!items) throw std::runtime_error(items.error().text());
    return *items;
  }
  json::Value last_payload() {
    auto items = queue();
    if (items.empty()) throw std::runtime_error("queue is empty");
    // The tests take the last item as the newest, so this relies on the batch coming in queuing
    // order.
    auto value = json::parse(items.back().payload);
    if (!value) throw std::runtime_error(value.error().text());
    return *value;
  }
};

}  // namespace th::store::testing
