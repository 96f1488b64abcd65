// The server's shared state and its database lock.
#include "server/state.hpp"

#include "server/detail/sql.hpp"

namespace th::server {

Instant system_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

void FairMutex::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard guard(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

ServerState::ServerState(store::Connection connection, ServerClock clock)
    : clock_(std::move(clock)), connection_(std::move(connection)) {
  connection_.set_clock(store_clock_);
}

void ServerState::add_health_reader(store::Connection reader) {
  std::lock_guard guard(health_mutex_);
  health_reader_ = std::move(reader);
}

void ServerState::read_for_health(const std::function<void(sqlite3*)>& read) {
  {
    std::lock_guard guard(health_mutex_);
    if (health_reader_) {
      read(health_reader_->handle());
      return;
    }
  }
  auto db = lock();
  read(db.handle());
}

void ServerState::start_background_checkpoints() { checkpointer_ = store::WalCheckpointer::start(connection_); }

LockedDatabase::LockedDatabase(ServerState& state) : state_(&state), lock_(state.mutex_) {}

LockedDatabase::~LockedDatabase() {
  if (!lock_.owns_lock()) return;
  sqlite3* db = state_->connection_.handle();
  if (db && !sqlite3_get_autocommit(db)) (void)detail::execute(db, "ROLLBACK");
}

sqlite3* LockedDatabase::handle() const { return state_->connection_.handle(); }
store::Connection& LockedDatabase::connection() const { return state_->connection_; }

}  // namespace th::server
