// The command side's server calls: the authorised JSON request, the workspace refresh and rename, the join by link.
//
// Each copies the server address and the session token of the context under
// their locks and holds no lock while a request is in flight. Failures carry finished texts
// of our own that the commands pass on unchanged.
#pragma once

#include <cstddef>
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
// Reloads the user's workspace cache from the list and answers it; a team
// that left the list is removed as the sync cycle removes it, and `sync_status`
// hears of it. Store lock held.
Result<std::vector<records::RemoteWorkspace>> adopt_workspaces(store::Connection& db, std::string_view user_id,
                                                               const records::WorkspaceList& list,
                                                               store::Guarded<records::SyncStatus>& sync_status);

// Offers a rename to the server: true when it took it. Never fails.
bool patch_workspace_meta(const WorkerContext& context, std::string_view workspace_id, std::string_view name,
                          std::string_view color);

}  // namespace th::sync
