// The command side's server calls: the authorised JSON request, the workspace refresh and rename, the join by link.
//
// Each copies the server address and the session token of the context under
// their locks and holds no lock while a request is in flight. Failures carry finished texts
// of our own that the commands pass on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/wire.hpp"
#include "store/database.hpp"
#include "store/guarded.hpp"
#include "sync/client.hpp"

namespace th::sync {

// An answer of a command-side request longer than this is no answer of ours.
inline constexpr std::size_t kMaxCommandAnswerBytes = 10 * 1024 * 1024;

inline constexpr std::string_view kNoServerText = "no_server";

// `method` is "PUT", "POST", "PATCH" or "DELETE", anything else sends GET;
// `path` starts with "/" and carries its own query. A 2xx answer gives its
// body as JSON (null when blank); 401 and 403 give the need-login and
// forbidden texts, another status "<status>: <body>", no answer the client's text.
Result<json::Value> server_request(const WorkerContext& context, std::string_view method, std::string_view path,
                                   const std::optional<json::Value>& body = std::nullopt);

// The workspace list of the session's user, from the server.
Result<records::WorkspaceList> request_workspaces(const WorkerContext& context);

// What taking in the server's workspace list changed on the device.
struct WorkspaceListChange {
  std::vector<std::string> removed;
  std::vector<std::string> removed_from;       // of `removed`: the teams that removed the user
  json::Value kept = json::Value::array();     // per team: {"entries": N, "workspace": name}
  std::int64_t undone = 0;                     // queued changes of a team now only watched, taken back
  bool changed = false;                        // an id, role, name, colour, archive or settings differs
  std::optional<std::string> follow_timer_to;  // where a running timer of a team now only watched went
  bool dropped = false;                        // rows of a removed or now only watched team left the device
};
// The one rule for a fresh workspace list, whoever fetched it (the cycle or
// a command): the cache becomes the list; a team that left it is removed,
// the user's own unsent work kept in the personal workspace; a team where
// the user became an observer keeps their unsent work (a running timer
// included) in the personal workspace too. `before`: the cache as it was.
// Fails when the list could not be cached or read back; nothing is removed
// then. Keeping work is all or nothing per team, and a failure of it leaves
// that team's rows as they are.
Result<WorkspaceListChange> take_workspace_list(store::Connection& db, std::string_view user_id,
                                                const std::vector<records::RemoteWorkspace>& before,
                                                const records::WorkspaceList& list);
// Raises what the page is told of a change: the revision and, with it, the
// removed names and the kept counts; rows that left the device raise the
// count of changed rows too, so the lists reload.
void tell_workspace_change(records::SyncStatus& status, WorkspaceListChange change);

// Reloads the user's workspace cache from the list and answers it, by
// take_workspace_list; a timer moved to the personal workspace is followed
// there, and `sync_status` hears of what was removed or kept. Store lock held.
Result<std::vector<records::RemoteWorkspace>> adopt_workspaces(store::Connection& db, std::string_view user_id,
                                                               const records::WorkspaceList& list,
                                                               store::Guarded<records::SyncStatus>& sync_status);

// Offers a rename to the server: true when it took it. Never fails.
bool patch_workspace_meta(const WorkerContext& context, std::string_view workspace_id, std::string_view name,
                          std::string_view color);

}  // namespace th::sync
