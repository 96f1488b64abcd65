// The sync worker's turns: wait, spacing, back-off, the status without a session, failed cycles.
#include "sync/worker.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/sync_queue.hpp"
#include "sync/client.hpp"
#include "sync/cycle.hpp"

namespace th::sync {
namespace {

using namespace std::chrono_literals;

class SteadyWorkerClock final : public WorkerClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool wait(state::SyncWake& wake, std::chrono::nanoseconds timeout) override {
    // Rounded up, so a wait never ends before its time is over.
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, std::chrono::nanoseconds{0}));
    return wake.wait(milliseconds);
  }
};

// The write-rate refusal's text with the seconds until the worker goes on:
// at least one while it has not.
std::string goes_on_in(records::Instant resumes_at, records::Instant now) {
  const auto left = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(resumes_at - now).count());
  return state::tr_args("sync.account_write_rate", {{"seconds", std::to_string(left)}});
}

}  // namespace

records::SyncStatus status_as_read(records::SyncStatus status, records::Instant now) {
  if (status.last_error_counts_down && status.resumes_at) status.last_error = goes_on_in(*status.resumes_at, now);
  return status;
}

std::chrono::seconds backoff_after(int failures) {
  if (failures <= 0) return 0s;
  if (failures == 1) return 15s;
  if (failures == 2) return 30s;
  if (failures == 3) return 60s;
  return 300s;
}

WorkerClock& steady_worker_clock() {
  static SteadyWorkerClock clock;
  return clock;
}

SyncWorker::SyncWorker(state::SyncWorkerHandles handles, std::filesystem::path db_path, WorkerClock& clock,
                       WorkerHooks hooks)
    : handles_(std::move(handles)), db_path_(std::move(db_path)), clock_(clock), hooks_(std::move(hooks)) {
  // The first early wake may run a cycle at once.
  cycle_end_ = clock_.now() - kEarlyWakeSpacing;
}

bool SyncWorker::api_base_configured() { return !sync_api_base(worker_context(handles_, db_path_)).empty(); }

void SyncWorker::update_status_without_session() {
  // The queue's figure is the first local user's; without one it stays as it is.
  std::optional<std::int64_t> pending;
  if (auto db = store::open_database(db_path_)) {
    auto users = store::load_local_users(*db);
    if (users && !users->empty()) {
      auto count = store::count_queue(*db, users->front().id);
      pending = count ? *count : 0;
    }
  }
  const bool configured = api_base_configured();
  auto status = handles_.sync_status->lock();
  status->online = false;
  status->needs_login = configured;
  if (pending) status->pending = *pending;
}

void SyncWorker::record_failure(const Error& error, const std::string& user_id) {
  const bool need_login = is_need_login(error);
  const bool corrupt = error.is_db_corrupt() || error.cause() == ErrorKind::damaged;
  if (need_login) {
    auto session = handles_.session->lock();
    session->reset();
  }
  const bool configured = api_base_configured();
  ++failures_;
  // When the next turn's cycle starts: the interval, stretched by the
  // back-off. That, not the wait a refusal named, is when sync goes on.
  std::uint64_t interval_sec = 0;
  {
    auto settings = handles_.sync_settings->lock();
    interval_sec = settings->interval_sec;
  }
  const std::chrono::seconds wait =
      std::max(std::chrono::seconds{std::max<std::uint64_t>(interval_sec, 1)}, backoff_after(failures_));
  const records::Instant now = records::real_clock().now();
  const records::Instant resumes_at =
      now + std::chrono::duration_cast<records::Duration>(cycle_end_ + wait - clock_.now());
  // What waits is counted after a failed cycle too: offline is when changes pile up.
  std::optional<std::int64_t> pending;
  if (!corrupt && !user_id.empty()) {
    if (auto db = store::open_database(db_path_)) {
      if (auto count = store::count_queue(*db, user_id)) pending = *count;
    }
  }
  {
    auto status = handles_.sync_status->lock();
    status->online = false;
    status->syncing = false;
    if (pending) status->pending = *pending;
    status->resumes_at = resumes_at;
    status->last_error_counts_down = false;
    if (corrupt) {
      status->db_corrupt = true;
      status->last_error = state::tr("sync.db_corrupt");
    } else {
      // Our own sentence stands as the status line; anything else by its kind.
      status->last_error = error.kind() == ErrorKind::own_text ? error.text() : state::error_text(error);
      if (refusal_code(error) == "account_write_rate") {
        status->last_error = goes_on_in(resumes_at, now);
        status->last_error_counts_down = true;
      }
    }
    if (need_login) status->needs_login = configured;
  }
}

