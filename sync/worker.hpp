// The background sync worker: its turns, the spacing of early wakes, the back-off after failures.
//
// One thread per program run, which the state's end stops and joins. Every turn waits on the wake flag for
// the interval, then either updates the status only (no session), skips (the
// store was found damaged) or runs one sync cycle. Time and waiting come from
// a WorkerClock, so tests drive whole schedules without sleeping.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "records/base/error.hpp"
#include "records/base/owned_thread.hpp"
#include "records/time/time.hpp"
#include "records/wire.hpp"
#include "state/credential_store.hpp"
#include "state/sync_worker.hpp"
#include "sync/session.hpp"

namespace th::sync {

// Early wakes never start two cycles less than this apart.
inline constexpr std::chrono::seconds kEarlyWakeSpacing{2};

// The wait after `failures` failed cycles in a row: 15 s, 30 s, 60 s, then
// 300 s; zero without failures.
std::chrono::seconds backoff_after(int failures);

// The worker's monotonic time and its one way of waiting.
class WorkerClock {
 public:
  virtual ~WorkerClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Waits on the flag at most `timeout` (zero: only looks); true when it was
  // set. The flag is cleared either way.
  virtual bool wait(state::SyncWake& wake, std::chrono::nanoseconds timeout) = 0;
};

// The steady clock and the flag's own condition-variable wait.
WorkerClock& steady_worker_clock();

// What one turn calls besides the shared handles: the cycle for a user.
struct WorkerHooks {
  std::function<Status(const std::string& user_id)> run_cycle;
};

// The loop's state and one turn of it. Not shared between threads.
class SyncWorker {
 public:
  SyncWorker(state::SyncWorkerHandles handles, std::filesystem::path db_path, WorkerClock& clock, WorkerHooks hooks);

  // Waits, then updates the status, skips or runs one cycle; a stop asked
  // during the wait ends the turn there.
  void run_turn();
  // Turns until a stop is asked. A stop wakes the wait; a cycle under way is
  // finished first, so what it wrote is whole.
  void run(std::stop_token stop);

  int failures() const { return failures_; }

 private:
  void update_status_without_session();
  // `user_id`: whose queue the status counts again; empty counts nothing.
  void record_failure(const Error& error, const std::string& user_id = {});
  Status run_cycle_caught(const std::string& user_id);
  bool api_base_configured();

  state::SyncWorkerHandles handles_;
  std::filesystem::path db_path_;
  WorkerClock& clock_;
  WorkerHooks hooks_;
  int failures_ = 0;
  std::chrono::steady_clock::time_point cycle_end_;
  std::stop_token stop_;
};

// The status as a reader sees it at `now`: a text that tells the seconds
// until the worker goes on is made again, so it counts down.
records::SyncStatus status_as_read(records::SyncStatus status, records::Instant now);

// The hooks of the real program: run_sync_cycle.
WorkerHooks program_hooks(const state::SyncWorkerHandles& handles, WorkerContext context);

// Starts the worker thread on the steady clock and returns at once; the
// thread keeps its own references to the handles (the program's keychain
// among them). Dropping the answer stops and joins it.
records::OwnedThread start_sync_worker(state::SyncWorkerHandles handles, std::filesystem::path db_path);

}  // namespace th::sync
