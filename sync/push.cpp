// The push of the sync queue: ordering, batches, the time entries as stored now, and the answer's effect on each row.
#include "sync/push.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "store/pull_merge.hpp"
#include "store/resync.hpp"
#include "store/sql.hpp"
#include "store/sync_bookkeeping.hpp"
#include "store/time_entries.hpp"
#include "store/workspace_adoption.hpp"
#include "sync/answers.hpp"
#include "sync/client.hpp"

namespace th::sync {

void write_push_entry(json::Writer& w, const records::TimeEntry& e, const std::optional<std::string>& deleted_at) {
  records::write_time_entry_in_key_order(w, e, deleted_at);
}

namespace {

bool is_damage(const Error& error) { return error.is_db_corrupt() || error.cause() == ErrorKind::damaged; }

// The entries of a batch's time-entry rows by id; none: read them one by one.
using BatchEntries = std::optional<std::unordered_map<std::string, store::PushEntry>>;

// The batch's time entries as stored now, in one read; when that read fails
// short of damage, none, and they are read one by one so that an entry that
// cannot be read just now holds back only its own row.
Result<BatchEntries> load_batch_entries(store::Connection& db, std::string_view user_id,
                                        std::span<const store::PushQueueRow> rows) {
  std::vector<std::string_view> ids;
  for (const store::PushQueueRow& row : rows) {
    if (row.entity_type == "time_entry" && row.entry_id) ids.push_back(*row.entry_id);
  }
  auto entries = store::load_push_entries(db, user_id, ids);
  if (entries) return BatchEntries(std::move(*entries));
  if (is_damage(entries.error())) return fail(std::move(entries).error());
  return BatchEntries{};
}

// Whether the payload carries its own time of change; without one the
// server stamps the row with its own time, which only a pull brings back.
bool has_stamp(const json::Value& payload) {
  if (!payload.is_object()) return false;
  auto found = payload.find("updated_at");
  return found != payload.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

// What a batch's builder needs to stamp an entry made while the clock ran
// ahead: the push's clock, and the entries the server has never taken (a
// create of each is among the push's rows) or whose edits it refused for
// such a stamp.
struct EntryRestamp {
  const store::PushClock& clock;
  const std::unordered_set<std::string_view>& unsent;
};

// Writes one operation of the batch's body, or nothing when the row is not
// to be sent now; the operation as sent, for acting on the answer. A
// time-entry row whose entry is gone leaves the queue; one whose entry cannot
// be read just now stays for the next cycle.
Result<std::optional<SentOperation>> write_operation(store::Connection& db, std::string_view user_id,
                                                     std::string_view default_workspace, const EntryRestamp& restamp,
                                                     const store::PushQueueRow& row, BatchEntries& batch_entries,
                                                     json::Writer& body, BuiltBatch& batch) {
  auto begin = [&]() -> json::Writer& {
    body.begin_object().key("action").string(row.action).key("entity_type").string(row.entity_type);
    std::string id;
    json::append_integer(id, row.id);
    return body.key("id").string(id).key("payload");
  };
  if (row.entity_type == "time_entry") {
    // Sent as stored now, not as queued: the queued copy may be older.
    if (!row.entry_id) {
      TH_TRY_VOID(store::remove_queue_item(db, row.id));
      return std::optional<SentOperation>{};
    }
    store::PushEntry* stored = nullptr;
    std::optional<store::PushEntry> single;
    if (batch_entries) {
      auto found = batch_entries->find(*row.entry_id);
      if (found != batch_entries->end()) stored = &found->second;
    } else {
      auto loaded = store::load_push_entry(db, user_id, *row.entry_id);
      if (!loaded) {
        // A busy or locked store is no reason to forget the change; damage ends the push.
        if (is_damage(loaded.error())) return fail(std::move(loaded).error());
        return std::optional<SentOperation>{};
      }
      single = std::move(*loaded);
      if (single) stored = &*single;
    }
    if (stored == nullptr) {
      TH_TRY_VOID(store::remove_queue_item(db, row.id));
      return std::optional<SentOperation>{};
    }
    // Filled in place: a second row of the same entry gets the same text.
    records::TimeEntry& entry = stored->entry;
    if (!default_workspace.empty() && (!entry.workspace_id || entry.workspace_id->empty())) {
      entry.workspace_id = std::string(default_workspace);
    }
    // Read here, on the builder's thread, rather than looked up for the
    // whole queue before the first batch goes out: that look-up held up the
    // push of 10,000 new entries by 13 ms (sync_bench).
    if (restamp.unsent.contains(entry.id) && restamp.clock.ran_ahead(entry.updated_at)) {
      entry.updated_at = restamp.clock.now;
      batch.restamped_entries.push_back(entry.id);
    }
    write_push_entry(begin(), entry, stored->deleted_at);
    body.end_object();
    if (entry.updated_at.empty()) batch.stamped = false;
    return std::optional<SentOperation>(SentOperation{row.id, row.entity_type, nullptr, entry.id, row.action});
  }
  json::Value payload = json::parse(row.payload).value_or(nullptr);
  fill_workspace(payload, row.entity_type, default_workspace);
  if (!has_stamp(payload)) batch.stamped = false;
  begin().value(payload).end_object();
  return std::optional<SentOperation>(SentOperation{row.id, row.entity_type, std::move(payload), {}, row.action});
}

// The batch of `rows` as it goes out; `db` is the connection of the thread building it.
Result<BuiltBatch> build_batch(store::Connection& db, std::string_view user_id, std::string_view default_workspace,
                               std::string_view client_id, const EntryRestamp& restamp,
                               std::span<const store::PushQueueRow> rows) {
  auto entries = TH_TRY(load_batch_entries(db, user_id, rows));
  BuiltBatch batch;
  // Written as it is built, every key in byte order at every depth as a value
  // would give them (a payload value writes its members so), without a value
  // for the body or its entries.
  json::Writer body;
  body.reserve(rows.size() * 1024);
  body.begin_object().key("client_id").string(client_id).key("entries").begin_array();
  for (const store::PushQueueRow& row : rows) {
    std::optional<SentOperation> sent =
        TH_TRY(write_operation(db, user_id, default_workspace, restamp, row, entries, body, batch));
    if (sent) batch.operations.push_back(std::move(*sent));
  }
  body.end_array().end_object();
  batch.body = body.take();
  return batch;
}

void report_progress(store::Connection& db, store::Guarded<records::SyncStatus>& status, std::string_view user_id,
                     const PushCounts& counts) {
  auto count = store::count_queue(db, user_id);
  auto locked = status.lock();
  locked->pending = count ? *count : 0;
  locked->progress_done = counts.applied + counts.rejected;
  locked->progress_total = locked->pending + locked->progress_done;
}

// The payload's text "id", as the operation was sent.
std::optional<std::string> sent_id(const SentOperation& operation) {
  if (!operation.payload.is_object()) return std::nullopt;
  auto found = operation.payload.find("id");
  if (found == operation.payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

template <class Row>
const Row* kept_row(const std::vector<Row>& rows, std::string_view id) {
  for (const Row& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Takes the server's copy the answer carries for the refused operation's
// record in place of the local row. None when it carries none; else whether
// the local row held a change the server did not keep.
Result<std::optional<bool>> take_server_copy(store::Connection& db, std::string_view user_id,
                                             const SentOperation& operation, const records::PushResponse& answer) {
  if (!answer.kept) return std::optional<bool>{};
  const records::PullResponse& kept = *answer.kept;
  if (operation.entity_type == "time_entry") {
    const records::RemoteEntry* entry = kept_row(kept.time_entries, operation.entry_id);
    if (entry == nullptr || operation.entry_id.empty()) return std::optional<bool>{};
    return std::optional<bool>(TH_TRY(store::take_server_entry(db, user_id, *entry)));
  }
  const std::optional<std::string> id = sent_id(operation);
  if (!id) return std::optional<bool>{};
  const std::pair<std::string_view, const std::vector<records::RemoteRef>*> tables[] = {
      {"client", &kept.clients}, {"project", &kept.projects}, {"tag", &kept.tags}};
  for (const auto& [type, rows] : tables) {
    if (operation.entity_type != type) continue;
    const records::RemoteRef* record = kept_row(*rows, *id);
    if (record == nullptr) return std::optional<bool>{};
    const std::string_view table = type == "client" ? "clients" : type == "project" ? "projects" : "tags";
    return std::optional<bool>(TH_TRY(store::take_server_reference(db, user_id, table, *record)));
  }
  return std::optional<bool>{};
}

// The user's entry, changed here, was handed to someone else meanwhile: the
// server refuses the change and sends the entry as the new maker has it. The
// change is not thrown away: it becomes the user's own copy in their personal
// workspace, queued, before the server's copy replaces the row here. Whether
// a copy was kept.
Result<bool> keep_change_of_handed_entry(store::Connection& db, std::string_view user_id,
                                         const SentOperation& operation, const records::Rejection& rejection,
                                         const records::PushResponse& answer) {
  if (operation.entity_type != "time_entry" || rejection.reason != kForbiddenReason || !answer.kept) return false;
  if (operation.action != "create" && operation.action != "update") return false;
  const records::RemoteEntry* entry = kept_row(answer.kept->time_entries, operation.entry_id);
  if (entry == nullptr || !entry->created_by || entry->created_by->empty() || *entry->created_by == user_id) {
    return false;
  }
  return TH_TRY(store::keep_entry_in_personal_workspace(db, user_id, operation.entry_id)).has_value();
}

// A client, project or tag whose create the server refused as not the sender's to make, and of
// which it sent no copy, is none the server keeps: it leaves this device rather than go on
// filtering lists and waiting in the queue. Whether it went.
Result<bool> drop_refused_create(store::Connection& db, std::string_view user_id, const SentOperation& operation,
                                 const records::Rejection& rejection) {
  if (operation.action != "create" || rejection.reason != kForbiddenReason) return false;
  const std::optional<std::string> id = sent_id(operation);
  if (!id) return false;
  const std::string_view table = operation.entity_type == "client"    ? "clients"
                                 : operation.entity_type == "project" ? "projects"
                                 : operation.entity_type == "tag"     ? "tags"
                                                                      : "";
  if (table.empty()) return false;
  return store::drop_refused_reference(db, user_id, table, *id);
}

// Whether the row's change can only shrink what the account holds on the
// server: a delete, or a record that is deleted as it goes out.
bool never_grows(const store::PushQueueRow& row, const std::set<std::string, std::less<>>& deleted_entries) {
  if (row.action == "delete") return true;
  if (row.entity_type == "time_entry") return row.entry_id && deleted_entries.contains(*row.entry_id);
  auto payload = json::parse(row.payload);
  if (!payload || !payload->is_object()) return false;
  auto deleted = payload->find("deleted_at");
  return deleted != payload->end() && deleted->is_string() && !deleted->get_ref<const std::string&>().empty();
}

// After the server refused a batch for the account's storage budget: the
// rows of this push still queued go again in parts, those that cannot grow
// the account first, then the rest. A refused part is halved, and its second
// half goes only when all of the first was taken: the rows that fit, in
// queue order, are found in about the log of a batch's size of requests,
// not one per row. Growing rows stop at the first batch not taken whole.
// The rows left waiting for room, in queue order.
Result<std::vector<store::PushQueueRow>> send_in_parts(store::Connection& db, const WorkerContext& context,
                                                       const std::string& url, std::string_view user_id,
                                                       const std::vector<store::PushQueueRow>& read,
                                                       const BatchBuilder& build, const AnswerAction& act) {
  std::set<std::int64_t> of_this_push;
  for (const store::PushQueueRow& row : read) of_this_push.insert(row.id);
  std::vector<store::PushQueueRow> left = TH_TRY(store::load_push_queue(db, user_id, kForbiddenReason));
  std::erase_if(left, [&](const store::PushQueueRow& row) { return !of_this_push.contains(row.id); });
  sort_for_push(left);

  std::set<std::string, std::less<>> deleted_entries;
  std::vector<std::string_view> entry_ids;
  for (const store::PushQueueRow& row : left) {
    if (row.entity_type == "time_entry" && row.entry_id) entry_ids.push_back(*row.entry_id);
  }
  // Unread, an entry counts as one that may grow: it only waits longer.
  if (auto entries = store::load_push_entries(db, user_id, entry_ids)) {
    for (const auto& [id, entry] : *entries) {
      if (entry.deleted_at) deleted_entries.insert(id);
    }
  }
  const auto first_growing = std::stable_partition(
      left.begin(), left.end(), [&](const store::PushQueueRow& row) { return never_grows(row, deleted_entries); });
  const auto shrinking = static_cast<std::size_t>(first_growing - left.begin());

  const PushPipeline serial{context, db, url, PushMode::serial};
  std::vector<store::PushQueueRow> waiting;
  const auto wait = [&](std::span<const store::PushQueueRow> rows) {
    waiting.insert(waiting.end(), rows.begin(), rows.end());
  };
  // How much of `part` was taken: all of it, some of it, or nothing. Of
  // growing rows, once the room ran out within a first half, the second
  // waits unasked; rows that cannot grow the account are each asked.
  enum class Taken { none, some, all };
  std::function<Result<Taken>(std::span<const store::PushQueueRow>, bool)> send =
      [&](std::span<const store::PushQueueRow> part, bool growing) -> Result<Taken> {
    Status sent = serial.run(part, build, act);
    if (sent) return Taken::all;
    if (refusal_code(sent.error()) != kStorageFullCode) return fail(std::move(sent).error());
    if (part.size() == 1) {
      wait(part);
      return Taken::none;
    }
    const std::size_t half = part.size() / 2;
    const Taken first = TH_TRY(send(part.first(half), growing));
    if (growing && first != Taken::all) {
      wait(part.subspan(half));
      return first;
    }
    const Taken second = TH_TRY(send(part.subspan(half), growing));
    if (first == second) return first;
    return Taken::some;
  };
  const std::span<const store::PushQueueRow> all(left);
  for (std::size_t at = 0; at < all.size();) {
    // A batch never mixes the two kinds, so a refusal of growing rows never holds back a delete.
    const std::size_t end = std::min(at + kPushBatchSize, at < shrinking ? shrinking : all.size());
    const Taken taken = TH_TRY(send(all.subspan(at, end - at), at >= shrinking));
    if (taken != Taken::all && at >= shrinking) {
      wait(all.subspan(end));
      break;
    }
    at = end;
  }
  return waiting;
}

// The number of records the person changed among `rows`: an entry edited
// twice since it last went is one change waiting, not two.
std::int64_t changed_records(std::span<const store::PushQueueRow> rows) {
  std::set<std::string> records;
  for (const store::PushQueueRow& row : rows) {
    std::optional<std::string> id = row.entry_id;
    if (!id && row.entity_type != "time_entry") {
      if (auto payload = json::parse(row.payload); payload && payload->is_object()) {
        auto found = payload->find("id");
        if (found != payload->end() && found->is_string()) id = found->get<std::string>();
      }
    }
    records.insert(row.entity_type + '\n' + (id ? *id : "#" + std::to_string(row.id)));
  }
  return static_cast<std::int64_t>(records.size());
}

// How long rows left waiting for room are held back while nothing changes:
// a minute, then twice as long each time it runs out unchanged, at most a
// quarter of an hour; the budget may be raised, or another device of the
// account delete, without this one hearing of it.
std::chrono::seconds room_wait_hold(int repeats) {
  constexpr std::chrono::seconds kFirst{60};
  constexpr std::chrono::seconds kLongest{15 * 60};
  return std::min(kFirst * (std::int64_t{1} << std::min(repeats, 4)), kLongest);
}

// Who pushes where, as the hold is kept for it.
struct Pusher {
  std::string_view user_id;
  std::string api_base;
  std::string access_token;

  bool holds(const state::RoomWait& wait) const {
    return wait.user_id == user_id && wait.api_base == api_base && wait.access_token == access_token;
  }
};

}  // namespace

std::int64_t past_own_writes(std::int64_t since, std::vector<RevisionRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const RevisionRange& a, const RevisionRange& b) { return a.first < b.first; });
  for (const RevisionRange& range : ranges) {
    if (range.first > range.last) continue;
    if (range.first > since + 1) break;
    since = std::max(since, range.last);
  }
  return since;
}

int entity_rank(std::string_view entity_type) {
  if (entity_type == "client") return 0;
  if (entity_type == "project") return 1;
  if (entity_type == "tag") return 2;
  if (entity_type == "settings") return 3;
  if (entity_type == "time_entry") return 4;
  return 5;
}

std::optional<std::int64_t> parse_operation_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

void sort_for_push(std::vector<store::PushQueueRow>& rows) {
  auto before = [](const store::PushQueueRow& a, const store::PushQueueRow& b) {
    const int rank_a = entity_rank(a.entity_type);
    const int rank_b = entity_rank(b.entity_type);
    if (rank_a != rank_b) return rank_a < rank_b;
    return a.id < b.id;
  };
  // The queue comes in row order, mostly of one kind: then it is in push
  // order already, and moving every row through a sort before the first
  // batch can go out would find nothing to change.
  if (std::is_sorted(rows.begin(), rows.end(), before)) return;
  std::stable_sort(rows.begin(), rows.end(), before);
}

void fill_workspace(json::Value& payload, std::string_view entity_type, std::string_view default_workspace) {
  if (default_workspace.empty() || entity_type == "settings" || !payload.is_object()) return;
  auto found = payload.find("workspace_id");
  const bool missing = found == payload.end() || found->is_null() ||
                       (found->is_string() && found->get_ref<const std::string&>().empty());
  if (missing) payload["workspace_id"] = std::string(default_workspace);
}

Result<PushCounts> apply_push_answer(store::Connection& db, std::string_view user_id,
                                     const std::vector<SentOperation>& batch, const records::PushResponse& answer) {
  std::map<std::int64_t, const SentOperation*> sent;
  for (const SentOperation& operation : batch) sent.emplace(operation.id, &operation);
  std::set<std::int64_t> handled;
  // Only a row of this batch, and only once: an answer naming anything else
  // must not remove or mark a row it was never sent.
  auto take = [&](std::string_view text) -> const SentOperation* {
    auto id = parse_operation_id(text);
    if (!id) return nullptr;
    auto found = sent.find(*id);
    if (found == sent.end() || !handled.insert(*id).second) return nullptr;
    return found->second;
  };

  PushCounts counts;
  std::vector<std::int64_t> done;
  bool client_flagged = false;
  for (const std::string& id : answer.applied) {
    if (const SentOperation* operation = take(id)) {
      done.push_back(operation->id);
      ++counts.applied;
    }
  }
  for (const records::Rejection& rejection : answer.rejected) {
    const SentOperation* operation = take(rejection.id);
    if (operation == nullptr) continue;
    if (TH_TRY(keep_change_of_handed_entry(db, user_id, *operation, rejection, answer))) ++counts.kept;
    // A request the server did not take is not held: the ask leaves the
    // entry and the row the queue, and its text is kept in the store, to be
    // told once and offered when the person asks again, whenever the page
    // next looks. Taken back before the server's copy replaces the row,
    // which would leave nothing of the ask to keep.
    const bool refused_request =
        rejection.reason == kForbiddenReason && operation->action == "fix_request" && !operation->entry_id.empty();
    if (refused_request) {
      std::optional<std::string> asked = TH_TRY(store::take_back_own_request(db, user_id, operation->entry_id));
      TH_TRY_VOID(store::keep_refused_request(db, user_id, operation->entry_id, asked.value_or(std::string())));
      counts.refused_requests.push_back({operation->entry_id, asked.value_or(std::string())});
    }
    // What the device shows becomes what the server keeps, in this cycle:
    // for a refused request, the server's request fields (without a copy,
    // the pull brings them).
    std::optional<bool> overruled = TH_TRY(take_server_copy(db, user_id, *operation, answer));
    if (!overruled && TH_TRY(drop_refused_create(db, user_id, *operation, rejection))) overruled = true;
    // The refused request is told as such; it lost no change of the entry's.
    if (refused_request) overruled = false;
    if (overruled && *overruled) ++counts.overruled;
    // The server's reasons and codes are tokens: compared whole, never searched.
    if (overruled || rejection.reason == "last-write-wins") {
      done.push_back(operation->id);
    } else {
      if (operation->entity_type == "project" && rejection.code == "missing_client" && operation->payload.is_object()) {
        auto client = operation->payload.find("client_id");
        if (client != operation->payload.end() && client->is_string()) {
          // A failure here only delays the client to a later refusal.
          client_flagged =
              store::flag_client_unsynced(db, client->get<std::string>(), user_id).has_value() || client_flagged;
        }
      }
      // Kept as its code where the status and the queue list name the cause from it.
      const bool coded = rejection.code == kMakerNotMemberCode;
      TH_TRY_VOID(store::record_push_failure(db, operation->id, coded ? rejection.code : rejection.reason));
    }
    ++counts.rejected;
  }
  TH_TRY_VOID(store::remove_queue_items(db, done));
  // Queued now, so that marking the pushed references sent at the end of this
  // push does not take the flag back before the next cycle sends the client.
  if (client_flagged) (void)store::queue_unsynced_references(db, user_id);
  return counts;
}

Result<std::vector<records::TaskNotification>> take_refused_request_notices(store::Connection& db,
                                                                            std::string_view user_id) {
  std::vector<records::TaskNotification> notes;
  for (const store::RefusedRequest& refused : TH_TRY(store::take_untold_refused_requests(db, user_id))) {
    auto loaded = store::load_entry(db, user_id, refused.entry_id);
    // An entry gone meanwhile has nothing left to ask about.
    if (!loaded || !*loaded) continue;
    const std::optional<records::TimeEntry>& entry = *loaded;
    const bool open = entry->fix_requested && entry->fix_requested_by && *entry->fix_requested_by != user_id;
    records::TaskNotification note;
    note.id = "refused-request-" + refused.entry_id + "-" + refused.refused_at;
    note.workspace_id = entry->workspace_id.value_or("");
    note.actor_user_id = open ? *entry->fix_requested_by : std::string(user_id);
    note.kind = "fix_request_refused";
    note.text = entry->task;
    note.data = json::Value{{"another_open", open}, {"text", refused.text}};
    note.entry_id = refused.entry_id;
    notes.push_back(std::move(note));
  }
  return notes;
}

Result<PushCounts> push_sync_queue(store::Connection& db, const WorkerContext& context,
                                   store::Guarded<records::SyncStatus>& status, std::string_view user_id,
                                   std::string_view default_workspace, std::vector<RevisionRange>* own_writes,
                                   PushMode mode, std::optional<std::string_view> refusal_seen_by) {
  // Read once: rows the commands queue from here on wait for the next cycle.
  std::vector<store::PushQueueRow> rows = TH_TRY(store::load_push_queue(db, user_id, kForbiddenReason));
  std::string client_id;
  {
    auto settings = context.sync_settings->lock();
    client_id = settings->client_id;
  }
  const std::string base = sync_api_base(context);
  const std::string url = base.empty() ? std::string() : base + "/sync/push";

  // What the budget left waiting last time stays back while nothing has
  // changed since: offered again, a full account refuses it again.
  const auto asked = std::chrono::steady_clock::now();
  std::int64_t newest = 0;
  for (const store::PushQueueRow& row : rows) newest = std::max(newest, row.id);
  std::vector<store::PushQueueRow> held;
  int repeats = 0;
  if (context.room_wait) {
    auto wait = context.room_wait->lock();
    if (!wait.poisoned()) {
      const Pusher pusher{user_id, url, session_access_token(context).value_or("")};
      const bool unchanged = pusher.holds(*wait) && !wait->rows.empty() && newest <= wait->last_queued;
      if (unchanged && asked < wait->until) {
        const auto [first, last] = std::ranges::stable_partition(
            rows, [&](const store::PushQueueRow& row) { return !std::ranges::binary_search(wait->rows, row.id); });
        held.assign(std::make_move_iterator(first), std::make_move_iterator(last));
        rows.erase(first, last);
      } else if (unchanged) {
        repeats = wait->repeats + 1;
      }
    }
  }
  // Sorted before anything takes views of the rows' texts.
  sort_for_push(rows);

  // Made while this device's clock ran ahead and never taken by the server:
  // stamped by the clock as it is now, so the server takes them at once.
  const store::PushClock clock = store::push_clock(db, refusal_seen_by);
  TH_TRY(store::restamp_unsent_references_ahead(db, user_id, rows, clock));
  std::unordered_set<std::string_view> unsent_entries;
  for (const store::PushQueueRow& row : rows) {
    if (row.entity_type == "time_entry" && row.action == "create" && row.entry_id) unsent_entries.insert(*row.entry_id);
  }
  // Edits of rows the server holds, refused for such a stamp: the refusal
  // says its copy is stamped no later than its clock then, so a stamp past
  // that time keeps the change after the stored one, as every edit is.
  std::vector<std::string> refused_ahead;
  if (refusal_seen_by) refused_ahead = TH_TRY(store::load_entries_refused_ahead(db, user_id, kStampAheadReason, clock));
  for (const std::string& id : refused_ahead) unsent_entries.insert(id);
  const EntryRestamp restamp{clock, unsent_entries};

  auto build = [&](store::Connection& from, std::span<const store::PushQueueRow> batch_rows) {
    return build_batch(from, user_id, default_workspace, client_id, restamp, batch_rows);
  };
  PushCounts total;
  auto act = [&](const BuiltBatch& batch, const records::PushResponse& answer) -> Status {
    TH_TRY(store::restamp_entries_ahead(db, user_id, batch.restamped_entries, clock));
    PushCounts counts = TH_TRY(apply_push_answer(db, user_id, batch.operations, answer));
    total.applied += counts.applied;
    total.rejected += counts.rejected;
    total.overruled += counts.overruled;
    for (RefusedRequest& refused : counts.refused_requests) total.refused_requests.push_back(std::move(refused));
    total.kept += counts.kept;
    if (own_writes != nullptr && batch.stamped && answer.first_revision && answer.last_revision &&
        *answer.first_revision <= *answer.last_revision) {
      own_writes->push_back({*answer.first_revision, *answer.last_revision});
    }
    TH_TRY_VOID(store::store_last_push_at(db, user_id, db.now()));
    report_progress(db, status, user_id, total);
    return {};
  };
  const PushPipeline pipeline{context, db, url, mode};
  Status ran = pipeline.run(rows, build, act);
  std::vector<store::PushQueueRow> waiting;
  if (!ran && refusal_code(ran.error()) == kStorageFullCode) {
    waiting = TH_TRY(send_in_parts(db, context, url, user_id, rows, build, act));
  } else if (!ran) {
    return fail(std::move(ran).error());
  }
  TH_TRY_VOID(store::mark_pushed_references_synced(db, user_id));
  waiting.insert(waiting.end(), held.begin(), held.end());
  total.waiting_for_room = changed_records(waiting);
  if (context.room_wait) {
    auto wait = context.room_wait->lock();
    if (!wait.poisoned()) {
      if (waiting.empty() || (held.size() == waiting.size() && total.applied > 0)) {
        // Nothing waits, or something went that may have made room: the next push offers it all.
        *wait = state::RoomWait{};
      } else if (held.size() != waiting.size()) {
        state::RoomWait left{std::string(user_id),
                             url,
                             session_access_token(context).value_or(""),
                             newest,
                             {},
                             asked + room_wait_hold(repeats),
                             repeats};
        for (const store::PushQueueRow& row : waiting) left.rows.push_back(row.id);
        std::ranges::sort(left.rows);
        *wait = std::move(left);
      }
    }
  }
  return total;
}

}  // namespace th::sync
