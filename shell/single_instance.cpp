// The loopback listener of the first instance and the hand-over of a second start.
#include "shell/single_instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "state/messages.hpp"

namespace th::shell {
namespace {

// How often a stoppable listener looks at its stop request while waiting for a connection.
constexpr int kStopCheckMillis = 200;
// A failing accept (out of descriptors, say) is retried after a pause rather than in a busy loop.
constexpr std::chrono::milliseconds kAcceptFailurePause{100};
constexpr int kBacklog = 16;

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class SocketCloser {
 public:
  explicit SocketCloser(int fd) : fd_(fd) {}
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;
  ~SocketCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the running instance closed early: nothing more to do
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool hand_over_once(std::uint16_t port) {
  SocketCloser socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  const sockaddr_in address = loopback_address(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  send_all(socket.get(), kHandOverMessage);
  return true;
}

// Waits for the listener to become readable; false when a stop was requested.
bool wait_for_connection(int listener, const std::stop_token& stop) {
  const int timeout = stop.stop_possible() ? kStopCheckMillis : -1;
  for (;;) {
    if (stop.stop_requested()) return false;
    pollfd entry{listener, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(kAcceptFailurePause);
  }
}

// One bounded read whose bytes and errors do not matter.
void read_request(int connection, std::chrono::milliseconds timeout) {
  pollfd entry{connection, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return;
  char buffer[kHandOverReadLimit];
  [[maybe_unused]] const ssize_t ignored = ::recv(connection, buffer, sizeof buffer, 0);
}

}  // namespace

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceListener::~InstanceListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint16_t InstanceListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

Result<InstanceListener> bind_instance_listener(std::uint16_t port) {
  SocketCloser socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return fail(Error::from_errno("socket", errno));
  // Lets a restarted program rebind while old connections linger; a live listener still blocks it.
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback_address(port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(Error::from_errno("bind", errno));
  }
  if (::listen(socket.get(), kBacklog) != 0) return fail(Error::from_errno("listen", errno));
  return InstanceListener(socket.release());
}

bool signal_running_instance(std::uint16_t port) {
  for (int attempt = 0; attempt < kHandOverTries; ++attempt) {
    if (hand_over_once(port)) return true;
    std::this_thread::sleep_for(kHandOverPause);
  }
  return false;
}

InstanceClaim claim_single_instance(std::uint16_t port) {
  InstanceClaim claim;
  auto listener = bind_instance_listener(port);
  if (listener) {
    claim.role = InstanceRole::first;
    claim.listener = std::move(*listener);
  } else if (listener.error().error_number() == EADDRINUSE) {
    claim.role = InstanceRole::second;
    claim.handed_over = signal_running_instance(port);
  } else {
    claim.role = InstanceRole::unguarded;
  }
  return claim;
}

void serve_single_instance(InstanceListener listener, ComeForward come_forward, std::stop_token stop,
                           std::chrono::milliseconds read_timeout) {
  while (wait_for_connection(listener.fd(), stop)) {
    SocketCloser connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) std::this_thread::sleep_for(kAcceptFailurePause);
      continue;
    }
    read_request(connection.get(), read_timeout);
    try {
      come_forward(state::tr("app.already_running"));
    } catch (...) {
      // A failed show or emit must not end the guard for the rest of the program's life.
    }
  }
}

}  // namespace th::shell
