// The platform layer on POSIX (built on Linux): BSD sockets with poll deadlines.
#include "server/platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>

#include <fstream>
#include <locale>
#include <sstream>
#include <vector>

namespace th::server::platform {
namespace {

// The cast loses nothing, since each native value stored in this file came from an int. An invalid
// socket gives -1, an entry poll skips.
int fd(const Socket& socket) { return static_cast<int>(socket.native()); }

// Whole milliseconds left, cut toward zero: 1.9 ms gives 1, while 0.9 ms gives 0, which wait_ready
// takes as a passed deadline. A past deadline must not come out negative, because poll waits
// without end on a negative timeout.
int remaining_ms(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  if (left.count() > INT_MAX) return INT_MAX;
  return static_cast<int>(left.count());
}

// Waits until the socket is ready for `events` or the deadline passes.
Status wait_ready(const Socket& socket, short events, Deadline deadline) {
  // The timeout is worked out again on each pass, so signals cannot stretch the deadline:
  // interrupted after 200 of 500 ms, the next poll gets about 300.
  for (;;) {
    int timeout = remaining_ms(deadline);
    if (timeout == 0) return fail(Error::from_errno("poll", ETIMEDOUT));
    pollfd entry{fd(socket), events, 0};
    int rc = ::poll(&entry, 1, timeout);
    // An error or a hang-up also counts as ready; revents is not looked at, and the recv or send
    // that follows reports what happened.
    if (rc > 0) return {};
    if (rc == 0) return fail(Error::from_errno("poll", ETIMEDOUT));
    if (errno != EINTR) return fail(Error::from_errno("poll", errno));
  }
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-move would close the socket and lose it.
  if (this != &other) {
    close();
    native_ = other.native_;
    other.native_ = kInvalid;
  }
  return *this;
}

void Socket::close() {
  if (native_ != kInvalid) {
    ::close(static_cast<int>(native_));
    // Makes a second close do nothing. The system hands descriptor numbers out again, so closing
    // the old one twice could close something else's.
    native_ = kInvalid;
  }
}

Status initialize() {
  // MSG_NOSIGNAL covers our sends; ignoring the signal covers everything else.
  std::signal(SIGPIPE, SIG_IGN);
  return {};
}

namespace {

// Blocking and waiting must use the same set: a signal waited for but not blocked could end the
// process by its default action between two waits.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

// A blocked signal stays pending until sigtimedwait takes it, so a stop asked for between two
// calls of wait_for_stop is not lost.
void hold_stop_requests() {
  const sigset_t set = stop_signals();
  (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool wait_for_stop(std::chrono::milliseconds timeout) {
  const sigset_t set = stop_signals();
  // timespec wants whole seconds and a rest below one second: 1500 ms becomes 1 s and 500,000,000
  // ns.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
  // An interruption by another signal reads as no stop; the caller asks again.
  return ::sigtimedwait(&set, nullptr, &wait) > 0;
}

Result<Socket> listen_any_ipv4(std::uint16_t port, int backlog) {
  int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (raw < 0) return fail(Error::from_errno("socket", errno));
  // From here the Socket owns the descriptor, so each early return closes it. errno is read into
  // the error before that close can change it.
  Socket socket(raw);
  int on = 1;
  // Has to come before bind, which is where the option is looked at.
  if (::setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(Error::from_errno("setsockopt", errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail(Error::from_errno("bind", errno));
  }
  if (::listen(raw, backlog) != 0) return fail(Error::from_errno("listen", errno));
  return socket;
}

Result<Socket> accept_connection(const Socket& listener) {
  // The close-on-exec flag is set in the same call, leaving no moment in which another thread's
  // fork and exec could inherit the connection.
  int raw = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (raw < 0) return fail(Error::from_errno("accept", errno));
  return Socket(raw);
}

std::string peer_address(const Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  if (address.sin_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return {};
  return text;
}

Status wait_readable(std::span<const Socket* const> sockets, std::chrono::milliseconds timeout,
                     std::vector<bool>& ready) {
  std::vector<pollfd> entries;
  entries.reserve(sockets.size());
  for (const Socket* socket : sockets) entries.push_back(pollfd{fd(*socket), POLLIN, 0});
  // Sized and cleared before the poll, so an interrupted or failed wait leaves one false flag per
  // socket.
  ready.assign(sockets.size(), false);
  int rc = ::poll(entries.data(), entries.size(), static_cast<int>(timeout.count()));
  if (rc < 0) return errno == EINTR ? Status{} : fail(Error::from_errno("poll", errno));
  // Errors and hang-ups are reported without being asked for and count as readable too; the
  // caller's next read finds them.
  for (std::size_t i = 0; i < entries.size(); ++i) ready[i] = entries[i].revents != 0;
  return {};
}

Result<std::size_t> receive_some(const Socket& socket, std::span<char> out, Deadline deadline) {
  for (;;) {
    TH_TRY_VOID(wait_ready(socket, POLLIN, deadline));
    ssize_t got = ::recv(fd(socket), out.data(), out.size(), 0);
    // An empty `out` would also give 0 and look like the peer's end, so callers need room for at
    // least one byte.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return fail(Error::from_errno("recv", errno));
  }
}

Status send_all(const Socket& socket, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    TH_TRY_VOID(wait_ready(socket, POLLOUT, deadline));
    // MSG_DONTWAIT takes only what fits now; a blocking send could wait past the deadline for
    // room. If 60 of 100 KB fit, the loop polls again for the other 40. After a failure, part of
    // the bytes may already be sent.
    ssize_t sent = ::send(fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(Error::from_errno("send", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

void finish_and_drain(const Socket& socket, Deadline deadline, std::size_t max_bytes) {
  ::shutdown(fd(socket), SHUT_WR);
  char scratch[4096];
  std::size_t total = 0;
  // The limit is tested before each read, so the total can pass it by less than one buffer: with a
  // limit of 5000, two full reads take 8192.
  while (total < max_bytes) {
    auto got = receive_some(socket, scratch, deadline);
    if (!got || *got == 0) return;
    total += *got;
  }
}

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(Error::from_errno("readlink", error.value()));
  return path;
}

std::optional<std::string> lan_address() {
  // The default route's interface, from the kernel's routing table; no packet
  // and no outside address is involved.
  std::ifstream routes("/proc/net/route");
  if (!routes) return std::nullopt;
  std::string line;
  std::getline(routes, line);  // column titles
  std::string best_interface;
  long best_metric = LONG_MAX;
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    std::string name, destination, gateway, mask;
    unsigned long flags = 0;
    long refs = 0, use = 0, metric = 0;
    // Only the flags are hexadecimal. Without the switch back to decimal, a metric of 100 would be
    // read as 256.
    fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refs >> use >> metric >> mask;
    if (!fields) continue;
    const unsigned long kRouteUp = 0x1;
    // An all-zero destination and mask match every address, which makes the route the default one.
    // The lowest metric wins, 100 over 600, and the first row wins a tie.
    if (destination == "00000000" && mask == "00000000" && (flags & kRouteUp) && metric < best_metric) {
      best_interface = name;
      best_metric = metric;
    }
  }
  if (best_interface.empty()) return std::nullopt;

  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> result;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
    if (best_interface != entry->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
      result = std::string(text);
      // Leaves the loop instead of returning, so the list is still freed below.
      break;
    }
  }
  ::freeifaddrs(list);
  return result;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so the identity is the target's. File numbers are unique only
  // within one device, hence the pair.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace th::server::platform
