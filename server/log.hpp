// The server's log on standard error, and the answer to a failure of its own.
#pragma once

#include <string_view>

#include "records/error.hpp"
#include "server/http.hpp"

namespace th::server {

// One line "tallyhour_server: " + text on standard error.
void log_line(std::string_view text);

// 500 "internal": the failure's own text (a database message, a path) goes to
// the log only; the client learns that the server failed, not how.
HttpResponse internal_error(const Error& error);

// The text a client may read for a failed push operation: the refusal's own
// words when it is one of ours, else the same plain text as internal_error.
std::string client_reason(const Error& error);

}  // namespace th::server
