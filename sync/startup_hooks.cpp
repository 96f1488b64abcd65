// The sync client's share of start-up: the worker starter and the invitation-link join.
#include "sync/startup_hooks.hpp"

#include <utility>

#include "sync/server_requests.hpp"
#include "sync/worker.hpp"

namespace th::sync {

void use_sync_client(shell::StartupOptions& options) {
  options.start_worker = [](shell::SyncWorkerHandles handles, std::filesystem::path db_path) {
    sync::start_sync_worker(std::move(handles), std::move(db_path));
  };
}

std::function<void(std::string code)> deep_link_join(shell::AppState& state, shell::AppShell& shell) {
  return [&state, &shell](std::string code) { join_workspace_by_link(state, &shell, code); };
}

}  // namespace th::sync
