// The seam between a connection's own checkpoint and its background checkpointer.
#pragma once

#include <sqlite3.h>

#include <mutex>

namespace th::store::detail {

// Held by a checkpoint that the connection runs itself: it waits for a
// background checkpoint under way and keeps the next one from starting, since
// two checkpoints at once make the second fail busy at once (SQLite does not
// wait for its checkpoint lock) and a truncating one would then be dropped.
// Empty when no checkpointer runs on `db`. Only the connection's owner thread
// may call it, and must release it before stopping the checkpointer.
std::unique_lock<std::mutex> hold_background_checkpoints(sqlite3* db);

}  // namespace th::store::detail
