// The platform layer on Windows: Windows sockets with WSAPoll deadlines.
// Compiled only by a WIN32 build.
#include "server/platform/socket.hpp"

// In this order: winsock2.h before windows.h, which the others need first.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
// clang-format on

#include <climits>
#include <vector>

// MSVC links these by pragma; other compilers get them from the build.
#ifdef _MSC_VER
#pragma comment(lib, "ws2_32.lib")
#pragma comment(lib, "iphlpapi.lib")
#endif

namespace th::server::platform {
namespace {

// kInvalid, -1, converts to the same bits as INVALID_SOCKET, so both names mean no socket.
SOCKET raw(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

// Winsock keeps its error apart from errno, and a later socket call may overwrite it, so this is
// called right after the call that failed.
Error socket_error(std::string_view what) { return Error::from_errno(what, WSAGetLastError()); }

// Cut toward zero and held between 0 and INT_MAX: 0.4 ms left counts as passed, and a negative
// value, which WSAPoll takes as no time limit, never gets through.
int remaining_ms(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  if (left.count() > INT_MAX) return INT_MAX;
  return static_cast<int>(left.count());
}

// Waits once, without a retry: a failure of WSAPoll goes straight to the caller. An error or
// hang-up on the socket counts as ready and shows in the recv or send that follows.
Status wait_ready(const Socket& socket, short events, Deadline deadline) {
  int timeout = remaining_ms(deadline);
  if (timeout == 0) return fail(Error::from_errno("poll", WSAETIMEDOUT));
  WSAPOLLFD entry{raw(socket), events, 0};
  int rc = ::WSAPoll(&entry, 1, timeout);
  if (rc > 0) return {};
  if (rc == 0) return fail(Error::from_errno("poll", WSAETIMEDOUT));
  return fail(socket_error("poll"));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  // close() below would otherwise destroy the very handle a self-move is meant to keep.
  if (this != &other) {
    close();
    native_ = other.native_;
    other.native_ = kInvalid;
  }
  return *this;
}

void Socket::close() {
  if (native_ != kInvalid) {
    ::closesocket(static_cast<SOCKET>(native_));
    // Handle values can be given out again, so the old one must not be closed a second time by the
    // destructor.
    native_ = kInvalid;
  }
}

Status initialize() {
  WSADATA data;
  // WSAStartup returns its error code itself; WSAGetLastError cannot be relied on before start-up
  // has succeeded. Other Winsock calls fail until this has run.
  int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (rc != 0) return fail(Error::from_errno("WSAStartup", rc));
  return {};
}

namespace {

HANDLE stop_event() {
  // Created once, on the first call, and shared by the console handler and wait_for_stop. It is a
  // manual-reset event that starts unset and is not reset here, so once a stop is asked for, every
  // later wait returns true at once.
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// The system runs this on a thread of its own, so sleeping here does not hold up the thread in
// wait_for_stop. The kind of event is ignored: each one asks for a stop.
BOOL WINAPI on_console_event(DWORD) {
  ::SetEvent(stop_event());
  // Returning would let the system end the process at once; the thread in
  // wait_for_stop ends it once the database is closed.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void hold_stop_requests() {
  (void)stop_event();
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool wait_for_stop(std::chrono::milliseconds timeout) {
  // A timeout of 0 only looks at the event. Running out of time gives WAIT_TIMEOUT and so reads as
  // no stop.
  return ::WaitForSingleObject(stop_event(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

Result<Socket> listen_any_ipv4(std::uint16_t port, int backlog) {
  SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET) return fail(socket_error("socket"));
  // The Socket owns the handle from here, so a failed bind or listen closes it on return, after
  // socket_error has read the code.
  Socket socket(static_cast<Socket::Native>(handle));
  // No SO_REUSEADDR here: on Windows it lets a second program bind the same port.
  BOOL exclusive = TRUE;
  ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Network byte order: port 8080, 0x1F90, is stored as the bytes 1F 90. Port 0 lets the system
  // choose a free one.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(socket_error("bind"));
  if (::listen(handle, backlog) != 0) return fail(socket_error("listen"));
  return socket;
}

Result<Socket> accept_connection(const Socket& listener) {
  SOCKET handle = ::accept(raw(listener), nullptr, nullptr);
  if (handle == INVALID_SOCKET) return fail(socket_error("accept"));
  return Socket(static_cast<Socket::Native>(handle));
}

std::string peer_address(const Socket& socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getpeername(raw(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  // The text is made from an IPv4 address only; another family reads as unknown.
  if (address.sin_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return {};
  return text;
}

Status wait_readable(std::span<const Socket* const> sockets, std::chrono::milliseconds timeout,
                     std::vector<bool>& ready) {
  std::vector<WSAPOLLFD> entries;
  entries.reserve(sockets.size());
  // On a listener this event means a connection is waiting, so listeners and connections can share
  // one call.
  for (const Socket* socket : sockets) entries.push_back(WSAPOLLFD{raw(*socket), POLLRDNORM, 0});
  // Done before the poll, so a failure does not leave flags from an earlier call.
  ready.assign(sockets.size(), false);
  int rc = ::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), static_cast<INT>(timeout.count()));
  if (rc == SOCKET_ERROR) return fail(socket_error("poll"));
  for (std::size_t i = 0; i < entries.size(); ++i) ready[i] = entries[i].revents != 0;
  return {};
}

Result<std::size_t> receive_some(const Socket& socket, std::span<char> out, Deadline deadline) {
  TH_TRY_VOID(wait_ready(socket, POLLRDNORM, deadline));
  // recv takes an int length. A larger buffer is filled only in part, which the caller has to
  // expect of any read.
  int length = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
  int got = ::recv(raw(socket), out.data(), length, 0);
  if (got == SOCKET_ERROR) return fail(socket_error("recv"));
  return static_cast<std::size_t>(got);
}

Status send_all(const Socket& socket, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    TH_TRY_VOID(wait_ready(socket, POLLWRNORM, deadline));
    // The same int limit for sending: 3,000,000,000 bytes need at least two rounds, and
    // remove_prefix moves on by what was really taken.
    int length = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
    int sent = ::send(raw(socket), bytes.data(), length, 0);
    if (sent == SOCKET_ERROR) {
      // No room after all: back to the wait, with the same deadline.
      if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
      return fail(socket_error("send"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

void finish_and_drain(const Socket& socket, Deadline deadline, std::size_t max_bytes) {
  ::shutdown(raw(socket), SD_SEND);
  char scratch[4096];
  std::size_t total = 0;
  while (total < max_bytes) {
    auto got = receive_some(socket, scratch, deadline);
    // A failed read, a passed deadline and the peer's end all stop the drain alike; nothing is
    // reported, since the answer has already been sent.
    if (!got || *got == 0) return;
    total += *got;
  }
}

Result<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(Error::from_errno("GetModuleFileName", static_cast<int>(::GetLastError())));
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length is a whole path. With 300 characters, the first try at MAX_PATH (260) is cut,
    // and the second at 520 returns 300.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> lan_address() {
  // The interface of the IPv4 default route with the lowest metric, then its
  // unicast address; no outside address is involved.
  PMIB_IPFORWARD_TABLE2 routes = nullptr;
  if (::GetIpForwardTable2(AF_INET, &routes) != NO_ERROR) return std::nullopt;
  NET_IFINDEX best = 0;
  ULONG best_metric = ULONG_MAX;
  for (ULONG i = 0; i < routes->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = routes->Table[i];
    // A prefix length of 0 matches every address, which marks a default route. On equal metrics
    // the earlier row stays.
    if (row.DestinationPrefix.PrefixLength == 0 && row.Metric < best_metric) {
      best = row.InterfaceIndex;
      best_metric = row.Metric;
    }
  }
  ::FreeMibTable(routes);
  // The metric still at its starting value means no default route was found.
  if (best_metric == ULONG_MAX) return std::nullopt;

  PMIB_UNICASTIPADDRESS_TABLE addresses = nullptr;
  if (::GetUnicastIpAddressTable(AF_INET, &addresses) != NO_ERROR) return std::nullopt;
  std::optional<std::string> result;
  for (ULONG i = 0; i < addresses->NumEntries; ++i) {
    const MIB_UNICASTIPADDRESS_ROW& row = addresses->Table[i];
    if (row.InterfaceIndex != best) continue;
    char text[INET_ADDRSTRLEN] = {};
    // The table was asked for AF_INET only, so the Ipv4 member of the address union is the one
    // filled in.
    if (::inet_ntop(AF_INET, &row.Address.Ipv4.sin_addr, text, sizeof text)) {
      result = std::string(text);
      // A return here would skip freeing the table.
      break;
    }
  }
  ::FreeMibTable(addresses);
  return result;
}

// An open database file cannot be deleted or replaced on Windows; no number
// is needed to notice it.
std::optional<FileIdentity> file_identity(const std::filesystem::path&) { return std::nullopt; }

}  // namespace th::server::platform
