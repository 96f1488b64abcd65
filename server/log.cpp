// The server's log line and its answers to internal failures.
#include "server/log.hpp"

#include <cstdio>
#include <string>

#include "server/server.hpp"

namespace th::server {

inline constexpr std::string_view kInternalMessage = "internal server error";

void log_line(std::string_view text) {
  std::string line = "tallyhour_server: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

HttpResponse internal_error(const Error& error) {
  log_line("error: " + error_chain_text(error));
  return json_error(500, "internal", kInternalMessage);
}

HttpResponse internal(const Error& error) { return internal_error(error); }

std::string client_reason(const Error& error) {
  if (error.source() == ErrorSource::message && error.contexts().empty()) return error.source_text();
  log_line("error: " + error_chain_text(error));
  return std::string(kInternalMessage);
}

}  // namespace th::server
