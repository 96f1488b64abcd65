// The background checkpointer: a commit hook that only signals, and a thread that checkpoints.
#include "store/wal_checkpointer.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/base/owned_thread.hpp"
#include "store/detail/background_checkpoints.hpp"
#include "store/sql.hpp"

namespace th::store {

struct WalCheckpointer::State {
  sqlite3* db = nullptr;
  std::string file;
  int threshold_pages = kDefaultThresholdPages;
  // The connection's automatic threshold before start (0: it had none).
  int automatic_pages = 0;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable caught_up;
  bool asked = false;
  bool checkpointing = false;
  bool stopping = false;
  std::uint64_t completed = 0;

  // Held through every checkpoint of the thread, and by the connection's own
  // checkpoints (detail::hold_background_checkpoints), so the two never meet.
  std::mutex run;
  records::OwnedThread thread;
};

namespace {

using State = WalCheckpointer::State;

// The running checkpointers, so a connection's own checkpoint finds its own.
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<State*>& registry() {
  static std::vector<State*> states;
  return states;
}

// Runs inside the commit, on the committing thread, after the write lock is
// released: normally it only signals. SQLite would fail the statement that
// committed on anything but SQLITE_OK, although its commit stands.
int on_commit(void* context, sqlite3* db, const char* name, int pages) {
  auto* state = static_cast<State*>(context);
  if (pages < state->threshold_pages || std::strcmp(name, "main") != 0) return SQLITE_OK;
  try {
    if (pages >= static_cast<std::int64_t>(state->threshold_pages) * WalCheckpointer::kCatchUpThresholds) {
      // The log starts again from its head only when a checkpoint has copied
      // all of it before the next write begins; under writes without a pause
      // every background one meets new commits, and the log would grow for as
      // long as they last. This commit then checkpoints itself, as SQLite's
      // own automatic checkpoint would, after the one under way.
      std::lock_guard hold(state->run);
      (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      return SQLITE_OK;
    }
    {
      std::lock_guard guard(state->mutex);
      state->asked = true;
    }
    state->wake.notify_one();
  } catch (...) {
    // A lock that fails leaves the checkpoint to the next commit.
  }
  return SQLITE_OK;
}

// The second connection: read-write without creating (it must never make a
// file the owner does not have), no busy waits, since a passive checkpoint
// never waits and stop must not wait on one. A connection learns the file is
// in WAL mode at its first read; before it, a checkpoint does nothing.
std::optional<Connection> open_checkpoint_connection(const std::string& file) {
  auto opened = open_with_flags(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!opened) return std::nullopt;
  sqlite3_busy_timeout(opened->handle(), 0);
  if (!execute_batch(*opened, "PRAGMA schema_version;")) return std::nullopt;
  return std::move(*opened);
}

void checkpoint_once(const State& state, std::optional<Connection>& own) {
  if (!own) own = open_checkpoint_connection(state.file);
  if (!own) return;  // tried again at the next request
  // Busy (another checkpoint) or a reader that pins part of the log end
  // this one early; nothing is lost, and the next request goes on from there.
  (void)sqlite3_wal_checkpoint_v2(own->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void run_checkpoints(State& state) {
  std::optional<Connection> own;
  std::unique_lock lock(state.mutex);
  for (;;) {
    state.wake.wait(lock, [&] { return state.stopping || state.asked; });
    if (state.stopping) break;
    state.asked = false;
    state.checkpointing = true;
    lock.unlock();
    try {
      std::lock_guard hold(state.run);
      checkpoint_once(state, own);
    } catch (...) {
      // Dropped like a failed checkpoint.
    }
    lock.lock();
    state.checkpointing = false;
    ++state.completed;
    state.caught_up.notify_all();
  }
  lock.unlock();
  own.reset();  // closed on this thread, before stop returns
}

}  // namespace

namespace detail {

std::unique_lock<std::mutex> hold_background_checkpoints(sqlite3* db) {
  State* found = nullptr;
  {
    std::lock_guard guard(registry_mutex());
    for (State* state : registry()) {
      if (state->db == db) found = state;
    }
  }
  // Only this thread could stop the checkpointer found, so it stays alive.
  if (!found) return {};
  return std::unique_lock(found->run);
}

}  // namespace detail

WalCheckpointer::WalCheckpointer() = default;
WalCheckpointer::WalCheckpointer(std::unique_ptr<State> state) : state_(std::move(state)) {}
WalCheckpointer::WalCheckpointer(WalCheckpointer&& other) noexcept = default;
WalCheckpointer::~WalCheckpointer() { stop(); }

WalCheckpointer& WalCheckpointer::operator=(WalCheckpointer&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

WalCheckpointer WalCheckpointer::start(Connection& db) {
  if (!db || db.is_memory()) return {};
  // The pragma reads 0 while a hook of ours or nothing is installed.
  const auto automatic = query_one_integer(db, "PRAGMA wal_autocheckpoint");
  const int pages = automatic && *automatic > 0 ? static_cast<int>(*automatic) : kDefaultThresholdPages;
  return start(db, pages);
}

WalCheckpointer WalCheckpointer::start(Connection& db, int threshold_pages) {
  if (!db || db.is_memory()) return {};
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (!file || file[0] == '\0') return {};
  const auto automatic = query_one_integer(db, "PRAGMA wal_autocheckpoint");
  if (!automatic) return {};

  auto state = std::make_unique<State>();
  state->db = db.handle();
  state->file = file;
  state->threshold_pages = std::max(threshold_pages, 1);
  state->automatic_pages = static_cast<int>(*automatic);
  try {
    state->thread = records::OwnedThread("th-checkpoint", [raw = state.get()] { run_checkpoints(*raw); });
  } catch (...) {
    return {};  // the automatic checkpoint stays
  }
  {
    std::lock_guard guard(registry_mutex());
    registry().push_back(state.get());
  }
  // SQLite keeps either its automatic checkpoint or a hook: installing the
  // hook turns the automatic one off.
  sqlite3_wal_hook(db.handle(), on_commit, state.get());
  return WalCheckpointer(std::move(state));
}

void WalCheckpointer::stop() {
  if (!state_) return;
  // Putting the automatic checkpoint back removes the hook in the same call
  // (0 removes it and leaves none).
  sqlite3_wal_autocheckpoint(state_->db, state_->automatic_pages);
  {
    std::lock_guard guard(registry_mutex());
    std::erase(registry(), state_.get());
  }
  {
    std::lock_guard guard(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  state_->thread.join();
  state_.reset();
}

std::uint64_t WalCheckpointer::wait_until_caught_up() {
  if (!state_) return 0;
  std::unique_lock lock(state_->mutex);
  state_->caught_up.wait(lock, [&] { return !state_->asked && !state_->checkpointing; });
  return state_->completed;
}

}  // namespace th::store
