// A bare TCP server on 127.0.0.1 for the command tests: it accepts every connection and either never answers
// (a server that hangs) or answers each request with the same raw bytes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace th::commands::testing {

class LoopbackServer {
 public:
  // With no reply, every connection is held open unanswered until the server stops.
  explicit LoopbackServer(std::string reply = {}) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("loopback server could not start");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // Closes the listener and every connection: a client still waiting sees the end of its stream.
  ~LoopbackServer() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until `count` connections were accepted; false when `limit` passed first.
  bool wait_for_connections(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return accepted_changed_.wait_for(lock, limit, [&] { return accepted_ >= count; });
  }

 private:
  void serve() {
    for (;;) {
      pollfd entries[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) continue;
      if (entries[1].revents != 0) return;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      if (reply_.empty()) {
        held_.push_back(connection);
      } else {
        answer(connection);
      }
      std::lock_guard lock(mutex_);
      ++accepted_;
      accepted_changed_.notify_all();
    }
  }

  // Reads the request head, sends the reply whole, and closes.
  void answer(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t sent = 0;
    while (sent < reply_.size()) {
      const ssize_t wrote = ::send(connection, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::close(connection);
  }

  std::string reply_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<int> held_;  // touched by the serving thread only, until it is joined
  std::mutex mutex_;
  std::condition_variable accepted_changed_;
  std::size_t accepted_ = 0;
  std::thread thread_;
};

}  // namespace th::commands::testing
