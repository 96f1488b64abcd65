// Time entries one at a time: reads, the writes that queue them for sync, and tag links.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/time/time.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"

namespace th::store {

// The select list of every statement that reads whole entries; rows of it
// become records through map_time_entry_row. Tags come by a correlated
// sub-select, not one extra query per entry.
inline constexpr std::string_view kEntryColumns =
    "id, user_id, project_id, task, description, start_time, end_time, is_billable, is_running, archived, "
    "billable_rate, billing_mode, currency, split_from_id, continued_from_id, client_id, client_ref_id, version, "
    "updated_at, workspace_id, created_by, fix_requested, fix_request_text, fix_requested_by, (SELECT "
    "GROUP_CONCAT(tag_id, ',') FROM time_entry_tags WHERE time_entry_id = time_entries.id) AS tags";
// The place of start_time in kEntryColumns.
inline constexpr int kEntryStartColumn = 5;

// A NULL in a required column or a value of the wrong storage class fails the row.
Result<records::TimeEntry> map_time_entry_row(const Statement& row);
// The same reading into an existing record: every field is overwritten, and
// texts keep their storage, so a walk over many rows allocates little.
Status read_time_entry_row(const Statement& row, records::TimeEntry& entry);

// The user's entry by id, live or deleted; no workspace scope.
Result<std::optional<records::TimeEntry>> load_entry(Connection& db, std::string_view user_id,
                                                     std::string_view entry_id);
// The user's running timer in the active workspace's scope: live, running,
// attributed to nobody or to the user, latest start.
Result<std::optional<records::TimeEntry>> load_running_entry(Connection& db, std::string_view user_id);
// Every running entry that counts as the user's, newest start first.
Result<std::vector<records::TimeEntry>> load_running_entries(Connection& db, std::string_view user_id);
// Tag ids in ascending text order.
Result<std::vector<std::string>> load_entry_tag_ids(Connection& db, std::string_view entry_id);

// The payload of a queued time-entry operation: the entry's JSON text (its 25
// keys in field order) followed by "deleted_at", so that a delete reaches the
// server as a delete and no operation on a deleted entry revives it. None
// when the user has no such entry.
Result<std::optional<std::string>> load_entry_payload_json(Connection& db, std::string_view user_id,
                                                           std::string_view entry_id);

// Queues the entry as stored now under `action`; nothing when it does not exist.
Status queue_entry_op(Connection& db, std::string_view user_id, std::string_view entry_id, std::string_view action);

// Inserts the entry (workspace: the record's, else the active one; creator:
// the record's, else the user) and queues "create". Tags are not written.
// Both writes refuse, before anything is written, a start or end that is no
// instant and an end before the start (the kinds entry_bad_start,
// entry_bad_end, entry_end_before_start).
Status insert_entry_row(Connection& db, const records::TimeEntry& entry);
// Overwrites the editable fields of a live entry; queues "update".
Status update_entry_row(Connection& db, const records::TimeEntry& entry);
// Stamps deleted_at (again, when already deleted); queues "delete".
Status soft_delete_entry_row(Connection& db, std::string_view user_id, std::string_view entry_id);
// Ends the user's running timer now, or at its start when that lies ahead of
// the connection's clock (never before it); its id, or none when no timer runs.
Result<std::optional<std::string>> stop_running_entry(Connection& db, std::string_view user_id);
// Ends the running entry `entry_id` the user holds (theirs or another's: the
// caller has checked the right) at `end`, or at its start when that lies
// later; the instant it ended at, or none when no such entry runs. Queues
// "update"; never splits.
Result<std::optional<records::Instant>> stop_entry_at(Connection& db, std::string_view user_id,
                                                      std::string_view entry_id, records::Instant end);
Status store_entry_archived(Connection& db, std::string_view user_id, std::string_view entry_id, bool archived);

// Fix requests: a request recorded on the entry that it be corrected.
Status store_fix_request(Connection& db, std::string_view user_id, std::string_view entry_id,
                         std::string_view request_text);
Status store_fix_resolution(Connection& db, std::string_view user_id, std::string_view entry_id, bool accepted);
Status store_fix_cancel(Connection& db, std::string_view user_id, std::string_view entry_id);
// The clearing shared by resolution and cancel; queues nothing itself.
Status clear_fix_request(Connection& db, std::string_view user_id, std::string_view entry_id);
// The server refused the user's own change request of the entry: the
// request fields leave the user's ask (the next pull brings the server's),
// and the asked text is answered, none when the open request was not theirs.
Result<std::optional<std::string>> take_back_own_request(Connection& db, std::string_view user_id,
                                                         std::string_view entry_id);

// A change request of the user's the server did not take, kept until they
// ask again (store_fix_request) or drop it, across restarts: the text they
// typed, and whether they have been told of it yet.
struct RefusedRequest {
  std::string entry_id;
  std::string text;
  std::string refused_at;

  bool operator==(const RefusedRequest&) const = default;
};
// Keeps the refusal, to be told (again, when refused again).
Status keep_refused_request(Connection& db, std::string_view user_id, std::string_view entry_id, std::string_view text);
// The refusals not told yet, oldest first, marked told as they are answered.
Result<std::vector<RefusedRequest>> take_untold_refused_requests(Connection& db, std::string_view user_id);
// The kept text of the entry's refused request; none when nothing is kept.
Result<std::optional<std::string>> load_refused_request_text(Connection& db, std::string_view user_id,
                                                             std::string_view entry_id);
Status drop_refused_request(Connection& db, std::string_view user_id, std::string_view entry_id);

// Records an owner change the server has already accepted: no version, no stamp, no queue.
Status store_entry_owner(Connection& db, std::string_view user_id, std::string_view entry_id,
                         std::string_view new_owner_id);

// Tag links; neither touches the entry row nor queues anything. Not atomic:
// a failure keeps the links made before it.
Status link_entry_tag(Connection& db, std::string_view entry_id, const std::vector<std::string>& tag_ids);
Status replace_entry_tags(Connection& db, std::string_view entry_id, const std::vector<std::string>& tag_ids);

}  // namespace th::store
