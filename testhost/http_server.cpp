// The test host's HTTP server: loopback only, Content-Length bodies, Connection: close.
#include "testhost/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

namespace th::testhost {
namespace {

// Accepts loopback connections and answers one HTTP request on each. The accept loop hands each
// client to serve, which reads into a growing buffer and calls parse_request on all of it until
// the request is complete or refused. Refusals are answered directly, and complete requests go to
// the handler. Stopping relies on an order: the accept loop ends first, then the open connections,
// then the listening socket closes.
std::string_view status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would by
    // default end the whole process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    // send may take only part of the bytes, so the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

std::unexpected<Refusal> malformed(std::string text) { return std::unexpected(Refusal{400, std::move(text)}); }
std::unexpected<Refusal> too_large(std::string text) { return std::unexpected(Refusal{413, std::move(text)}); }

}  // namespace

// Keeps no state between calls: an incomplete request yields a default outcome, and the next call
// parses again from the first byte.
std::expected<ParseOutcome, Refusal> parse_request(std::string_view bytes) {
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (bytes.size() > kMaxHeaderBytes) return too_large("request headers too large");
    return ParseOutcome{};
  }
  const std::string_view head = bytes.substr(0, end);
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first = line.find(' ');
  // The guard matters because npos + 1 wraps to 0 and would restart the search at the beginning of
  // the line.
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1.")) {
    return malformed("malformed request line");
  }
  ParseOutcome outcome;
  outcome.request.method = std::string(line.substr(0, first));
  // For "POST /invoke?x=1 HTTP/1.1" the spaces are at 4 and 16, so the target is the 11 characters
  // from 5 and the path becomes "/invoke".
  const std::string_view target = line.substr(first + 1, second - first - 1);
  outcome.request.path = std::string(target.substr(0, target.find('?')));
  if (!outcome.request.path.starts_with('/')) return malformed("malformed request target");

  std::size_t length = 0;
  // A request without headers has no line break left in head, since the blank line was cut off
  // with it.
  std::string_view headers = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!headers.empty()) {
    const auto next = headers.find("\r\n");
    const std::string_view header = headers.substr(0, next);
    headers = next == std::string_view::npos ? std::string_view() : headers.substr(next + 2);
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) return malformed("malformed header");
    if (equals_ignoring_case(header.substr(0, colon), "content-length")) {
      std::string_view value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      // An empty value, a sign, trailing characters as in "12x" or a number too big for size_t all
      // end here as 400.
      if (error != std::errc() || ptr != value.data() + value.size()) return malformed("malformed Content-Length");
      // Checked before the body has arrived, so an oversized one is refused without being buffered
      // up to its declared length.
      if (length > kMaxBodyBytes) return too_large("request body too large");
    } else if (equals_ignoring_case(header.substr(0, colon), "transfer-encoding")) {
      return malformed("chunked bodies are not supported");
    }
  }
  const std::string_view rest = bytes.substr(end + 4);
  if (rest.size() < length) return ParseOutcome{};
  // Bytes beyond the declared length are ignored, as each connection serves one request.
  outcome.request.body = std::string(rest.substr(0, length));
  outcome.complete = true;
  return outcome;
}

Result<std::unique_ptr<HttpServer>> HttpServer::listen(std::uint16_t port, Handler handler) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::from_errno("socket", errno));
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail(Error::from_errno("bind", error));
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->fd_ = fd;
  // Read back from the socket, so port 0 reports the port the system picked.
  server->port_ = ntohs(address.sin_port);
  server->handler_ = std::move(handler);
  // Started last, because the loop uses fd_ and handler_ at once. The raw pointer stays valid as
  // stop joins this thread before the object goes away.
  server->thread_ = records::OwnedThread("th-http-accept", [raw = server.get()] { raw->accept_loop(); });
  return server;
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop.
  if (stopping_.exchange(true)) return;
  // Joined first so that no connection can be added while the others are being waited for.
  thread_.join();
  // Connections in flight finish with the handler's objects still alive.
  connections_.join_all();
  ::close(fd_);
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    pollfd watch{fd_, POLLIN, 0};
    // The 100 ms timeout bounds how long a stop request goes unnoticed when nobody connects.
    if (::poll(&watch, 1, 100) <= 0) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    connections_.start("th-http-conn", [this, client] {
      serve(client);
      ::close(client);
    });
  }
}

void HttpServer::serve(int fd) {
  std::string bytes;
  char buffer[65536];
  std::expected<ParseOutcome, Refusal> parsed = ParseOutcome{};
  while (true) {
    parsed = parse_request(bytes);
    if (!parsed || parsed->complete) break;
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 30000) <= 0) return;  // a silent peer is dropped
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed before its request was complete; no answer is sent.
    if (got <= 0) return;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  Response response;
  if (!parsed) {
    response.status = parsed.error().status;
    response.content_type = "text/plain";
    response.body = parsed.error().text;
  } else {
    try {
      response = handler_(parsed->request);
    } catch (const std::exception& error) {
      // Keeps a handler's exception inside this connection and reports it to the client as a 500.
      response = {500, "text/plain", error.what()};
    }
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(status_text(response.status)) +
                     "\r\nContent-Type: " + response.content_type +
                     "\r\nContent-Length: " + std::to_string(response.body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  write_all(fd, head);
  write_all(fd, response.body);
}

}  // namespace th::testhost
