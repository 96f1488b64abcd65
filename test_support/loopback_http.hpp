// Raw HTTP/1.1 exchanges with a program on 127.0.0.1, and the small helpers around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "records/json/json.hpp"

namespace th::test_support {

// One connection's answer: the bytes until the server closed, split at the
// blank line; the body read as JSON where it is JSON.
struct RawReply {
  bool answered = false;  // any byte came back
  std::string bytes;
  int status = 0;
  std::string head;
  std::string body;
  json::Value json;
};

// A connected socket to 127.0.0.1:port, -1 when refused. `from`: a source
// address of the loopback net (127.x.y.z), so a test can speak as another
// client than 127.0.0.1; null for the default. Reads time out after 20 s.
int connect_loopback(std::uint16_t port, const char* from = nullptr);

RawReply parse_reply(std::string bytes);

// Sends the bytes on one connection and reads until the server closes it.
// `half_close`: end our side after sending, as a client that sent everything.
RawReply http_exchange(std::uint16_t port, const std::string& bytes, bool half_close = false,
                       const char* from = nullptr);

// A request with a JSON body and an optional bearer token.
std::string request_text(const std::string& method, const std::string& path, const std::string& body = "",
                         const std::string& token = "");

// A loopback port that was free a moment ago.
std::uint16_t free_port();

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace th::test_support
