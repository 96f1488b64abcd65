// The sync client's share of the platform layer: the invitation-link join.
#include "sync/startup_hooks.hpp"

#include <utility>

#include "sync/server_requests.hpp"
#include "sync/worker.hpp"

namespace th::sync {

std::function<void(std::string code)> deep_link_join(state::AppState& state, state::AppShell& shell) {
  return [&state, &shell](std::string code) { join_workspace_by_link(state, &shell, code); };
}

}  // namespace th::sync
