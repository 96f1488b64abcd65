// The tests' reader of the sync queue as stored: every column, in queue order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"

namespace th::store::testing {

// One queued row as it stands in the table.
struct QueueItem {
  std::int64_t id = 0;
  std::string entity_type;
  std::string action;
  std::string payload;  // the record's JSON text
  std::int64_t retry_count = 0;

  bool operator==(const QueueItem&) const = default;
};

// The user's queued operations in ascending id, at most `limit`.
inline Result<std::vector<QueueItem>> next_queue_batch(Connection& db, std::string_view user_id, std::int64_t limit) {
  return query_rows(
      db,
      "SELECT id, entity_type, action, payload, retry_count FROM sync_queue WHERE user_id = ?1 ORDER BY id LIMIT ?2",
      [](const Statement& s) -> Result<QueueItem> {
        return QueueItem{TH_TRY(s.integer(0)), TH_TRY(s.text(1)), TH_TRY(s.text(2)), TH_TRY(s.text(3)),
                         TH_TRY(s.integer(4))};
      },
      user_id, limit);
}

}  // namespace th::store::testing
