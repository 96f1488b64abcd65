// The push of the sync queue: ordering, batches, the time entries as stored now, and the answer's effect on each row.
#include "sync/push.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>

#include "store/pull_merge.hpp"
#include "store/resync.hpp"
#include "store/sql.hpp"
#include "store/sync_bookkeeping.hpp"
#include "sync/answers.hpp"

namespace th::sync {

void write_push_entry(json::Writer& w, const records::TimeEntry& e, const std::optional<std::string>& deleted_at) {
  w.begin_object();
  w.key("archived").boolean(e.archived);
  w.key("billable_rate").optional_floating(e.billable_rate);
  w.key("billing_mode").optional_string(e.billing_mode);
  w.key("client_id").optional_string(e.client_id);
  w.key("client_ref_id").optional_string(e.client_ref_id);
  w.key("continued_from_id").optional_string(e.continued_from_id);
  w.key("created_by").optional_string(e.created_by);
  w.key("currency").optional_string(e.currency);
  w.key("deleted_at").optional_string(deleted_at);
  w.key("description").optional_string(e.description);
  w.key("end_time").optional_string(e.end_time);
  w.key("fix_request_text").optional_string(e.fix_request_text);
  w.key("fix_requested").boolean(e.fix_requested);
  w.key("fix_requested_by").optional_string(e.fix_requested_by);
  w.key("id").string(e.id);
  w.key("is_billable").boolean(e.is_billable);
  w.key("is_running").boolean(e.is_running);
  w.key("project_id").optional_string(e.project_id);
  w.key("split_from_id").optional_string(e.split_from_id);
  w.key("start_time").string(e.start_time);
  w.key("tags").strings(e.tags);
  w.key("task").string(e.task);
  w.key("updated_at").string(e.updated_at);
  w.key("user_id").string(e.user_id);
  w.key("version").integer(e.version);
  w.key("workspace_id").optional_string(e.workspace_id);
  w.end_object();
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

// Writes one operation of the batch's body, or nothing when the row is not
// to be sent now; the operation as sent, for acting on the answer. A
// time-entry row whose entry is gone leaves the queue; one whose entry cannot
// be read just now stays for the next cycle.
Result<std::optional<SentOperation>> write_operation(store::Connection& db, std::string_view user_id,
                                                     std::string_view default_workspace,
                                                     const store::PushQueueRow& row, BatchEntries& batch_entries,
                                                     json::Writer& body, bool& stamped) {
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
    write_push_entry(begin(), entry, stored->deleted_at);
    body.end_object();
    if (entry.updated_at.empty()) stamped = false;
    return std::optional<SentOperation>(SentOperation{row.id, row.entity_type, nullptr, entry.id});
  }
  json::Value payload = json::parse(row.payload).value_or(nullptr);
  fill_workspace(payload, row.entity_type, default_workspace);
  if (!has_stamp(payload)) stamped = false;
  begin().value(payload).end_object();
  return std::optional<SentOperation>(SentOperation{row.id, row.entity_type, std::move(payload), {}});
}

// One batch as it goes out: the body, and the operations to act on its answer.
struct BuiltBatch {
  std::string body;
  std::vector<SentOperation> operations;
  bool stamped = true;  // every operation carries its own time of change
  bool entries_only() const {
    return std::all_of(operations.begin(), operations.end(),
                       [](const SentOperation& operation) { return operation.entity_type == "time_entry"; });
  }
};

Result<BuiltBatch> build_batch(store::Connection& db, std::string_view user_id, std::string_view default_workspace,
                               std::string_view client_id, std::span<const store::PushQueueRow> rows) {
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
        TH_TRY(write_operation(db, user_id, default_workspace, row, entries, body, batch.stamped));
    if (sent) batch.operations.push_back(std::move(*sent));
  }
  body.end_array().end_object();
  batch.body = body.take();
  return batch;
}

// Sends a push's batches in order from threads of its own, so the next
// request never waits for the pusher to wake up and act. At most kPushLanes
// batches are unanswered at a time, and more than one only when all of them
// hold time entries alone: each entry goes out as stored now and the server
// keeps the newer copy, so their order on the server does not matter, while
// references (a project after its client) go one at a time.
// Once an answer does not come or cannot be read nothing more goes out; a
// batch already on the wire then is waited for, and its answer not used.
class BatchSender {
 public:
  static constexpr std::size_t kLanes = kPushLanes;

