// The server program: start-up, the accept loop and the life of one connection.
#pragma once

#include <memory>
#include <string>

#include "records/base/error.hpp"
#include "server/platform/socket.hpp"
#include "server/router.hpp"

namespace th::server {

// The whole program: returns only when start-up fails (then 1), after writing
// the fatal line; otherwise it serves until the process is ended from outside.
int server_main();

// Accepts for ever: one thread accepts and waits for each connection's first
// bytes, a fixed pool of workers serves them (limits.hpp holds the sizes).
[[noreturn]] void serve_forever(platform::Socket listener, std::shared_ptr<SharedRouter> router);

// Reads one request from the connection itself, dispatches it, writes the
// answer and closes: the whole life of one connection on the caller's thread.
// (The server's own pool gathers the bytes first and serves them alike.)
void handle_connection(platform::Socket connection, SharedRouter& router);

// The error's texts from the outermost context to the innermost cause, joined
// by ": " (the fatal line's form).
std::string error_chain_text(const Error& error);

}  // namespace th::server
