// Checkpoints of a connection's write-ahead log on a thread of their own, so no commit waits for one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "store/database.hpp"

namespace th::store {

// While it runs, the connection's own automatic checkpoint is off: SQLite's
// runs inside the commit that passes the threshold and syncs the file there,
// holding up the writer (and, on the server, every request behind its lock).
// Instead the commit only wakes a background thread, which runs a passive
// checkpoint on a second connection to the same file. A passive checkpoint
// never waits for readers or writers and a failed one is simply dropped: the
// next commit past the threshold asks again, and checkpointing is crash-safe
// at every step, so a kill leaves nothing lost. Only when writes come without
// a pause for so long that the log grows to several thresholds does a commit
// checkpoint itself again, so the log stays bounded.
//
// The connection must outlive the checkpointer, and only the connection's
// owner thread may start and stop it (the hook runs on that thread's commits).
// The second connection is opened at the first checkpoint and closed by
// stop(), so nothing holds the file once the checkpointer has stopped.
class WalCheckpointer {
 public:
  // The log size, in pages, past which a commit asks for a checkpoint when
  // the connection has no automatic threshold of its own.
  static constexpr int kDefaultThresholdPages = 1000;
  // How many thresholds long the log may grow before a commit stops leaving
  // the checkpoint to the thread.
  static constexpr int kCatchUpThresholds = 4;

  WalCheckpointer();
  // Starts on `db` with its own automatic threshold (kDefaultThresholdPages
  // when it has none). A memory database, or a thread that cannot be
  // started, leaves the connection as it was: checkpoints stay in its commits.
  static WalCheckpointer start(Connection& db);
  static WalCheckpointer start(Connection& db, int threshold_pages);

  WalCheckpointer(WalCheckpointer&& other) noexcept;
  WalCheckpointer& operator=(WalCheckpointer&& other) noexcept;
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  ~WalCheckpointer();

  bool running() const { return state_ != nullptr; }
  // Removes the hook, gives the connection back its automatic checkpoint,
  // ends the thread (after a checkpoint under way) and closes the second
  // connection. Checkpoints asked for and not begun are dropped.
  void stop();
  // Waits until every checkpoint the commits so far asked for has run, and
  // answers how many have run since start.
  std::uint64_t wait_until_caught_up();

  struct State;

 private:
  explicit WalCheckpointer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace th::store
