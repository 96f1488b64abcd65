// The server's shared state and its database lock.
#include "server/state.hpp"

#include "server/detail/sql.hpp"

namespace th::server {

Instant system_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

ServerState::ServerState(store::Connection connection, ServerClock clock)
    : clock_(std::move(clock)), connection_(std::move(connection)) {
  connection_.set_clock(store_clock_);
}

LockedDatabase::LockedDatabase(ServerState& state) : state_(&state), lock_(state.mutex_) {}

LockedDatabase::~LockedDatabase() {
  if (!lock_.owns_lock()) return;
  sqlite3* db = state_->connection_.handle();
  if (db && !sqlite3_get_autocommit(db)) (void)detail::execute(db, "ROLLBACK");
}

sqlite3* LockedDatabase::handle() const { return state_->connection_.handle(); }
store::Connection& LockedDatabase::connection() const { return state_->connection_; }

}  // namespace th::server