  BatchSender(const WorkerContext& context, std::string url) : context_(context), url_(std::move(url)) {
    for (std::thread& lane : lanes_) lane = std::thread([this] { run(); });
  }
  // Waits for the batches on the wire, if any; those still waiting never go out.
  ~BatchSender() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& lane : lanes_) lane.join();
  }
  BatchSender(const BatchSender&) = delete;
  BatchSender& operator=(const BatchSender&) = delete;

  // `entries_only`: the batch holds time entries alone.
  void submit(std::string body, bool entries_only) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back({std::move(body), entries_only});
    }
    changed_.notify_all();
  }

  // The answer of the oldest batch handed over and not yet taken.
  Result<records::PushResponse> take_answer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_.contains(taken_) || (stopped_ && on_wire_ == 0); });
    auto found = answers_.find(taken_);
    if (found == answers_.end()) return fail_message("the batch was not sent");
    Result<records::PushResponse> answer = std::move(found->second);
    answers_.erase(found);
    ++taken_;
    return answer;
  }

 private:
  struct Waiting {
    std::string body;
    bool entries_only = false;
  };

  // Whether the next waiting batch may go out now (the lock held).
  bool may_send() const {
    if (stopped_ || waiting_.empty()) return false;
    if (on_wire_ == 0 && answered_through_ == next_) return true;
    // Within the lanes, and only entries beside entries.
    return next_ - answered_through_ < kLanes && waiting_.front().entries_only && last_entries_only_;
  }

  void run() {
    for (;;) {
      Waiting batch;
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || may_send(); });
        if (stopping_) return;
        batch = std::move(waiting_.front());
        waiting_.pop_front();
        index = next_++;
        last_entries_only_ = batch.entries_only;
        ++on_wire_;
      }
      HttpRequest request;
      request.method = Method::post;
      request.url = url_;
      request.json_body = std::move(batch.body);
      Result<records::PushResponse> answer = read_answer(send_with_renewal(context_, std::move(request)));
      {
        std::lock_guard lock(mutex_);
        if (!answer) stopped_ = true;
        answers_.emplace(index, std::move(answer));
        while (answers_.contains(answered_through_)) ++answered_through_;
        --on_wire_;
      }
      changed_.notify_all();
    }
  }

  static Result<records::PushResponse> read_answer(Result<HttpResponse> response) {
    if (!response) return fail(std::move(response).error());
    return read_json_answer<records::PushResponse>(*response);
  }

  const WorkerContext& context_;
  const std::string url_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> waiting_;
  std::map<std::size_t, Result<records::PushResponse>> answers_;
  std::size_t next_ = 0;               // index of the next batch to go out
  std::size_t answered_through_ = 0;   // every batch before this one is answered
  std::size_t taken_ = 0;              // index of the next answer to hand over
  std::size_t on_wire_ = 0;
  bool last_entries_only_ = false;     // of the batch that went out last
  bool stopping_ = false;
  bool stopped_ = false;               // an answer failed: nothing more goes out
  std::thread lanes_[kLanes];
};

// The push's batches in order, each built as its turn comes. A long push
// builds them ahead on a thread of its own, on a store connection of its own,
// while this thread acts on the answers: reading and writing out the entries
// is as long as acting on an answer, and done one after the other here they
// would hold up the batches on the wire. It keeps at most two built ahead and
// stops after a batch that failed to build.
class BatchSource {
 public:
  static constexpr std::size_t kAhead = 2;

  BatchSource(store::Connection& db, const std::filesystem::path& db_path, std::string_view user_id,
              std::string_view default_workspace, std::string_view client_id,
              std::span<const store::PushQueueRow> rows)
      : db_(db), user_id_(user_id), default_workspace_(default_workspace), client_id_(client_id), rows_(rows) {
    if (rows_.size() <= 2 * kPushBatchSize || db_path.empty()) return;
    // Without a second connection the batches are built here, as for a short push.
    auto own = store::open_database(db_path);
    if (!own) return;
    own_ = std::move(*own);
    thread_ = std::thread([this] { run(); });
  }
  ~BatchSource() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BatchSource(const BatchSource&) = delete;
  BatchSource& operator=(const BatchSource&) = delete;

  // The next batch; none once every row is in a batch.
  Result<std::optional<BuiltBatch>> next() {
    if (!thread_.joinable()) {
      if (start_ >= rows_.size()) return std::optional<BuiltBatch>{};
      return std::optional<BuiltBatch>(TH_TRY(build_next(db_)));
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !built_.empty() || finished_; });
    if (built_.empty()) return std::optional<BuiltBatch>{};
    Result<BuiltBatch> batch = std::move(built_.front());
    built_.pop_front();
    changed_.notify_all();
    if (!batch) return fail(std::move(batch).error());
    return std::optional<BuiltBatch>(std::move(*batch));
  }

 private:
  Result<BuiltBatch> build_next(store::Connection& db) {
    const std::size_t end = std::min(rows_.size(), start_ + kPushBatchSize);
    auto built = build_batch(db, user_id_, default_workspace_, client_id_, rows_.subspan(start_, end - start_));
    start_ = end;
    return built;
  }

  void run() {
    while (start_ < rows_.size()) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || built_.size() < kAhead; });
        if (stopping_) break;
      }
      Result<BuiltBatch> batch = build_next(own_);
      const bool failed = !batch;
      {
        std::lock_guard lock(mutex_);
        built_.push_back(std::move(batch));
      }
      changed_.notify_all();
      if (failed) break;
    }
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  store::Connection& db_;
  store::Connection own_;
  const std::string_view user_id_;
  const std::string_view default_workspace_;
  const std::string_view client_id_;
  const std::span<const store::PushQueueRow> rows_;
  std::size_t start_ = 0;  // the first row of the next batch to build
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result<BuiltBatch>> built_;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};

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

}  // namespace

