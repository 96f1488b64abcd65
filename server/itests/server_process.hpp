// The real tallyhour_server copied into a fresh private folder, started there,
// its port read from serverdata/endpoint.txt; killed and removed by the guard.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/json.hpp"

namespace th::server::itest {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, not an error, so comparisons with expected
// content fail by themselves. Binary mode keeps the bytes as they are.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One connection to 127.0.0.1: sends the bytes, reads until the server closes.
struct RawReply {
  bool answered = false;  // any byte came back
  std::string bytes;
  // Stays 0 when no complete head arrived.
  int status = 0;
  // The status line and the headers, including the last header's CRLF but not the blank line.
  std::string head;
  std::string body;
  json::Value json;
};

// `from`: a source address of the loopback net (127.x.y.z), so a test can
// speak as another client than 127.0.0.1; null for the default.
inline int connect_loopback(std::uint16_t port, const char* from = nullptr) {
  // On success the caller owns the descriptor and must close it; -1 means nothing is left open.
  // Close-on-exec keeps a server started later from inheriting the socket.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    // The port stays zero, so the kernel picks a free one for the given source address.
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
  // Limits each single recv to 20 seconds, so a server that never answers fails the test instead
  // of hanging it.
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

inline RawReply parse_reply(std::string bytes) {
  RawReply reply;
  reply.answered = !bytes.empty();
  reply.bytes = std::move(bytes);
  std::size_t end = reply.bytes.find("\r\n\r\n");
  // Without a blank line only answered and bytes are set, so a truncated reply can be told from no
  // reply.
  if (end == std::string::npos) return reply;
  // The separator is four bytes: the first two end the last header and stay in head, and the body
  // starts after all four.
  reply.head = reply.bytes.substr(0, end + 2);
  reply.body = reply.bytes.substr(end + 4);
  // "HTTP/1.1 " is nine characters long, so the code sits at offsets 9 to 11: "HTTP/1.1 404 Not
  // Found" gives 404. The size check keeps substr within the text.
  if (reply.head.size() > 12) reply.status = std::atoi(reply.head.substr(9, 3).c_str());
  auto parsed = json::parse(reply.body);
  // A body that is not JSON, such as an empty one, leaves json at its default value.
  if (parsed) reply.json = *parsed;
  return reply;
}

// `half_close`: end our side after sending, as a client that sent everything.
inline RawReply http_exchange(std::uint16_t port, const std::string& bytes, bool half_close = false,
                              const char* from = nullptr) {
  int fd = connect_loopback(port, from);
  // A failed connection returns the default reply, with answered false and status 0, just like a
  // connection closed without an answer.
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error; otherwise SIGPIPE would end the test program.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // Not treated as a failure: the server may refuse an over-long request before taking all of
    // it, and its answer is still read below.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Ends only the sending direction; the answer can still be received.
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the server closed, negative an error or the timeout. Reading to the close works
    // without parsing Content-Length because the server sends "Connection: close".
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_reply(std::move(received));
}

inline std::string request_text(const std::string& method, const std::string& path, const std::string& body = "",
                                const std::string& token = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
  // The length counts bytes, so {"name":"x"} gives 12. An empty body sends neither header.
  if (!body.empty()) text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// The constructor only prepares the folder; start() runs the server. After stop(), start() may be
// called again on the same data, which lasts until the destructor. An object owns its folder and
// process, so it cannot be copied.
class ServerProcess {
 public:
  struct Options {
    bool as_nobody = false;  // drop root rights in the child (read-only folder test)
    // Set in the child's environment before it starts.
    std::vector<std::pair<std::string, std::string>> environment = {};
  };

  ServerProcess() : ServerProcess(Options{}) {}
  explicit ServerProcess(Options options) : options_(options) {
    std::string pattern = (fs::temp_directory_path() / "th_server_it_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer, and it creates the
    // folder for this user only.
    folder_ = ::mkdtemp(pattern.data());
    // The server keeps serverdata beside its own binary, so a copy per object keeps the data of
    // different tests apart.
    binary_ = folder_ / "tallyhour_server";
    fs::copy_file(TH_SERVER_BINARY, binary_);
  }
  ~ServerProcess() {
    // The process must be gone first, or it could still write into the folder while it is being
    // removed.
    stop();
    std::error_code ignored;
    // A test may have taken write permission from the data folder, and then its files could not be
    // deleted. The error_code forms keep the destructor from throwing, also when the folder was
    // never made.
    fs::permissions(data_folder(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder_, ignored);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const fs::path& folder() const { return folder_; }
  fs::path data_folder() const { return folder_ / "serverdata"; }
  fs::path database() const { return data_folder() / "tallyhour-server.db"; }
  std::uint16_t port() const { return port_; }
  const std::string& banner() const { return stderr_text_; }

  // Starts and waits for the banner's last line (true) or the process's end
  // (false, with exit_status() set).
  bool start() {
    int pipe_fds[2];
    // With O_CLOEXEC both original ends vanish in the server at exec; the copy that dup2 puts on
    // standard error does not carry the flag and stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDERR_FILENO);
      int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      for (const auto& [name, value] : options_.environment) ::setenv(name.c_str(), value.c_str(), 1);
      if (options_.as_nobody && ::geteuid() == 0) {
        // The group goes first, because after setuid the process would no longer have the right to
        // change it. Exit status 99 marks a failure here, 127 a failed exec.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      }
      ::execl(binary_.c_str(), binary_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent has just closed its own write end. Otherwise the read end would never report end
    // of file when the server exits.
    stderr_fd_ = pipe_fds[0];
    // Without this, a restart would find the previous run's last banner line and return before the
    // new server is up.
    stderr_text_.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Searches all text gathered so far, since one read may end in the middle of the line.
      if (stderr_text_.find("press Ctrl+C to stop\n") != std::string::npos) {
        std::string endpoint = read_file(data_folder() / "endpoint.txt");
        std::size_t colon = endpoint.find(':', 7);
        port_ = static_cast<std::uint16_t>(std::atoi(endpoint.c_str() + colon + 1));
        return port_ != 0;
      }
      pollfd entry{stderr_fd_, POLLIN, 0};
      // The short wait of 100 ms lets the loop look at the deadline even if the server writes
      // nothing.
      if (::poll(&entry, 1, 100) > 0) {
        char buffer[4096];
        ssize_t n = ::read(stderr_fd_, buffer, sizeof buffer);
        if (n > 0) {
          stderr_text_.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        // The pipe closed: the process ended.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The child has been reaped, so its number may be reused; clearing it keeps stop() from
        // signalling another process.
        pid_ = -1;
        // -1 stands for an end by a signal.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
      }
    }
    // At the deadline the child may still be running and exit_status_ is unchanged; stop() or the
    // destructor ends it.
    return false;
  }

  void stop() {
    // SIGKILL gives the server no chance to tidy up, so restart tests also show what survives a
    // sudden end. Waiting for the child ensures it has released its port before a new start. A
    // second call does nothing.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    // Separate from the block above, because a server that ended by itself leaves pid_ at -1 while
    // the pipe is still open.
    if (stderr_fd_ >= 0) {
      ::close(stderr_fd_);
      stderr_fd_ = -1;
    }
  }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
  int exit_status() const { return exit_status_; }

  RawReply call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "") const {
    return http_exchange(port_, request_text(method, path, body, token));
  }
  RawReply raw(const std::string& bytes, bool half_close = false) const { return http_exchange(port_, bytes, half_close); }
  // The same call from another loopback address.
  RawReply call_from(const char* from, const std::string& method, const std::string& path,
                     const std::string& body = "", const std::string& token = "") const {
    return http_exchange(port_, request_text(method, path, body, token), false, from);
  }
  // What the server has written to standard error since it started.
  const std::string& log() {
    for (;;) {
      pollfd entry{stderr_fd_, POLLIN, 0};
      // Takes what is there and stops after 50 ms of silence, so a line written later than that
      // shows up only in the next call.
      if (stderr_fd_ < 0 || ::poll(&entry, 1, 50) <= 0) break;
      char buffer[4096];
      ssize_t n = ::read(stderr_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      stderr_text_.append(buffer, static_cast<std::size_t>(n));
    }
    return stderr_text_;
  }

 private:
  Options options_;
  fs::path folder_;
  fs::path binary_;
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::string stderr_text_;
  std::uint16_t port_ = 0;
  int exit_status_ = -1;
};

}  // namespace th::server::itest
