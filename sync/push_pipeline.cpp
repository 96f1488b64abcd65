// The push's batches on their way: the builder thread, the sender's lanes, and the serial mode beside them.
#include "sync/push_pipeline.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "records/base/owned_thread.hpp"
#include "sync/answers.hpp"
#include "sync/http.hpp"
#include "sync/session.hpp"

namespace th::sync {

bool BuiltBatch::entries_only() const {
  return std::all_of(operations.begin(), operations.end(),
                     [](const SentOperation& operation) { return operation.entity_type == "time_entry"; });
}

namespace {

// One batch's body sent and its answer read.
Result<records::PushResponse> send_batch(const WorkerContext& context, const std::string& url, std::string body) {
  HttpRequest request;
  request.method = Method::post;
  request.url = url;
  request.json_body = std::move(body);
  Result<HttpResponse> response = send_with_renewal(context, std::move(request));
  if (!response) return fail(std::move(response).error());
  return read_json_answer<records::PushResponse>(*response);
}

bool calm(const WorkerContext& context) {
  auto settings = context.sync_settings->lock();
  return settings->calm;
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
    for (records::OwnedThread& lane : lanes_) lane = records::OwnedThread("th-push-lane", [this] { run(); });
  }
  // Waits for the batches on the wire, if any; those still waiting never go out.
  ~BatchSender() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (records::OwnedThread& lane : lanes_) lane.join();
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
      Result<records::PushResponse> answer = send_batch(context_, url_, std::move(batch.body));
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

  const WorkerContext& context_;
  const std::string url_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> waiting_;
  std::map<std::size_t, Result<records::PushResponse>> answers_;
  std::size_t next_ = 0;              // index of the next batch to go out
  std::size_t answered_through_ = 0;  // every batch before this one is answered
  std::size_t taken_ = 0;             // index of the next answer to hand over
  std::size_t on_wire_ = 0;
  bool last_entries_only_ = false;  // of the batch that went out last
  bool stopping_ = false;
  bool stopped_ = false;  // an answer failed: nothing more goes out
  records::OwnedThread lanes_[kLanes];
};

// The push's batches in order, each built as its turn comes. A long push
// builds them ahead on a thread of its own, on a store connection of its own,
// while this thread acts on the answers: reading and writing out the entries
// is as long as acting on an answer, and done one after the other here they
// would hold up the batches on the wire. It keeps at most kBuiltAhead built
// ahead and stops after a batch that failed to build.
class BatchSource {
 public:
  // `mode` serial: every batch is built here, as for a short push.
  BatchSource(store::Connection& db, const std::filesystem::path& db_path, PushMode mode, const BatchBuilder& build,
              std::span<const store::PushQueueRow> rows)
      : db_(db), build_(build), rows_(rows) {
    if (mode == PushMode::serial || rows_.size() <= 2 * kPushBatchSize || db_path.empty()) return;
    // Without a second connection the batches are built here, as for a short push.
    auto own = store::open_database(db_path);
    if (!own) return;
    own_ = std::move(*own);
    thread_ = records::OwnedThread("th-push-build", [this] { run(); });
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
    auto built = build_(db, rows_.subspan(start_, end - start_));
    start_ = end;
    return built;
  }

  void run() {
    while (start_ < rows_.size()) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || built_.size() < kBuiltAhead; });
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
  const BatchBuilder& build_;
  const std::span<const store::PushQueueRow> rows_;
  std::size_t start_ = 0;  // the first row of the next batch to build
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result<BuiltBatch>> built_;
  bool stopping_ = false;
  bool finished_ = false;
  records::OwnedThread thread_;
};

// Each batch built, sent and acted on before the next is built.
Status run_serial(const PushPipeline& pipeline, BatchSource& source, const AnswerAction& act) {
  bool sent = false;
  for (;;) {
    std::optional<BuiltBatch> next = TH_TRY(source.next());
    if (!next) break;
    if (next->operations.empty()) continue;
    if (sent && calm(pipeline.context)) std::this_thread::sleep_for(kCalmPause);
    const records::PushResponse answer = TH_TRY(send_batch(pipeline.context, pipeline.url, std::move(next->body)));
    TH_TRY_VOID(act(*next, answer));
    sent = true;
  }
  if (sent && calm(pipeline.context)) std::this_thread::sleep_for(kCalmPause);
  return {};
}

}  // namespace

Status PushPipeline::run(std::span<const store::PushQueueRow> rows, const BatchBuilder& build,
                         const AnswerAction& act) const {
  BatchSource source(db, context.db_path, mode, build, rows);
  if (mode == PushMode::serial) return run_serial(*this, source, act);

  // The sender keeps up to kPushLanes batches of entries on the wire
  // (references one at a time), and acting on each answer and building the
  // batches after it go on here meanwhile, in batch order. In calm mode the
  // answer is acted on, and the pause taken, before the next batch is handed over.
  std::optional<BatchSender> sender;
  // Each batch handed over (its body gone with it) and not yet acted on, oldest first.
  std::deque<BuiltBatch> unsettled;
  auto settle_oldest = [&]() -> Status {
    records::PushResponse answer = TH_TRY(sender->take_answer());
    BuiltBatch batch = std::move(unsettled.front());
    unsettled.pop_front();
    return act(batch, answer);
  };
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
    if (!unsettled.empty() && calm(context)) {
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
    if (calm(context)) std::this_thread::sleep_for(kCalmPause);
  }
  return {};
}

}  // namespace th::sync
