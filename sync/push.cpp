// The push of the sync queue: ordering, batches, the time entries as stored now, and the parts a full account takes.
#include "sync/push.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "store/resync.hpp"
#include "store/sync_bookkeeping.hpp"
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

// What every batch of one push is built for: the same from its first batch to its last.
struct PushOrigin {
  std::string_view user_id;
  std::string_view default_workspace;  // for rows that name no workspace; empty: left as they are
  std::string_view client_id;          // this device's, as the body names it
  const EntryRestamp& restamp;
};

// One batch as its operations are written into it, row by row.
struct BatchInWriting {
  store::Connection& db;  // of the thread building the batch
  const PushOrigin& origin;
  BatchEntries& entries;  // the batch's time entries as read; filled in place
  json::Writer& body;
  BuiltBatch& batch;
};

// Writes one operation of the batch's body, or nothing when the row is not
// to be sent now; the operation as sent, for acting on the answer. A
// time-entry row whose entry is gone leaves the queue; one whose entry cannot
// be read just now stays for the next cycle.
Result<std::optional<SentOperation>> write_operation(const BatchInWriting& writing, const store::PushQueueRow& row) {
  const std::string_view default_workspace = writing.origin.default_workspace;
  const EntryRestamp& restamp = writing.origin.restamp;
  json::Writer& body = writing.body;
  auto begin = [&]() -> json::Writer& {
    body.begin_object().key("action").string(row.action).key("entity_type").string(row.entity_type);
    std::string id;
    json::append_integer(id, row.id);
    return body.key("id").string(id).key("payload");
  };
  if (row.entity_type == "time_entry") {
    // Sent as stored now, not as queued: the queued copy may be older.
    if (!row.entry_id) {
      TH_TRY_VOID(store::remove_queue_item(writing.db, row.id));
      return std::optional<SentOperation>{};
    }
    store::PushEntry* stored = nullptr;
    std::optional<store::PushEntry> single;
    if (writing.entries) {
      auto found = writing.entries->find(*row.entry_id);
      if (found != writing.entries->end()) stored = &found->second;
    } else {
      auto loaded = store::load_push_entry(writing.db, writing.origin.user_id, *row.entry_id);
      if (!loaded) {
        // A busy or locked store is no reason to forget the change; damage ends the push.
        if (is_damage(loaded.error())) return fail(std::move(loaded).error());
        return std::optional<SentOperation>{};
      }
      single = std::move(*loaded);
      if (single) stored = &*single;
    }
    if (stored == nullptr) {
      TH_TRY_VOID(store::remove_queue_item(writing.db, row.id));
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
      writing.batch.restamped_entries.push_back(entry.id);
    }
    write_push_entry(begin(), entry, stored->deleted_at);
    body.end_object();
    if (entry.updated_at.empty()) writing.batch.stamped = false;
    return std::optional<SentOperation>(SentOperation{row.id, row.entity_type, nullptr, entry.id, row.action});
  }
  json::Value payload = json::parse(row.payload).value_or(nullptr);
  fill_workspace(payload, row.entity_type, default_workspace);
  if (!has_stamp(payload)) writing.batch.stamped = false;
  begin().value(payload).end_object();
  return std::optional<SentOperation>(SentOperation{row.id, row.entity_type, std::move(payload), {}, row.action});
}

// The batch of `rows` as it goes out; `db` is the connection of the thread building it.
Result<BuiltBatch> build_batch(store::Connection& db, const PushOrigin& origin,
                               std::span<const store::PushQueueRow> rows) {
  auto entries = TH_TRY(load_batch_entries(db, origin.user_id, rows));
  BuiltBatch batch;
  // Written as it is built, every key in byte order at every depth as a value
  // would give them (a payload value writes its members so), without a value
  // for the body or its entries.
  json::Writer body;
  body.reserve(rows.size() * 1024);
  body.begin_object().key("client_id").string(origin.client_id).key("entries").begin_array();
  const BatchInWriting writing{db, origin, entries, body, batch};
  for (const store::PushQueueRow& row : rows) {
    std::optional<SentOperation> sent = TH_TRY(write_operation(writing, row));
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

// What the push in parts goes by.
struct PushInParts {
  store::Connection& db;  // the push's own, on its thread
  const WorkerContext& context;
  const std::string& url;  // of the push route
  std::string_view user_id;
  const std::vector<store::PushQueueRow>& read;  // the rows this push read at its start
  const BatchBuilder& build;
  const AnswerAction& act;
};

// After the server refused a batch for the account's storage budget: the
// rows of this push still queued go again in parts, those that cannot grow
// the account first, then the rest. A refused part is halved, and its second
// half goes only when all of the first was taken: the rows that fit, in
// queue order, are found in about the log of a batch's size of requests,
// not one per row. Growing rows stop at the first batch not taken whole.
// The rows left waiting for room, in queue order.
Result<std::vector<store::PushQueueRow>> send_in_parts(const PushInParts& push) {
  std::set<std::int64_t> of_this_push;
  for (const store::PushQueueRow& row : push.read) of_this_push.insert(row.id);
  std::vector<store::PushQueueRow> left = TH_TRY(store::load_push_queue(push.db, push.user_id, kForbiddenReason));
  std::erase_if(left, [&](const store::PushQueueRow& row) { return !of_this_push.contains(row.id); });
  sort_for_push(left);

  std::set<std::string, std::less<>> deleted_entries;
  std::vector<std::string_view> entry_ids;
  for (const store::PushQueueRow& row : left) {
    if (row.entity_type == "time_entry" && row.entry_id) entry_ids.push_back(*row.entry_id);
  }
  // Unread, an entry counts as one that may grow: it only waits longer.
  if (auto entries = store::load_push_entries(push.db, push.user_id, entry_ids)) {
    for (const auto& [id, entry] : *entries) {
      if (entry.deleted_at) deleted_entries.insert(id);
    }
  }
  const auto first_growing = std::stable_partition(
      left.begin(), left.end(), [&](const store::PushQueueRow& row) { return never_grows(row, deleted_entries); });
  const auto shrinking = static_cast<std::size_t>(first_growing - left.begin());

  const PushPipeline serial{push.context, push.db, push.url, PushMode::serial};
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
    Status sent = serial.run(part, push.build, push.act);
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
  const PushOrigin origin{user_id, default_workspace, client_id, restamp};

  auto build = [&](store::Connection& from, std::span<const store::PushQueueRow> batch_rows) {
    return build_batch(from, origin, batch_rows);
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
    waiting = TH_TRY(send_in_parts(
        {.db = db, .context = context, .url = url, .user_id = user_id, .read = rows, .build = build, .act = act}));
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
