// Start-up of the server, apart from the accept loop it hands over to.
#pragma once

#include <memory>
#include <string>

#include "records/base/error.hpp"
#include "server/platform/socket.hpp"
#include "server/router.hpp"

namespace th::server {

// A line on the server's standard error, after its name.
void print_line(const std::string& text);

class ServerState;

struct Started {
  platform::Socket listener;
  std::shared_ptr<SharedRouter> router;
  std::shared_ptr<ServerState> state;  // closed when the server is asked to stop
};

// The data folder beside the executable made and probed, the settings read,
// the database opened and migrated, a port of the range bound and the banner
// printed.
Result<Started> start_up();

}  // namespace th::server
