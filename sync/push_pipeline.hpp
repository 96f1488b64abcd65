// The push's batches on their way: built ahead, several on the wire at once, each answer acted on in queue order.
//
// What a batch holds and what its answer does to the queue are push.hpp's
// rules; this file only moves batches. In the pipelined mode three kinds of
// thread meet here:
//   - the caller (the worker's cycle thread) owns the cycle's store
//     connection, takes each built batch, hands its body to the sender and
//     acts on the answers, oldest first;
//   - the builder (one thread, only for a push of more than two batches)
//     owns a store connection of its own and builds at most kBuiltAhead
//     batches ahead, stopping after one that failed to build;
//   - the sender's lanes (kPushLanes threads) own nothing of the store: each
//     takes the next waiting body, sends it and files the answer under the
//     batch's index.
// They meet only in two queues, each behind its own mutex and condition:
// built batches from the builder to the caller, and bodies and answers
// between the caller and the lanes. Nothing else is shared.
//
// The serial mode runs the same steps on the calling thread alone: build a
// batch, send it, act on its answer, then the next. The push's rule tests run
// in it, so a rule is checked apart from the timing of threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/wire.hpp"
#include "store/database.hpp"
#include "store/sync_queue.hpp"
#include "sync/client.hpp"

namespace th::sync {

inline constexpr std::size_t kPushBatchSize = 100;
// Batches of time entries unanswered at once: the server applies one at a
// time, and the next ones are on their way and read meanwhile.
inline constexpr std::size_t kPushLanes = 3;
// Batches the builder keeps ready beyond the one being handed over.
inline constexpr std::size_t kBuiltAhead = 2;
// The pause after each sent batch in calm mode.
inline constexpr std::chrono::milliseconds kCalmPause{250};

enum class PushMode : std::uint8_t {
  pipelined,  // built ahead on a thread of its own, up to kPushLanes batches of entries on the wire
  serial,     // each batch built, sent and acted on in turn, on the calling thread
};

// One operation as sent, kept to act on the answer.
struct SentOperation {
  std::int64_t id = 0;
  std::string entity_type;
  json::Value payload;   // null for a time entry, whose payload the answer never needs
  std::string entry_id;  // a time entry's id; empty for the rest
  std::string action;    // "create", "update" or "delete", as queued
};

// One batch as it goes out: the body, and the operations to act on its answer.
struct BuiltBatch {
  std::string body;
  std::vector<SentOperation> operations;
  bool stamped = true;  // every operation carries its own time of change
  // Time entries made while the clock ran ahead, sent stamped now; the store
  // takes the same stamp as the answer is acted on.
  std::vector<std::string> restamped_entries;

  // Holds time entries alone, so it may go out beside other such batches.
  bool entries_only() const;
};

// Builds the batch of `rows` from `db` (the caller's connection, or the builder's own).
using BatchBuilder =
    std::function<Result<BuiltBatch>(store::Connection& db, std::span<const store::PushQueueRow> rows)>;
// Acts on one batch's answer; always on the calling thread, in batch order.
using AnswerAction = std::function<Status(const BuiltBatch& batch, const records::PushResponse& answer)>;

struct PushPipeline {
  const WorkerContext& context;
  store::Connection& db;  // the caller's, used on the calling thread only
  std::string url;        // of the push route; empty fails each request as a missing server does
  PushMode mode = PushMode::pipelined;

  // Sends `rows` in batches of kPushBatchSize, skipping batches that hold no
  // operation, and acts on each answer in order. An answer that does not
  // come or cannot be read, or an action that fails, ends it with that
  // error: nothing more goes out, and the batches already on the wire are
  // waited for, their answers not used (their rows stay queued and go again
  // next time). A batch that fails to build ends it after the batches before
  // it are answered and acted on. In calm mode each batch is acted on, and
  // kCalmPause taken, before the next goes out.
  Status run(std::span<const store::PushQueueRow> rows, const BatchBuilder& build, const AnswerAction& act) const;
};

}  // namespace th::sync
