// Start-up, the accept loop and the life of one connection.
#include "server/server.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "server/database.hpp"
#include "server/http.hpp"
#include "server/limits.hpp"
#include "server/routes.hpp"
#include "server/state.hpp"
#include "store/atomic_file.hpp"
#include "store/database.hpp"

namespace th::server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPrefix = "tallyhour_server: ";

void print_line(const std::string& text) {
  std::string line = kPrefix + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Reads from the connection under the head deadline while the head arrives
// and under the whole request's deadline throughout.
class SocketSource final : public ByteSource {
 public:
  explicit SocketSource(const platform::Socket& socket)
      : socket_(socket),
        head_deadline_(Clock::now() + limits::kHeadDeadline),
        request_deadline_(Clock::now() + limits::kRequestDeadline) {}

  Result<std::size_t> read_some(std::span<char> out, ReadPhase phase) override {
    auto deadline = phase == ReadPhase::head ? std::min(head_deadline_, request_deadline_) : request_deadline_;
    return platform::receive_some(socket_, out, deadline);
  }

 private:
  const platform::Socket& socket_;
  Clock::time_point head_deadline_;
  Clock::time_point request_deadline_;
};

// Counts live connection threads; the accept loop waits while at the cap.
class ConnectionSlots {
 public:
  class Slot {
   public:
    explicit Slot(ConnectionSlots* owner) : owner_(owner) {}
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_) owner_->release();
    }

   private:
    ConnectionSlots* owner_;
  };

  Slot acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return live_ < limits::kMaxConnectionThreads; });
    ++live_;
    return Slot(this);
  }

 private:
  void release() {
    {
      std::lock_guard lock(mutex_);
      --live_;
    }
    freed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t live_ = 0;
};

// The write probe: two bytes into a fresh file, then the file is removed.
bool data_folder_writable(const fs::path& folder) {
  fs::path probe = folder / ".write-probe";
  std::FILE* file = std::fopen(probe.string().c_str(), "wb");
  if (!file) return false;
  bool written = std::fwrite("ok", 1, 2, file) == 2;
  written = std::fclose(file) == 0 && written;
  std::error_code ignored;
  fs::remove(probe, ignored);
  return written;
}

struct Started {
  platform::Socket listener;
  std::shared_ptr<SharedRouter> router;
};

Result<Started> start_up() {
  TH_TRY_VOID(platform::initialize());
  fs::path executable = TH_TRY(with_context(platform::executable_path(), "locating the server executable"));
  if (!executable.has_parent_path()) return fail(Error::message("the server executable has no parent directory"));
  fs::path data_folder = executable.parent_path() / "serverdata";

  std::error_code created;
  fs::create_directories(data_folder, created);
  if (created) {
    return fail(Error::from_errno("create_directories", created.value()).with_context("creating " + data_folder.string()));
  }
  if (!data_folder_writable(data_folder)) {
    return fail(Error::message("the data directory " + data_folder.string() +
                               " is not writable; move the server to a writable folder"));
  }

  fs::path database_path = data_folder / "tallyhour-server.db";
  store::Connection connection =
      TH_TRY(with_context(store::check_integrity(database_path), "opening " + database_path.string()));
  TH_TRY_VOID(apply_server_schema(connection.handle()));

  // The first port that binds is kept open: closing a probe and binding again
  // would let another program take the port in between.
  std::optional<platform::Socket> listener;
  std::uint16_t port = limits::kFirstPort;
  for (std::uint32_t candidate = limits::kFirstPort; candidate <= limits::kLastPort; ++candidate) {
    auto bound = platform::listen_any_ipv4(static_cast<std::uint16_t>(candidate), limits::kListenBacklog);
    if (bound) {
      listener = std::move(*bound);
      port = static_cast<std::uint16_t>(candidate);
      break;
    }
  }

  std::string local = "http://127.0.0.1:" + decimal(port);
  std::string endpoints = local + "\n";
  if (auto lan = platform::lan_address()) endpoints += "http://" + *lan + ":" + decimal(port) + "\n";
  fs::path endpoint_path = data_folder / "endpoint.txt";
  TH_TRY_VOID(with_context(store::replace_file_atomically(endpoint_path, endpoints), "writing " + endpoint_path.string()));

  if (!listener) {
    listener = TH_TRY(with_context(platform::listen_any_ipv4(port, limits::kListenBacklog),
                                   "binding port " + decimal(port)));
  }

  std::int64_t accounts = count_users(connection.handle()).value_or(0);
  print_line("data      " + data_folder.string());
  print_line("schema    v" + decimal(kServerSchema));
  print_line("accounts  " + decimal(accounts));
  print_line("local     " + local);
  if (auto lan = platform::lan_address()) print_line("lan       http://" + *lan + ":" + decimal(port));
  if (accounts == 0) print_line("the first account to register becomes the administrator");
  print_line("press Ctrl+C to stop");

  auto state = std::make_shared<ServerState>(std::move(connection));
  auto router = std::make_shared<SharedRouter>(build_router(state));
  return Started{std::move(*listener), std::move(router)};
}

}  // namespace

std::string error_chain_text(const Error& error) {
  std::string text;
  const auto& contexts = error.contexts();
  for (auto context = contexts.rbegin(); context != contexts.rend(); ++context) {
    text += *context;
    text += ": ";
  }
  text += error.source_text();
  return text;
}

void handle_connection(platform::Socket connection, SharedRouter& router) {
  SocketSource source(connection);
  ReadOutcome outcome = read_request(source);
  std::optional<HttpResponse> response;
  switch (outcome.kind) {
    case ReadOutcome::Kind::close:
      return;
    case ReadOutcome::Kind::refuse:
      response = refuse(Refusal::invalid_request, outcome.reason);
      break;
    case ReadOutcome::Kind::request:
      response = router.dispatch_request(outcome.request);
      break;
  }
  if (!response) return;  // the handler faulted: no answer
  // A failed write is ignored; the connection closes either way.
  if (platform::send_all(connection, serialize_response(*response), Clock::now() + limits::kSendDeadline)) {
    platform::finish_and_drain(connection, Clock::now() + limits::kDrainDeadline, limits::kDrainMaxBytes);
  }
}

void serve_forever(platform::Socket listener, std::shared_ptr<SharedRouter> router) {
  ConnectionSlots slots;
  for (;;) {
    ConnectionSlots::Slot slot = slots.acquire();
    auto accepted = platform::accept_connection(listener);
    if (!accepted) {
      std::this_thread::sleep_for(limits::kAcceptRetryDelay);
      continue;
    }
    try {
      std::thread([connection = std::move(*accepted), router, slot = std::move(slot)]() mutable {
        try {
          handle_connection(std::move(connection), *router);
        } catch (...) {
          // Nothing may leave a connection thread; its socket closes with it.
        }
      }).detach();
    } catch (...) {
      // No thread for this connection: the lambda, and with it the socket and
      // the slot, is gone already; go on accepting.
    }
  }
}

int server_main() {
  auto started = start_up();
  if (!started) {
    print_line("fatal: " + error_chain_text(started.error()));
    return 1;
  }
  serve_forever(std::move(started->listener), std::move(started->router));
}

}  // namespace th::server
