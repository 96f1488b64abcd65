// The push of the sync queue: the user's rows in entity order, in batches of 100, each row removed, recorded or kept by the answer.
//
// Ids in the push are the queue's row ids and the records carry the client's
// own ids, so sending a batch again after a lost answer applies nothing twice
// on the server. Only the rows of the batch just sent are ever touched by its
// answer: an id the batch did not hold changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/time_entry.hpp"
#include "records/wire.hpp"
#include "state/sync_worker.hpp"
#include "store/database.hpp"
#include "store/sync_queue.hpp"
#include "sync/push_pipeline.hpp"
#include "sync/session.hpp"

namespace th::sync {

// A refusal whose reason starts with this is final for the row as queued: a
// role does not change by sending again. The row stays queued with its error
// (listed, discardable, sent again by a full re-sync) but is not sent again.
inline constexpr std::string_view kForbiddenReason = "forbidden";
// The server's refusal of a change stamped further past its clock than it
// takes: the row it holds is then stamped no later than its clock.
inline constexpr std::string_view kStampAheadReason = "updated_at lies more than a day past the server's clock";
// The code of the server's refusal of an entry sent under a maker who is no
// owner or member of its workspace there (an owner re-sending a member's
// entries to a server put back from before the member joined). The row keeps
// the code as its error and goes again each cycle: an invite makes it go.
inline constexpr std::string_view kMakerNotMemberCode = "maker_not_member";
// The code of the server's refusal of a push that would take the account
// past its storage budget.
inline constexpr std::string_view kStorageFullCode = "account_storage_full";

// "client" 0, "project" 1, "tag" 2, "settings" 3, "time_entry" 4, else 5.
int entity_rank(std::string_view entity_type);
// A queue row id as the server echoes it: an optional sign, then digits only,
// within the signed 64-bit range.
std::optional<std::int64_t> parse_operation_id(std::string_view text);
// Stable: entity rank, then row id.
void sort_for_push(std::vector<store::PushQueueRow>& rows);
// Sets "workspace_id" on an object payload (not settings) that has none, a
// null or the empty text; an empty default changes nothing.
void fill_workspace(json::Value& payload, std::string_view entity_type, std::string_view default_workspace);

// A stored time entry as the push sends it: its JSON form plus "deleted_at",
// keys written straight in byte order as the value of that form would give
// them, so that the body needs no sorting.
void write_push_entry(json::Writer& w, const records::TimeEntry& entry, const std::optional<std::string>& deleted_at);

// Change numbers first to last that one push request's writes took.
struct RevisionRange {
  std::int64_t first = 0;
  std::int64_t last = 0;

  bool operator==(const RevisionRange&) const = default;
};

// A change request of the user's that the server did not take (another was
// open, or they may no longer ask): taken back here, its text kept.
struct RefusedRequest {
  std::string entry_id;
  std::string text;

  bool operator==(const RefusedRequest&) const = default;
};

// Each change request the server did not take and the person has not been
// told of, as a notification of this device's own, marked told: about which
// entry, whether another request of it is open (as the last pull brought
// it), and the text they asked with, for the page to offer when they ask
// again. The refusals stay kept in the store until then (store_fix_request)
// or until dropped, so a restart before the page looks loses neither.
Result<std::vector<records::TaskNotification>> take_refused_request_notices(store::Connection& db,
                                                                            std::string_view user_id);

struct PushCounts {
  std::int64_t applied = 0;
  std::int64_t rejected = 0;
  // Of the rejected, the changes that were lost: the device held something
  // else than the server's copy it took in their place.
  std::int64_t overruled = 0;
  // Changes left queued because the account's space on the server is used
  // up; they go as soon as something makes room.
  std::int64_t waiting_for_room = 0;
  std::vector<RefusedRequest> refused_requests{};
  // Of the overruled, the changes kept as copies in the personal workspace:
  // the user's own entries handed to someone else meanwhile.
  std::int64_t kept = 0;

  bool operator==(const PushCounts&) const = default;
};

// The pull cursor moved past the push's own writes: as long as the ranges
// follow on from `since` without a gap, no one else wrote in between and the
// rows up to the last are the ones just sent, so pulling them back would
// bring nothing new. A gap stops it there.
std::int64_t past_own_writes(std::int64_t since, std::vector<RevisionRange> ranges);

// What the answer of one batch does to the queue: applied and last-write-wins
// rows leave it; a refusal that carries the server's copy of the row puts
// that copy in place of the local row and the row leaves the queue too;
// other refusals are recorded on their rows, and a project
// refused for its missing client flags that client unsent. Each row of the
// batch is acted on once at most; ids not in the batch are passed over.
Result<PushCounts> apply_push_answer(store::Connection& db, std::string_view user_id,
                                     const std::vector<SentOperation>& batch, const records::PushResponse& answer);

// The whole push of one cycle, its batches moved by a PushPipeline in
// `mode`; the counts over all batches. When given, `own_writes` receives the
// ranges the server told for the push's requests whose rows are all as this
// desktop stores them (none the server stamped with its own time). Records
// never taken, stamped while this device's clock ran ahead, go out stamped
// now; with `refusal_seen_by` (the server's time after it refused them), the
// edits it refused for such a stamp go out stamped now and past that time.
Result<PushCounts> push_sync_queue(store::Connection& db, const WorkerContext& context,
                                   store::Guarded<records::SyncStatus>& status, std::string_view user_id,
                                   std::string_view default_workspace, std::vector<RevisionRange>* own_writes = nullptr,
                                   PushMode mode = PushMode::pipelined,
                                   std::optional<std::string_view> refusal_seen_by = std::nullopt);

}  // namespace th::sync
