// A small HTTP/1.1 server on 127.0.0.1 for the test host: one request per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>

#include "records/base/error.hpp"
#include "records/base/owned_thread.hpp"

namespace th::testhost {

// Bodies above this are refused: the host serves pages and JSON calls, never uploads.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

struct Request {
  std::string method;
  std::string path;  // without the query
  std::string body;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

using Handler = std::function<Response(const Request&)>;

// Parses one request from the bytes read so far: the request, or nothing
// while it is incomplete; a refusal for a malformed or too large one.
struct ParseOutcome {
  bool complete = false;
  Request request;
};
// A request answered without reaching the handler: its status and plain text.
struct Refusal {
  int status = 400;  // 400 malformed, 413 too large
  std::string text;
};
std::expected<ParseOutcome, Refusal> parse_request(std::string_view bytes);

class HttpServer {
 public:
  // Listens on 127.0.0.1:port (0: any free port).
  static Result<std::unique_ptr<HttpServer>> listen(std::uint16_t port, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  void stop();

 private:
  HttpServer() = default;
  void accept_loop();
  void serve(int fd);
  int fd_ = -1;
  std::uint16_t port_ = 0;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  records::OwnedThread thread_;
  records::ThreadSet connections_;
};

}  // namespace th::testhost
