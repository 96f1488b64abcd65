// The server's log on standard error, and the answer to a failure of its own.
#pragma once

#include <optional>
#include <string_view>

#include "records/base/error.hpp"
#include "server/http.hpp"

namespace th::server {

// One line "tallyhour_server: " + text on standard error.
void log_line(std::string_view text);

// 500 "internal": the failure's own text (a database message, a path) goes to
// the log only; the client learns that the server failed, not how. A failure
// of the storage itself says so instead: 507 for a full disk, 503 for a
// database file that takes no writes.
HttpResponse internal_error(const Error& error);
// The storage answer alone; none for any other failure. A push operation
// that meets one fails the whole request with it.
std::optional<HttpResponse> storage_refusal(const Error& error);

// The text a client may read for a failed push operation: the refusal's own
// words when it is one of ours, else the same plain text as internal_error.
std::string client_reason(const Error& error);

}  // namespace th::server
