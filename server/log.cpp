// The server's log line and its answers to internal failures.
#include "server/log.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "server/server.hpp"

namespace th::server {

inline constexpr std::string_view kInternalMessage = "internal server error";

void log_line(std::string_view text) {
  // Built whole and written by length in one call, so a zero byte inside the text does not cut the
  // line short.
  std::string line = "tallyhour_server: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::optional<HttpResponse> storage_refusal(const Error& error) {
  if (error.source() == ErrorSource::sqlite) {
    // The low byte of an extended SQLite code is its primary code: SQLITE_IOERR_WRITE, 778, gives
    // 10, SQLITE_IOERR, so every kind of I/O error lands in one case.
    switch (error.sqlite_code() & 0xff) {
      case SQLITE_FULL: return json_error(507, "storage_full", "the server's disk is full");
      case SQLITE_READONLY:
      case SQLITE_IOERR:
      case SQLITE_CANTOPEN:
        return json_error(503, "unavailable", "the server cannot keep data: its database file cannot be written");
      default: break;
    }
  }
  if (error.source() == ErrorSource::filesystem && error.kind() == ErrorKind::disk_full) {
    return json_error(507, "storage_full", "the server's disk is full");
  }
  return std::nullopt;
}

HttpResponse internal_error(const Error& error) {
  // Logged before the answer is chosen, so a 507 or 503 leaves its full error chain in the log
  // too.
  log_line("error: " + error_chain_text(error));
  if (auto refused = storage_refusal(error)) return std::move(*refused);
  return json_error(500, "internal", kInternalMessage);
}

HttpResponse internal(const Error& error) { return internal_error(error); }

std::string client_reason(const Error& error) {
  // One context added on the way up is enough to withhold the text: the error is then logged and
  // the client gets the plain message.
  if (error.source() == ErrorSource::message && error.contexts().empty()) return error.source_text();
  log_line("error: " + error_chain_text(error));
  return std::string(kInternalMessage);
}

}  // namespace th::server
