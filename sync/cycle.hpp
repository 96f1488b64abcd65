// One sync cycle for one user: back-fill, workspaces and renames, push, pull page by page, notifications, status.
//
// Runs on the worker thread with a store connection of its own. Steps whose
// failure only delays something (the workspace list, renames, notifications)
// drop it; the others end the cycle with an error the worker turns into the
// status fields. The pull cursor is stored only after the last page, so a
// failed pull merges the same pages again next time (merging is idempotent).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.hpp"
#include "records/wire.hpp"
#include "state/sync_worker.hpp"
#include "sync/session.hpp"

namespace th::sync {

Status run_sync_cycle(const WorkerContext& context, store::Guarded<records::SyncStatus>& status,
                      const std::filesystem::path& db_path, const std::string& user_id,
                      store::Guarded<std::vector<records::TaskNotification>>& notifications);

// The pull request's address: since_revision in decimal, and the workspace
// (percent-encoded) when one is active.
std::string pull_url(std::string_view api_base, std::int64_t since, std::string_view workspace_id);

// The next pull cursor as a page's text gives it in its own members
// ("has_more":true and "revision":N, compact as the server writes them), read
// without parsing the page; none when the text lacks them or the cursor would
// not move past `since`. A guess for asking the next page early, never a result.
std::optional<std::int64_t> next_pull_cursor(std::string_view text, std::int64_t since);

}  // namespace th::sync
