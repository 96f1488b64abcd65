// What the server-bound command families share: the request context, ids as path segments and the answers of the authorised request.
#pragma once

#include <string>
#include <string_view>

#include "commands/detail/kit.hpp"
#include "sync/http.hpp"
#include "sync/server_requests.hpp"

namespace th::commands::detail {

// The server address, the session and the credential store of the shared
// state, as every server request reads them.
inline sync::WorkerContext server_context(state::AppState& state) {
  return sync::worker_context(state.worker_handles(), state.db_path);
}

// One percent-encoded path segment. A segment of dots alone is encoded too,
// so an id can never climb out of the path it was put in.
inline std::string segment(std::string_view id) {
  if (id == "." || id == "..") return id == "." ? "%2E" : "%2E%2E";
  return sync::path_segment(id);
}

// The server's answer unchanged, or the request's failure text unchanged.
inline Answer answer_server(const Result<json::Value>& result) {
  if (!result) return failure(result.error());
  return answer(*result);
}

}  // namespace th::commands::detail
