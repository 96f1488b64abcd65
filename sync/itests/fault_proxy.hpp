// A small HTTP proxy on 127.0.0.1 between the desktops and the real server that injects faults by rule.
//
// Every exchange is one connection (the server closes after each answer), so
// the proxy reads one request, decides, and either answers itself, forwards
// and passes the answer on, or forwards and then breaks the answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace th::sync::itest {

enum class Fault {
  answer_status,   // answer `status` without asking the server
  drop_reply,      // the server handles the request; its answer never reaches the client
  truncate_reply,  // the answer breaks off halfway through its body
};

struct FaultRule {
  std::string method;       // "POST"
  std::string path_prefix;  // "/api/v1/sync/push"
  std::string bearer;       // only requests with this token, when not empty
  int skip = 0;             // matching requests passed on before the fault starts
  int times = 1;            // faulted requests, then the rule is spent
  Fault fault = Fault::answer_status;
  int status = 500;
};

class FaultProxy {
 public:
  explicit FaultProxy(std::uint16_t upstream) : upstream_(upstream) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FaultProxy() {
    stop_ = true;
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (std::thread& worker : workers) worker.join();
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string api_base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

  void add_rule(FaultRule rule) { add_rule_for_body(std::move(rule), {}); }
  // A rule only for requests that hold `text`: batches sent side by side reach the
  // proxy in any order, so counting them cannot name one.
  void add_rule_for_body(FaultRule rule, std::string text) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
    rule_bodies_.push_back(std::move(text));
  }
  void clear_rules() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    rule_bodies_.clear();
  }
  // While down, every connection is closed before anything is read: the server is unreachable.
  void set_down(bool down) { down_ = down; }
  // The server came back on another port.
  void set_upstream(std::uint16_t port) { upstream_ = port; }

  // "METHOD path" of every request read, in arrival order.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
    bodies_.clear();
  }
  int count(const std::string& method, const std::string& path_prefix) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const std::string& line : log_) {
      if (line.starts_with(method + " " + path_prefix)) ++n;
    }
    return n;
  }
  // Bodies of the requests whose line starts with the prefix.
  std::vector<std::string> bodies(const std::string& line_prefix) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < log_.size(); ++i) {
      if (log_[i].starts_with(line_prefix)) out.push_back(bodies_[i]);
    }
    return out;
  }

 private:
  static void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  static void set_timeout(int fd) {
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  // The head and the Content-Length body; empty when the client gave up.
  static std::string read_request(int fd) {
    std::string bytes;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = bytes.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          std::string head = bytes.substr(0, head_end);
          for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::size_t at = head.find("content-length:");
          std::size_t length = at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 15, nullptr, 10);
          wanted = head_end + 4 + length;
        }
      }
      if (head_end != std::string::npos && bytes.size() >= wanted) return bytes;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return {};
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::string forward(const std::string& request) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(upstream_.load());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      set_timeout(fd);
      send_all(fd, request);
      char buffer[16384];
      for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    return answer;
  }

  // The rule that faults this request, spending one of its uses; none passes it on.
  std::optional<FaultRule> match(const std::string& method, const std::string& path, const std::string& request) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      FaultRule& rule = rules_[i];
      if (rule.times <= 0 || rule.method != method || !path.starts_with(rule.path_prefix)) continue;
      if (!rule.bearer.empty() && request.find("Bearer " + rule.bearer + "\r\n") == std::string::npos) continue;
      if (!rule_bodies_[i].empty() && request.find(rule_bodies_[i]) == std::string::npos) continue;
      if (rule.skip > 0) {
        --rule.skip;
        return std::nullopt;
      }
      --rule.times;
      return rule;
    }
    return std::nullopt;
  }

  void serve(int fd) {
    set_timeout(fd);
    std::string request = read_request(fd);
    if (request.empty()) {
      ::close(fd);
      return;
    }
    const std::size_t first_space = request.find(' ');
    const std::size_t second_space = request.find(' ', first_space + 1);
    const std::string method = request.substr(0, first_space);
    const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
    {
      std::lock_guard lock(mutex_);
      log_.push_back(method + " " + path);
      bodies_.push_back(request.substr(request.find("\r\n\r\n") + 4));
    }
    std::optional<FaultRule> rule = match(method, path, request);
    if (rule && rule->fault == Fault::answer_status) {
      const std::string body = R"({"error":"injected","message":"injected fault"})";
      send_all(fd, "HTTP/1.1 " + std::to_string(rule->status) +
                       " Injected\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
    } else {
      std::string answer = forward(request);
      if (!rule) {
        send_all(fd, answer);
      } else if (rule->fault == Fault::truncate_reply) {
        const std::size_t body_start = answer.find("\r\n\r\n");
        const std::size_t keep =
            body_start == std::string::npos ? answer.size() / 2 : body_start + 4 + (answer.size() - body_start - 4) / 2;
        send_all(fd, answer.substr(0, keep));
      }
      // drop_reply: the server has done its work; the client hears nothing.
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void accept_loop() {
    while (!stop_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (down_) {
        ::close(fd);
        continue;
      }
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  std::atomic<std::uint16_t> upstream_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> down_ = false;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
  std::vector<std::string> rule_bodies_;  // beside rules_, one per rule
  std::vector<std::string> log_;
  std::vector<std::string> bodies_;
  std::vector<std::thread> workers_;
};

}  // namespace th::sync::itest