void SyncWorker::run_turn() {
  std::uint64_t interval_sec = 0;
  {
    auto settings = handles_.sync_settings->lock();
    interval_sec = settings->interval_sec;
  }
  const std::chrono::seconds interval{std::max<std::uint64_t>(interval_sec, 1)};

  const bool woken = clock_.wait(*handles_.wake, interval);
  if (stop_.stop_requested()) return;
  if (woken) {
    const auto since_cycle = clock_.now() - cycle_end_;
    if (since_cycle < kEarlyWakeSpacing) clock_.wait(*handles_.wake, kEarlyWakeSpacing - since_cycle);
    failures_ = 0;
  } else if (failures_ > 0) {
    const std::chrono::seconds backoff = backoff_after(failures_);
    // A wake ends the back-off early but keeps the count of failures.
    clock_.wait(*handles_.wake, backoff > interval ? backoff - interval : 0s);
  }
  if (stop_.stop_requested()) return;

  // A restore or takeover in progress keeps the turn waiting here until it is over.
  std::unique_lock<std::mutex> held;
  if (handles_.pause) held = handles_.pause->hold();

  // Whose cycle this turn runs, read once: a session set after this read is
  // the next turn's. Whatever sets one (a sign-in, a restore) wakes the
  // worker once it is set, so that turn follows at once.
  std::optional<std::string> session_user;
  {
    auto session = handles_.session->lock();
    if (session->has_value()) session_user = (*session)->user_id;
  }
  if (!session_user) {
    update_status_without_session();
    return;
  }
  const std::string& user_id = *session_user;

  {
    auto status = handles_.sync_status->lock();
    if (!status.poisoned() && status->db_corrupt) return;
  }

  Status outcome = run_cycle_caught(user_id);
  cycle_end_ = clock_.now();
  if (outcome) {
    failures_ = 0;
    return;
  }
  record_failure(outcome.error(), user_id);
}

namespace {

// What a throw said goes to the log; the status names the generic failure.
Error thrown_failure(std::string_view what) {
  state::log_detail("the sync cycle failed: " + std::string(what));
  return Error::of_kind(ErrorKind::own_text,
                        state::tr_args("sync.cycle_failed", {{"err", state::tr("error.unexpected")}}));
}

}  // namespace

Status SyncWorker::run_cycle_caught(const std::string& user_id) {
  if (!hooks_.run_cycle) return {};
  // A throwing cycle is one failed cycle: recorded, backed off, and the next one runs.
  try {
    return hooks_.run_cycle(user_id);
  } catch (const std::exception& error) {
    return fail(thrown_failure(error.what()));
  } catch (...) {
    return fail(thrown_failure("unknown failure"));
  }
}

void SyncWorker::run(std::stop_token stop) {
  stop_ = stop;
  const std::stop_callback wake_on_stop(stop, [wake = handles_.wake] { wake->wake(); });
  while (!stop.stop_requested()) {
    // Whatever else a turn throws counts as a failure too, so the loop backs off and goes on.
    try {
      run_turn();
    } catch (const std::exception& error) {
      try {
        record_failure(thrown_failure(error.what()));
      } catch (...) {
        ++failures_;
      }
    } catch (...) {
      ++failures_;
    }
  }
}

WorkerHooks program_hooks(const state::SyncWorkerHandles& handles, WorkerContext context) {
  WorkerHooks hooks;
  hooks.run_cycle = [handles, context](const std::string& user_id) {
    return run_sync_cycle(context, *handles.sync_status, context.db_path, user_id, *handles.notifications);
  };
  return hooks;
}

records::OwnedThread start_sync_worker(state::SyncWorkerHandles handles, std::filesystem::path db_path) {
  return records::OwnedThread(
      "th-sync-worker", [handles = std::move(handles), db_path = std::move(db_path)](std::stop_token stop) mutable {
        try {
          WorkerHooks hooks = program_hooks(handles, worker_context(handles, db_path));
          SyncWorker worker(std::move(handles), std::move(db_path), steady_worker_clock(), std::move(hooks));
          worker.run(stop);
        } catch (...) {
          // A worker that failed leaves the program running without sync.
        }
      });
}

}  // namespace th::sync
