// Single-instance guard: the first program owns a loopback port, a second start asks it to come forward.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "records/base/error.hpp"

namespace th::shell {

// The port is shared by every user of the machine, so a second user's start hands over too.
inline constexpr std::uint16_t kSingleInstancePort = 63972;
// About one second of tries before a second start gives up and exits anyway.
inline constexpr int kHandOverTries = 10;
inline constexpr std::chrono::milliseconds kHandOverPause{100};
inline constexpr std::string_view kHandOverMessage = "show\n";
// The listener reads once and ignores the bytes: any connection is a request to come forward.
inline constexpr std::size_t kHandOverReadLimit = 16;
// A local peer that connects and stays silent must not hold up later hand-overs for long.
inline constexpr std::chrono::milliseconds kHandOverReadTimeout{2000};

// The first instance's listening socket on 127.0.0.1; closed when the owner goes.
class InstanceListener {
 public:
  explicit InstanceListener(int fd) : fd_(fd) {}
  InstanceListener(InstanceListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceListener& operator=(InstanceListener&& other) noexcept;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

  int fd() const { return fd_; }
  // The bound port (the chosen one when bound to port 0).
  std::uint16_t port() const;

 private:
  int fd_ = -1;
};

// Binds and listens on 127.0.0.1:port. An address already in use fails with EADDRINUSE
// as the error's number; the caller tells that from other failures.
Result<InstanceListener> bind_instance_listener(std::uint16_t port = kSingleInstancePort);

// Connects (up to kHandOverTries, kHandOverPause apart, also after the last failure) and
// writes "show\n". True when a connection took the message; never fails outward.
bool signal_running_instance(std::uint16_t port = kSingleInstancePort);

enum class InstanceRole {
  first,      // this process owns the port: keep the listener and serve it
  second,     // another process owns it: the hand-over was tried, exit with status 0
  unguarded,  // binding failed otherwise: run without detecting second starts
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::unguarded;
  std::optional<InstanceListener> listener;  // set for `first`
  bool handed_over = false;                  // `second`: a running instance took "show\n"
};

// The first step of start-up, before any file is touched.
InstanceClaim claim_single_instance(std::uint16_t port = kSingleInstancePort);

// Called once per hand-over with the text of app.already_running in the current language;
// start-up brings the main window forward and emits "single-instance" with it.
using ComeForward = std::function<void(const std::string& notice)>;

// The listener thread's body: accepts one connection after another, reads once (at most
// kHandOverReadLimit bytes, waiting at most read_timeout), calls come_forward, closes.
// Without a stop request it never returns; failures of accept, read or the callback are ignored.
void serve_single_instance(InstanceListener listener, ComeForward come_forward, std::stop_token stop = {},
                           std::chrono::milliseconds read_timeout = kHandOverReadTimeout);

}  // namespace th::shell
