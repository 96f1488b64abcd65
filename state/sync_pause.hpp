// The gate that keeps the sync worker still while a restore or a takeover replaces the database under it.
#pragma once

#include <mutex>

namespace th::state {

// The worker holds it for the work of one turn (its own connection, the
// server calls, the marks in the queue); a restore holds it from before the
// copy until the restart, so no cycle straddles the replacement and none
// pushes from the old content into the new.
class SyncPause {
 public:
  [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(mutex_); }

 private:
  std::mutex mutex_;
};

}  // namespace th::state
