// The sync queue: every local change the server must learn about, one row each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"

namespace th::store {

// One queued operation as the interface lists it.
struct QueueItemView {
  std::int64_t id = 0;
  std::string entity_type;
  std::string action;
  std::int64_t retry_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> workspace_id;  // the row's column, else the payload's member

  bool operator==(const QueueItemView&) const = default;
};

// Keys in field order.
void write_json(json::Writer& writer, const QueueItemView& item);

// One entry of a push request.
struct SyncOperation {
  std::int64_t id = 0;
  std::string entity_type;
  std::string action;
  json::Value payload;
};

// Queues one operation; does nothing on a connection that does not queue. The
// payload is stored as given, neither checked nor parsed.
Status enqueue_sync_op(Connection& db, std::string_view user_id, std::string_view entity_type, std::string_view action,
                       std::string_view payload);
// Operations queued on any connection of this process so far: a figure that
// moved tells that a pending count shown may be behind the queue.
std::uint64_t queued_operations();

// One queued operation as the push reads it.
struct PushQueueRow {
  std::int64_t id = 0;
  std::string entity_type;
  std::string action;
  std::string payload;                  // the queued JSON text; empty for a time entry
  std::optional<std::string> entry_id;  // a time entry's "id" when its payload is an object holding it as text
};
// The user's rows for one push, in ascending id, in one read; rows whose last
// error starts with `held_prefix` are left out. A time entry is sent as stored
// now, so of its queued payload only the id is read, not the whole text.
Result<std::vector<PushQueueRow>> load_push_queue(Connection& db, std::string_view user_id,
                                                  std::string_view held_prefix);

// The clock as one push reads it. A record the server has never taken (a
// create of it is still queued) whose stamp lies more than half a day past
// it was made while the device's clock ran ahead. Nobody else holds such a
// record to compare stamps with, so it goes out stamped `now` instead.
struct PushClock {
  std::string now;
  records::Instant bound;
  std::string bound_text;

  // Whether `stamp` lies past the bound; a stamp that does not read does not.
  bool ran_ahead(std::string_view stamp) const;
};
// `floor`, when given and not itself ahead, is a time the stamps go past by
// a millisecond: the server's time after it refused a change of a row, so
// that the row's stamp there lies before it.
PushClock push_clock(const Connection& db, std::optional<std::string_view> floor = std::nullopt);

// The clients, projects and tags of `rows` stamped ahead: stamped now in the
// store and in their queued payloads in `rows`. The records restamped. Time
// entries go out as stored, so each is stamped as its batch is built (below).
Result<std::int64_t> restamp_unsent_references_ahead(Connection& db, std::string_view user_id,
                                                     std::vector<PushQueueRow>& rows, const PushClock& clock);

// The user's entries whose queued edits (not their create) the server
// refused with `reason` and whose stamp still lies past `clock`'s bound:
// stamped by this device's clock while it ran ahead, which it no longer
// does. In id order, each once.
Result<std::vector<std::string>> load_entries_refused_ahead(Connection& db, std::string_view user_id,
                                                            std::string_view reason, const PushClock& clock);

// The entries of `entry_ids`, sent stamped now, stamped now in the store too,
// each unless its stamp no longer lies ahead (changed since it was read). The
// entries restamped.
Result<std::int64_t> restamp_entries_ahead(Connection& db, std::string_view user_id,
                                           std::span<const std::string> entry_ids, const PushClock& clock);

// A time entry of the user as stored now, deleted or not, for the push.
struct PushEntry {
  records::TimeEntry entry;
  std::optional<std::string> deleted_at;
};
Result<std::optional<PushEntry>> load_push_entry(Connection& db, std::string_view user_id, std::string_view entry_id);
// The entries of one push batch in one read, by id; an id the user has no
// entry for is absent. One unreadable row fails the whole read.
Result<std::unordered_map<std::string, PushEntry>> load_push_entries(Connection& db, std::string_view user_id,
                                                                     const std::vector<std::string_view>& entry_ids);
// The pending figure of the sync status; fails with "counting sync queue".
Result<std::int64_t> count_queue(Connection& db, std::string_view user_id);
// The user's rows the server refused that wait in the queue to be sent
// again (their last error set, and not starting with `held_prefix`, which
// marks rows that are not sent again), for the sync status to say so.
Result<std::int64_t> count_retried_queue(Connection& db, std::string_view user_id, std::string_view held_prefix);
// Of those, the rows whose record is stamped past `stamp` (an RFC 3339 time).
Result<std::int64_t> count_retried_queue_stamped_after(Connection& db, std::string_view user_id,
                                                       std::string_view held_prefix, std::string_view stamp);
// The user's queued time entries whose last refusal is exactly `error`, by
// workspace and maker: the workspace's name as cached (its id when not), the
// maker's name as the cached member list has it (empty when it has none), the
// entries and the queue rows.
struct HeldByMaker {
  std::string workspace;
  std::string maker;
  std::int64_t entries = 0;
  std::int64_t rows = 0;

  bool operator==(const HeldByMaker&) const = default;
};
Result<std::vector<HeldByMaker>> count_held_by_maker(Connection& db, std::string_view user_id, std::string_view error);
Result<std::vector<QueueItemView>> load_queue_view(Connection& db, std::string_view user_id, std::int64_t limit);

Status remove_queue_item(Connection& db, std::int64_t id);
// All or nothing, in one transaction; an empty list does nothing.
Status remove_queue_items(Connection& db, const std::vector<std::int64_t>& ids);
// The server refused the operation: counted, kept and sent again next cycle.
Status record_push_failure(Connection& db, std::int64_t id, std::string_view reason);

// The user discards one item: false when the user has no such row. The record
// it carried counts as sent afterwards.
Result<bool> drop_queue_item(Connection& db, std::string_view user_id, std::int64_t id);
// Discards the user's items of one workspace and marks its records as sent;
// the number of queue rows deleted.
Result<std::int64_t> drop_workspace_queue(Connection& db, std::string_view user_id, std::string_view workspace_id);

}  // namespace th::store
