// The sync interface's route table and the health route.
#pragma once

#include "server/router.hpp"
#include "server/state.hpp"

namespace th::server {

// Every route of the sync interface, each handler holding a share of the state.
Router build_router(const SharedState& state);

// GET /health: counts and the revision; failures read as zero.
HttpResponse health_handler(ServerState& state);

}  // namespace th::server
