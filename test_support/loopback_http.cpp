// Loopback sockets and HTTP exchanges for the tests.
#include "test_support/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace th::test_support {

int connect_loopback(std::uint16_t port, const char* from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Without a limit, a server that keeps the connection open would hang the test in recv().
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

RawReply parse_reply(std::string bytes) {
  RawReply reply;
  reply.answered = !bytes.empty();
  reply.bytes = std::move(bytes);
  std::size_t end = reply.bytes.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  // The head keeps the line break of its last header, so a search for a full line with its "\r\n"
  // finds that one too.
  reply.head = reply.bytes.substr(0, end + 2);
  reply.body = reply.bytes.substr(end + 4);
  // "HTTP/1.1 200 OK" has its code at index 9 to 11, so this yields 200; a head of 12 bytes or
  // fewer leaves status 0.
  if (reply.head.size() > 12) reply.status = std::atoi(reply.head.substr(9, 3).c_str());
  auto parsed = json::parse(reply.body);
  if (parsed) reply.json = *parsed;
  return reply;
}

RawReply http_exchange(std::uint16_t port, const std::string& bytes, bool half_close, const char* from) {
  int fd = connect_loopback(port, from);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A server may refuse a request early and stop reading; the loop then gives up sending, and
    // the answer is still collected below. MSG_NOSIGNAL makes a broken pipe an error here instead
    // of a SIGPIPE that would end the test.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_reply(std::move(received));
}

std::string request_text(const std::string& method, const std::string& path, const std::string& body,
                         const std::string& token) {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty()) {
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname() reads back into the
// same address.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace th::test_support
