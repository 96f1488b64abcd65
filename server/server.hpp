// The server program: start-up, the accept loop and the life of one connection.
#pragma once

#include <memory>
#include <string>

#include "records/error.hpp"
#include "server/platform/socket.hpp"
#include "server/router.hpp"

namespace th::server {

// The whole program: returns only when start-up fails (then 1), after writing
// the fatal line; otherwise it serves until the process is ended from outside.
int server_main();

// Accepts for ever, one thread per connection, at most
// limits::kMaxConnectionThreads alive at once.
[[noreturn]] void serve_forever(platform::Socket listener, std::shared_ptr<SharedRouter> router);

// Reads one request, dispatches it, writes the answer and closes.
void handle_connection(platform::Socket connection, SharedRouter& router);

// The error's texts from the outermost context to the innermost cause, joined
// by ": " (the fatal line's form).
std::string error_chain_text(const Error& error);

}  // namespace th::server
