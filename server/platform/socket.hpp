// The server's narrow view of the operating system: TCP sockets with deadlines,
// the executable's path and the LAN address. One file per
// platform implements it (socket_posix.cpp, socket_windows.cpp), chosen by CMake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"

namespace th::server::platform {

using Deadline = std::chrono::steady_clock::time_point;

// Owns one socket; closes it on destruction.
class Socket {
 public:
  using Native = std::intptr_t;  // int on POSIX, SOCKET on Windows
  static constexpr Native kInvalid = -1;

  Socket() = default;
  explicit Socket(Native native) : native_(native) {}
  Socket(Socket&& other) noexcept : native_(other.native_) { other.native_ = kInvalid; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const { return native_ != kInvalid; }
  Native native() const { return native_; }
  void close();

 private:
  Native native_ = kInvalid;
};

// Once per process before any other call: socket library start-up, and on
// POSIX a write to a closed peer must not end the process with SIGPIPE.
Status initialize();

// Requests to stop the server (Ctrl+C, SIGTERM; on Windows also closing the
// console) are held from here on, for wait_for_stop alone; called on the main
// thread before any other thread starts, so every thread inherits it.
void hold_stop_requests();
// Waits up to `timeout` for a stop to be asked for; true when one was. On
// Windows a console close waits for the process to end by itself, so the
// database is closed before it goes.
bool wait_for_stop(std::chrono::milliseconds timeout);

// An IPv4 stream socket bound to 0.0.0.0:port and listening. On Linux the
// address is marked reusable so a restart keeps its port; never on Windows,
// where that option would let another program take the port over.
Result<Socket> listen_any_ipv4(std::uint16_t port, int backlog);

// Waits for the next connection; errors (interrupted, out of descriptors) are
// returned for the caller to pause on.
Result<Socket> accept_connection(const Socket& listener);

// The peer's address as text (IPv4 dotted decimal); empty when unknown.
std::string peer_address(const Socket& socket);

// Waits up to `timeout` until at least one socket can be read (data, a new
// connection on a listener, or the peer's end); `ready` gets one flag per
// socket. Interruptions read as nothing ready.
Status wait_readable(std::span<const Socket* const> sockets, std::chrono::milliseconds timeout,
                     std::vector<bool>& ready);

// Reads at most out.size() bytes, waiting until the deadline; 0 means the peer
// ended its side. A passed deadline is an error.
Result<std::size_t> receive_some(const Socket& socket, std::span<char> out, Deadline deadline);

// Writes every byte or fails (deadline passed, peer gone).
Status send_all(const Socket& socket, std::string_view bytes, Deadline deadline);

// Ends our sending side, then reads and drops what the peer still sends until it
// ends its side, max_bytes were read, or the deadline passes; so the peer reads
// the whole answer instead of a reset.
void finish_and_drain(const Socket& socket, Deadline deadline, std::size_t max_bytes);

// Which file a path names now: the device and file number on POSIX. None
// when the path names nothing, or where the system gives no such number.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The full path of the running executable.
Result<std::filesystem::path> executable_path();

// The IPv4 address (dotted decimal) of the interface that faces the outside
// network: the one the default route leaves through; none on any failure.
std::optional<std::string> lan_address();

}  // namespace th::server::platform
