// The command side's server calls: the authorised JSON request, the workspace refresh and rename, the join by link.
//
// Each copies the server address and the session token under their locks and
// holds no lock while a request is in flight. Failures carry finished texts
// of our own that the commands pass on unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.hpp"
#include "records/json.hpp"
#include "records/wire.hpp"
#include "state/app_shell.hpp"
#include "state/app_state.hpp"

namespace th::sync {

// An answer of a command-side request longer than this is no answer of ours.
inline constexpr std::size_t kMaxCommandAnswerBytes = 10 * 1024 * 1024;

inline constexpr std::string_view kNoServerText = "no_server";

// The one server address of every request (the sync settings' API base,
// written from the configured address); empty without one (or on a poisoned lock).
std::string configured_api_base(state::AppState& state);

// `method` is "PUT", "POST", "PATCH" or "DELETE", anything else sends GET;
// `path` starts with "/" and carries its own query. A 2xx answer gives its
// body as JSON (null when blank); 401 and 403 give the need-login and
// forbidden texts, another status "<status>: <body>", no answer the client's text.
Result<json::Value> server_request(state::AppState& state, std::string_view method, std::string_view path,
                                   const std::optional<json::Value>& body = std::nullopt);

// Reloads the current user's workspace cache from the server and answers it.
Result<std::vector<records::RemoteWorkspace>> fetch_workspaces(state::AppState& state);

// Offers a rename to the server: true when it took it. Never fails.
bool patch_workspace_meta(state::AppState& state, std::string_view workspace_id, std::string_view name,
                          std::string_view color);

}  // namespace th::sync
