// One sync cycle for one user: back-fill, workspaces and renames, push, pull page by page, notifications, status.
//
// Runs on the worker thread with a store connection of its own. Steps whose
// failure only delays something (the workspace list, renames, notifications)
// drop it; the others end the cycle with an error the worker turns into the
// status fields. The pull cursor is stored only after the last page, so a
// failed pull merges the same pages again next time (merging is idempotent).
//
// The threads of one cycle, at most six at a time:
//   - the worker's thread runs the steps in order and owns the cycle's store
//     connection: the cycle's writes (acted-on answers, taken server copies,
//     merged pages, cursors) are made on it, one step after another, all but
//     the builder's below;
//   - the log checkpointer (store/wal_checkpointer.hpp) runs for the whole
//     cycle on a second connection of its own, woken by the commits; it only
//     copies the log into the file and never holds up a writer;
//   - during the push (push_pipeline.hpp), the builder, for a push of more
//     than two batches, reads the entries and writes the batch bodies ahead
//     on a third connection (removing the rows of entries gone meanwhile),
//     and kPushLanes sender lanes, which touch no store, keep up to three
//     batches of entries on the wire;
//   - during the pull (detail/page_fetcher.hpp), the fetcher's two threads,
//     which touch no store either, ask for each page as soon as the text
//     before it names the cursor, and read the fetched texts into pages.
// The worker's thread meets the others only through the pipeline's two
// queues and the fetcher's list of pages, each behind its own mutex, and
// acts on every answer and merges every page itself, in order. A failure on
// any of them comes back to the worker's thread as the step's error, and the
// step waits for the requests still on the wire before it returns.
//
// The desktop's other threads, and who owns each: ARCHITECTURE.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/time/time.hpp"
#include "records/wire.hpp"
#include "state/sync_worker.hpp"
#include "sync/session.hpp"

namespace th::sync {

Status run_sync_cycle(const WorkerContext& context, store::Guarded<records::SyncStatus>& status,
                      const std::filesystem::path& db_path, const std::string& user_id,
                      store::Guarded<std::vector<records::TaskNotification>>& notifications);

// What the sync status says of this device's clock, set off from the
// server's by `offset` (this one's less the server's): nothing within a
// minute, else how far ahead or behind, in the largest unit, rounded to
// the nearest one.
std::optional<std::string> clock_note(std::optional<records::Duration> offset);

// The pull request's address: since_revision in decimal, and the workspace
// (percent-encoded) when one is active.
std::string pull_url(std::string_view api_base, std::int64_t since, std::string_view workspace_id);

// The next pull cursor as a page's text gives it in its own members
// ("has_more":true and "revision":N, compact as the server writes them), read
// without parsing the page, each where it first shows among the page's own
// members; none when the text lacks them or the cursor would not move past
// `since`. A guess for asking the next page early, never a result.
std::optional<std::int64_t> next_pull_cursor(std::string_view text, std::int64_t since);

// The same reading over a text as its pieces arrive. The server writes both
// members ahead of the rows (keys in byte order), so a page's cursor is known
// from its first piece, long before the rest is in. Only the start of a text
// is kept for this; a text that names no cursor there gets none here.
class PullCursorReader {
 public:
  explicit PullCursorReader(std::int64_t since) : since_(since) {}
  // The next piece of the text.
  void add(std::string_view piece);
  // Once both members are in: the cursor as next_pull_cursor gives it.
  std::optional<std::int64_t> cursor() const { return cursor_; }

 private:
  std::int64_t since_;
  std::string head_;  // the text so far, until the members are read or the start is passed
  bool done_ = false;
  std::optional<std::int64_t> cursor_;
};

}  // namespace th::sync
