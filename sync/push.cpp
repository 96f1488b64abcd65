// The push of the sync queue: ordering, batches, the time entries as stored now, and the answer's effect on each row.
#include "sync/push.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "store/resync.hpp"
#include "store/sql.hpp"
#include "store/sync_bookkeeping.hpp"
#include "sync/answers.hpp"

namespace th::sync {
namespace {

bool is_damage(const Error& error) { return error.is_db_corrupt() || store::classify_corruption(error.text()); }

// Writes one operation of the batch's body, or nothing when the row is not
// to be sent now; the operation as sent, for acting on the answer. A
// time-entry row whose entry is gone leaves the queue; one whose entry cannot
// be read just now stays for the next cycle.
Result<std::optional<SentOperation>> write_operation(store::Connection& db, std::string_view user_id,
                                                     std::string_view default_workspace,
                                                     const store::PushQueueRow& row, json::Writer& body) {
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
    auto stored = store::load_push_entry(db, user_id, *row.entry_id);
    if (!stored) {
      // A busy or locked store is no reason to forget the change; damage ends the push.
      if (is_damage(stored.error())) return fail(std::move(stored).error());
      return std::optional<SentOperation>{};
    }
    if (!*stored) {
      TH_TRY_VOID(store::remove_queue_item(db, row.id));
      return std::optional<SentOperation>{};
    }
    records::TimeEntry& entry = (*stored)->entry;
    if (!default_workspace.empty() && (!entry.workspace_id || entry.workspace_id->empty())) {
      entry.workspace_id = std::string(default_workspace);
    }
    begin().begin_object().key("deleted_at").optional_string((*stored)->deleted_at).merge_next_object();
    records::write_json(body, entry);
    body.end_object().end_object();
    return std::optional<SentOperation>(SentOperation{row.id, row.entity_type, nullptr});
  }
  json::Value payload = json::parse(row.payload).value_or(nullptr);
  fill_workspace(payload, row.entity_type, default_workspace);
  begin().value(payload).end_object();
  return std::optional<SentOperation>(SentOperation{row.id, row.entity_type, std::move(payload)});
}

void report_progress(store::Connection& db, store::Guarded<records::SyncStatus>& status, std::string_view user_id,
                     const PushCounts& counts) {
  auto count = store::count_queue(db, user_id);
  auto locked = status.lock();
  locked->pending = count ? *count : 0;
  locked->progress_done = counts.applied + counts.rejected;
  locked->progress_total = locked->pending + locked->progress_done;
}

}  // namespace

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
  std::stable_sort(rows.begin(), rows.end(), [](const store::PushQueueRow& a, const store::PushQueueRow& b) {
    const int rank_a = entity_rank(a.entity_type);
    const int rank_b = entity_rank(b.entity_type);
    if (rank_a != rank_b) return rank_a < rank_b;
    return a.id < b.id;
  });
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
    if (rejection.reason.find("last-write-wins") != std::string::npos) {
      done.push_back(operation->id);
    } else {
      if (operation->entity_type == "project" && rejection.reason.find("client_id_fkey") != std::string::npos &&
          operation->payload.is_object()) {
        auto client = operation->payload.find("client_id");
        if (client != operation->payload.end() && client->is_string()) {
          // A failure here only delays the client to a later refusal.
          client_flagged = store::flag_client_unsynced(db, client->get<std::string>(), user_id).has_value() ||
                           client_flagged;
        }
      }
      TH_TRY_VOID(store::record_push_failure(db, operation->id, rejection.reason));
    }
    ++counts.rejected;
  }
  TH_TRY_VOID(store::remove_queue_items(db, done));
  // Queued now, so that marking the pushed references sent at the end of this
  // push does not take the flag back before the next cycle sends the client.
  if (client_flagged) (void)store::queue_unsynced_references(db, user_id);
  return counts;
}

Result<std::vector<std::int64_t>> held_queue_ids(store::Connection& db, std::string_view user_id) {
  return store::query_rows(db,
                           "SELECT id FROM sync_queue WHERE user_id = ?1 AND substr(last_error, 1, ?2) = ?3 "
                           "ORDER BY id",
                           store::read_integer0, user_id, static_cast<std::int64_t>(kForbiddenReason.size()),
                           kForbiddenReason);
}

Result<PushCounts> push_sync_queue(store::Connection& db, const WorkerContext& context,
                                   store::Guarded<records::SyncStatus>& status, std::string_view user_id,
                                   std::string_view default_workspace) {
  // Read once: rows the commands queue from here on wait for the next cycle.
  std::vector<store::PushQueueRow> rows = TH_TRY(store::load_push_queue(db, user_id, kForbiddenReason));
  sort_for_push(rows);

  std::string client_id;
  {
    auto settings = context.sync_settings->lock();
    client_id = settings->client_id;
  }
  const std::string base = sync_api_base(context);

  PushCounts total;
  for (std::size_t start = 0; start < rows.size(); start += kPushBatchSize) {
    const std::size_t end = std::min(rows.size(), start + kPushBatchSize);
    std::vector<SentOperation> batch;
    // Written as it is built, keys in byte order at every depth as a value
    // would give them, without a value for the body or its payloads.
    json::Writer body(json::Layout::compact, 2, json::KeyOrder::sorted);
    body.begin_object().key("client_id").string(client_id).key("entries").begin_array();
    for (std::size_t i = start; i < end; ++i) {
      std::optional<SentOperation> sent = TH_TRY(write_operation(db, user_id, default_workspace, rows[i], body));
      if (sent) batch.push_back(std::move(*sent));
    }
    body.end_array().end_object();
    if (batch.empty()) continue;

    HttpRequest request;
    request.method = Method::post;
    request.url = base.empty() ? std::string() : base + "/sync/push";
    request.json_body = body.take();
    HttpResponse response = TH_TRY(send_with_renewal(context, std::move(request)));
    records::PushResponse answer = TH_TRY(read_json_answer<records::PushResponse>(response));

    PushCounts counts = TH_TRY(apply_push_answer(db, user_id, batch, answer));
    total.applied += counts.applied;
    total.rejected += counts.rejected;
    TH_TRY_VOID(store::store_last_push_at(db, user_id, db.now()));
    report_progress(db, status, user_id, total);

    bool calm = false;
    {
      auto settings = context.sync_settings->lock();
      calm = settings->calm;
    }
    if (calm) std::this_thread::sleep_for(kCalmPause);
  }
  TH_TRY_VOID(store::mark_pushed_references_synced(db, user_id));
  return total;
}

}  // namespace th::sync