std::int64_t past_own_writes(std::int64_t since, std::vector<RevisionRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const RevisionRange& a, const RevisionRange& b) { return a.first < b.first; });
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
    // What the device shows becomes what the server keeps, in this cycle.
    const std::optional<bool> overruled = TH_TRY(take_server_copy(db, user_id, *operation, answer));
    if (overruled && *overruled) ++counts.overruled;
    if (overruled || rejection.reason.find("last-write-wins") != std::string::npos) {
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
                                   std::string_view default_workspace, std::vector<RevisionRange>* own_writes) {
  // Read once: rows the commands queue from here on wait for the next cycle.
  std::vector<store::PushQueueRow> rows = TH_TRY(store::load_push_queue(db, user_id, kForbiddenReason));
  sort_for_push(rows);

  std::string client_id;
  {
    auto settings = context.sync_settings->lock();
    client_id = settings->client_id;
  }
  const std::string base = sync_api_base(context);
  const std::string url = base.empty() ? std::string() : base + "/sync/push";

  // The sender keeps up to kPushLanes batches of entries on the wire
  // (references one at a time), and acting on each answer and building the batches after it
  // go on here meanwhile, in batch order. In calm mode the answer is acted
  // on, and the pause taken, before the next batch is handed over.
  PushCounts total;
  auto act = [&](const BuiltBatch& batch, const records::PushResponse& answer) -> Status {
    PushCounts counts = TH_TRY(apply_push_answer(db, user_id, batch.operations, answer));
    total.applied += counts.applied;
    total.rejected += counts.rejected;
    total.overruled += counts.overruled;
    if (own_writes != nullptr && batch.stamped && answer.first_revision && answer.last_revision &&
        *answer.first_revision <= *answer.last_revision) {
      own_writes->push_back({*answer.first_revision, *answer.last_revision});
    }
    TH_TRY_VOID(store::store_last_push_at(db, user_id, db.now()));
    report_progress(db, status, user_id, total);
    return {};
  };
  auto calm = [&] {
    auto settings = context.sync_settings->lock();
    return settings->calm;
  };

  std::optional<BatchSender> sender;
  // Each batch handed over (its body gone with it) and not yet acted on, oldest first.
  std::deque<BuiltBatch> unsettled;
  auto settle_oldest = [&]() -> Status {
    records::PushResponse answer = TH_TRY(sender->take_answer());
    BuiltBatch batch = std::move(unsettled.front());
    unsettled.pop_front();
    return act(batch, answer);
  };
  BatchSource source(db, context.db_path, user_id, default_workspace, client_id, rows);
  for (;;) {
    Result<std::optional<BuiltBatch>> next = source.next();
    if (!next) {
      // The batches on the wire are answered first, as if this one had not been begun.
      while (!unsettled.empty()) TH_TRY_VOID(settle_oldest());
      return fail(std::move(next).error());
    }
    if (!*next) break;
    BuiltBatch& built = **next;
    if (built.operations.empty()) continue;
    if (!sender) sender.emplace(context, url);
    if (!unsettled.empty() && calm()) {
      while (!unsettled.empty()) TH_TRY_VOID(settle_oldest());
      std::this_thread::sleep_for(kCalmPause);
    }
    const bool entries_only = built.entries_only();
    sender->submit(std::move(built.body), entries_only);
    unsettled.push_back(std::move(built));
    // Beside those on the wire, one answered and being acted on and one
    // waiting to go, so a lane that frees never waits for a body.
    if (unsettled.size() > BatchSender::kLanes + 1) TH_TRY_VOID(settle_oldest());
  }
  if (!unsettled.empty()) {
    while (!unsettled.empty()) TH_TRY_VOID(settle_oldest());
    if (calm()) std::this_thread::sleep_for(kCalmPause);
  }
  TH_TRY_VOID(store::mark_pushed_references_synced(db, user_id));
  return total;
}

}  // namespace th::sync
