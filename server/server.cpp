// Start-up, the accept loop and the life of one connection.
#include "server/server.hpp"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <deque>
#include <map>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "records/json_reader.hpp"
#include "records/owned_thread.hpp"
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

// The request bytes held at once, over every connection. A connection whose
// next bytes do not fit is closed: the server is over its bound, and the
// client tries again later.
class ByteBudget {
 public:
  bool try_reserve(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (held_ + bytes > limits::kMaxRequestBytesInFlight) return false;
    held_ += bytes;
    return true;
  }
  void release(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }

 private:
  std::mutex mutex_;
  std::size_t held_ = 0;
};

// A whole request already gathered; its end is the end of the stream.
class GatheredBytes final : public ByteSource {
 public:
  explicit GatheredBytes(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read_some(std::span<char> out, ReadPhase) override {
    std::size_t take = std::min(out.size(), bytes_.size() - position_);
    std::memcpy(out.data(), bytes_.data() + position_, take);
    position_ += take;
    return take;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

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

// Dispatches what was read and writes the answer. True when the answer was
// large enough to be worth giving memory back after.
bool answer(const platform::Socket& connection, ReadOutcome& outcome, SharedRouter& router) {
  std::optional<HttpResponse> response;
  switch (outcome.kind) {
    case ReadOutcome::Kind::close: return false;
    case ReadOutcome::Kind::refuse: response = json_error(400, "invalid_request", outcome.reason); break;
    case ReadOutcome::Kind::request: response = router.dispatch_request(outcome.request); break;
  }
  outcome.request = HttpRequest{};
  if (!response) return false;  // the handler faulted: no answer
  const bool large = response->body.size() > limits::kTrimAfterBytes;
  // A failed write is ignored; the connection closes either way. What the
  // handler left to free goes once the client has its answer, before the drain.
  const bool sent =
      platform::send_all(connection, serialize_response(*response), Clock::now() + limits::kSendDeadline).has_value();
  response.reset();
  if (sent) {
    platform::finish_and_drain(connection, Clock::now() + limits::kDrainDeadline, limits::kDrainMaxBytes);
  }
  return large;
}

// Hands the allocator's free pages back after a large request, so memory a
// burst took returns once it is over.
void give_back_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// Set once at start: few allocator arenas, and large buffers mapped on their
// own, so bodies and answers go back to the system when freed instead of
// staying in a per-thread arena.
void tune_allocator() {
#ifdef __GLIBC__
  ::mallopt(M_ARENA_MAX, 2);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(limits::kTrimAfterBytes));
#endif
}

std::size_t worker_count() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores * limits::kWorkersPerCore, limits::kMinWorkers, limits::kMaxWorkers);
}

// The connections. One thread at a time, the leader, accepts and gathers
// each request's bytes without blocking on any client, so idle and slow
// clients cost a poll slot and their bytes (within the budget), never a
// worker; the fixed pool of threads serves the complete requests and writes
// the answers.
class ConnectionPool {
 public:
  ConnectionPool(platform::Socket listener, std::shared_ptr<SharedRouter> router)
      : listener_(std::move(listener)), router_(std::move(router)) {}

  [[noreturn]] void run() {
    std::size_t workers = worker_count();
    std::size_t started = 0;
    // Nobody takes connections before the whole pool is up.
    std::unique_lock lead(lead_);
    for (std::size_t i = 0; i < workers; ++i) {
      // A worker that cannot start leaves the others; none at all is fatal.
      try {
        workers_.emplace_back("th-server-work", [this] { work(); });
        ++started;
      } catch (...) {
      }
    }
    if (started == 0) {
      print_line("fatal: no connection worker could be started");
      std::_Exit(1);
    }
    lead.unlock();
    work();
  }

 private:
  struct Gathering {
    platform::Socket socket;
    std::string address;
    std::string bytes;
    std::size_t reserved = 0;           // of the byte budget
    std::optional<std::size_t> needed;  // the whole request's size, once the head is in
    Clock::time_point head_deadline;
    Clock::time_point request_deadline;
    Clock::time_point accepted;
    Clock::time_point last_bytes;  // the accept until the first bytes come
  };

  // Whether the connection may be closed to make room before any other: not
  // one accepted a moment ago that has sent nothing yet, nor one sending at a
  // normal rate.
  static bool may_make_room(const Gathering& entry, Clock::time_point now) {
    const auto age = now - entry.accepted;
    if (entry.bytes.empty() && age < limits::kNewConnectionGrace) return false;
    const double seconds = std::chrono::duration<double>(age).count();
    return static_cast<double>(entry.bytes.size()) < seconds * static_cast<double>(limits::kMinRequestBytesPerSecond);
  }

  // One round: drop the connections past their deadline, wait for bytes or a
  // new connection, take what arrived.
  void gather_once() {
    Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::seconds(1);
    for (std::size_t i = gathering_.size(); i > 0; --i) {
      Gathering& entry = gathering_[i - 1];
      Clock::time_point deadline =
          entry.needed ? entry.request_deadline : std::min(entry.head_deadline, entry.request_deadline);
      if (deadline <= now) {
        drop(i - 1);
      } else {
        next = std::min(next, deadline);
      }
    }
    std::vector<const platform::Socket*> sockets{&listener_};
    for (const Gathering& entry : gathering_) sockets.push_back(&entry.socket);
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + std::chrono::milliseconds(1);
    if (!platform::wait_readable(sockets, timeout, ready_flags_)) {
      std::this_thread::sleep_for(limits::kAcceptRetryDelay);
      return;
    }
    // From the back, so taking an entry out keeps the earlier indices.
    for (std::size_t i = gathering_.size(); i > 0; --i) {
      if (ready_flags_[i]) take_bytes(i - 1);
    }
    if (ready_flags_[0]) accept_waiting();
  }

  // Takes the connections that wait in the listen queue, a bounded number per
  // round, so a burst of connects does not overflow the queue while the
  // clients already in are served too.
  void accept_waiting() {
    std::vector<const platform::Socket*> listener{&listener_};
    std::vector<bool> ready;
    for (std::size_t i = 0; i < limits::kAcceptsPerRound; ++i) {
      accept_one();
      if (!platform::wait_readable(listener, std::chrono::milliseconds(0), ready) || !ready[0]) break;
    }
  }

  void accept_one() {
    auto accepted = platform::accept_connection(listener_);
    if (!accepted) {
      std::this_thread::sleep_for(limits::kAcceptRetryDelay);
      return;
    }
    std::string address = platform::peer_address(*accepted);
    bool address_full = false;
    bool full = false;
    {
      std::lock_guard lock(mutex_);
      auto found = per_address_.find(address);
      address_full = found != per_address_.end() && found->second >= limits::kMaxConnectionsPerAddress;
      full = open_ >= limits::kMaxConnections;
    }
    // At a cap the connection that has done least for the longest makes
    // room: of those that may go, the one whose last bytes (or accept, when
    // none came) lie furthest back. Only when none may, the oldest of those
    // accepted a moment ago that have sent nothing: it had its moment before
    // the new one. One sending at a normal rate never goes, and a complete
    // request is never among them: it has left the gathering already.
    const Clock::time_point now = Clock::now();
    auto idlest = [&](bool same_address) {
      auto best = gathering_.end();
      auto oldest_new = gathering_.end();
      for (auto it = gathering_.begin(); it != gathering_.end(); ++it) {
        if (same_address && it->address != address) continue;
        if (may_make_room(*it, now)) {
          if (best == gathering_.end() || it->last_bytes < best->last_bytes) best = it;
        } else if (it->bytes.empty() && (oldest_new == gathering_.end() || it->accepted < oldest_new->accepted)) {
          oldest_new = it;
        }
      }
      return best != gathering_.end() ? best : oldest_new;
    };
    if (address_full || full) {
      auto oldest = idlest(address_full);
      if (oldest != gathering_.end()) drop(static_cast<std::size_t>(oldest - gathering_.begin()));
    }
    {
      std::lock_guard lock(mutex_);
      // Every one of them is being served: closed at once.
      if (open_ >= limits::kMaxConnections) return;
      if (auto found = per_address_.find(address);
          found != per_address_.end() && found->second >= limits::kMaxConnectionsPerAddress) {
        return;
      }
      ++per_address_[address];
      ++open_;
    }
    gathering_.push_back(Gathering{std::move(*accepted),
                                   std::move(address),
                                   {},
                                   0,
                                   std::nullopt,
                                   now + limits::kHeadDeadline,
                                   now + limits::kRequestDeadline,
                                   now,
                                   now});
  }

  void take_bytes(std::size_t index) {
    Gathering& entry = gathering_[index];
    std::size_t want = scratch_.size();
    if (entry.needed) want = std::min(want, *entry.needed - entry.bytes.size());
    auto got = platform::receive_some(entry.socket, std::span<char>(scratch_.data(), want),
                                      Clock::now() + std::chrono::milliseconds(50));
    if (!got) return drop(index);
    if (*got == 0) return hand_over(index);  // the client sent all it will
    if (!entry.needed) {
      if (!budget_.try_reserve(*got)) return drop(index);
      entry.reserved += *got;
    }
    entry.bytes.append(scratch_.data(), *got);
    entry.last_bytes = Clock::now();
    if (!entry.needed) {
      entry.needed = gathered_request_size(entry.bytes);
      if (entry.needed && *entry.needed > entry.bytes.size()) {
        // The body's bytes are known now: reserved whole, taken once.
        std::size_t more = *entry.needed - entry.bytes.size();
        if (!budget_.try_reserve(more)) return drop(index);
        entry.reserved += more;
        entry.bytes.reserve(*entry.needed);
      }
    }
    if (entry.needed && entry.bytes.size() >= *entry.needed) hand_over(index);
  }

  Gathering take_out(std::size_t index) {
    Gathering entry = std::move(gathering_[index]);
    if (index + 1 != gathering_.size()) gathering_[index] = std::move(gathering_.back());
    gathering_.pop_back();
    return entry;
  }

  void drop(std::size_t index) {
    Gathering entry = take_out(index);
    budget_.release(entry.reserved);
    forget(entry.address);
  }

  void hand_over(std::size_t index) {
    Gathering entry = take_out(index);
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() + large_queue_.size() < limits::kMaxQueuedRequests) {
        (entry.bytes.size() > limits::kLargeRequestBytes ? large_queue_ : queue_).push_back(std::move(entry));
        return;
      }
    }
    // Overloaded: closed rather than queued without end.
    budget_.release(entry.reserved);
    forget(entry.address);
  }

  void forget(const std::string& address) {
    std::lock_guard lock(mutex_);
    --open_;
    auto found = per_address_.find(address);
    if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
  }

  // A queued request this thread may serve now: a large one while its share
  // of threads is not all busy with large ones, so the small ones (GET
  // /health among them) pass it, else the oldest small one.
  bool take_queued(Gathering& next, bool& large_request) {
    std::lock_guard lock(mutex_);
    large_request = !large_queue_.empty() && large_busy_ < limits::kMaxLargeRequestsAtOnce;
    if (!large_request && queue_.empty()) return false;
    std::deque<Gathering>& from = large_request ? large_queue_ : queue_;
    next = std::move(from.front());
    from.pop_front();
    if (large_request) ++large_busy_;
    return true;
  }

  // Every thread of the pool serves requests; the one holding the lead also
  // gathers. It serves the first request it finds whole itself and passes the
  // lead on, so a request never waits for another thread to wake up and take
  // it; the next leader wakes while this one works.
  [[noreturn]] void work() {
    for (;;) {
      Gathering next;
      bool large_request = false;
      if (!take_queued(next, large_request)) {
        std::lock_guard lead(lead_);
        while (!take_queued(next, large_request)) gather_once();
      }
      bool large = large_request;
      try {
        large = serve_gathered(next) || large;
      } catch (...) {
        // Nothing may leave a worker; the connection closes below.
      }
      next.socket.close();
      budget_.release(next.reserved);
      forget(next.address);
      if (large_request) {
        std::lock_guard lock(mutex_);
        --large_busy_;
      }
      if (large) give_back_memory();
    }
  }

  // Reads the gathered request, frees its bytes, dispatches and answers. Its
  // share of the byte budget stays taken until the worker is done: the body
  // lives on in the request (and, parsed, in the handler) until then.
  bool serve_gathered(Gathering& entry) {
    ReadOutcome outcome;
    {
      GatheredBytes source(entry.bytes);
      outcome = read_request(source);
    }
    outcome.request.peer = entry.address;
    std::string().swap(entry.bytes);
    return answer(entry.socket, outcome, *router_);
  }

  platform::Socket listener_;
  std::shared_ptr<SharedRouter> router_;
  ByteBudget budget_;
  // The leader's own, taken with the lead.
  std::mutex lead_;
  // Owned and named; the pool serves until the process ends, so they are never joined.
  std::vector<records::OwnedThread> workers_;
  std::vector<Gathering> gathering_;
  std::vector<bool> ready_flags_;
  std::vector<char> scratch_ = std::vector<char>(64 * 1024);

  std::mutex mutex_;
  std::deque<Gathering> queue_;
  std::deque<Gathering> large_queue_;
  std::size_t large_busy_ = 0;
  std::map<std::string, std::size_t> per_address_;
  std::size_t open_ = 0;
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

// The port of the local address that endpoint.txt holds from the last run,
// when it is one of the server's range.
std::optional<std::uint16_t> last_port(const fs::path& endpoint_path) {
  std::FILE* file = std::fopen(endpoint_path.string().c_str(), "rb");
  if (!file) return std::nullopt;
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return std::nullopt;
  constexpr std::string_view kLocal = "http://127.0.0.1:";
  std::string_view text(line);
  if (!text.starts_with(kLocal)) return std::nullopt;
  text.remove_prefix(kLocal.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto value = parse_signed_decimal(text);
  if (!value || *value < limits::kFirstPort || *value > limits::kLastPort) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The server's settings file beside its database: what one account may
// write. Without the file the defaults hold; a value that is not a positive
// whole number keeps its default, and the banner says so.
AccountBudgets read_settings(const fs::path& path) {
  AccountBudgets budgets;
  std::error_code missing;
  if (!fs::exists(path, missing)) return budgets;
  std::string text;
  if (std::FILE* file = std::fopen(path.string().c_str(), "rb")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
  }
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) {
    print_line("settings  " + path.string() + " is not a JSON object; the defaults hold");
    return budgets;
  }
  struct Setting {
    const char* key;
    std::int64_t* value;
  };
  for (Setting setting : {Setting{"account_max_stored_bytes", &budgets.max_stored_bytes},
                          Setting{"account_max_rows_per_minute", &budgets.max_rows_per_minute}}) {
    auto found = parsed->find(setting.key);
    if (found == parsed->end()) continue;
    if (found->is_number_integer() && found->get<std::int64_t>() > 0) {
      *setting.value = found->get<std::int64_t>();
    } else {
      print_line(std::string("settings  ") + setting.key + " must be a positive whole number; the default holds");
    }
  }
  return budgets;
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
    return fail(
        Error::from_errno("create_directories", created.value()).with_context("creating " + data_folder.string()));
  }
  if (!data_folder_writable(data_folder)) {
    return fail(Error::message("the data directory " + data_folder.string() +
                               " is not writable; move the server to a writable folder"));
  }

  fs::path database_path = data_folder / "tallyhour-server.db";
  store::Connection connection =
      TH_TRY(with_context(store::check_integrity(database_path), "opening " + database_path.string()));
  TH_TRY_VOID(apply_server_schema(connection));
  TH_TRY_VOID(with_context(begin_server_run(connection, detail::format_rfc3339(system_now())), "recording the start"));

  // The first port that binds is kept open: closing a probe and binding again
  // would let another program take the port in between. The port of the last
  // run comes first, so a restart stays where the desktops know the server
  // even when a lower port has come free meanwhile.
  fs::path endpoint_path = data_folder / "endpoint.txt";
  std::vector<std::uint16_t> candidates;
  if (auto last = last_port(endpoint_path)) candidates.push_back(*last);
  for (std::uint32_t candidate = limits::kFirstPort; candidate <= limits::kLastPort; ++candidate) {
    candidates.push_back(static_cast<std::uint16_t>(candidate));
  }
  std::optional<platform::Socket> listener;
  std::uint16_t port = limits::kFirstPort;
  for (std::uint16_t candidate : candidates) {
    auto bound = platform::listen_any_ipv4(candidate, limits::kListenBacklog);
    if (bound) {
      listener = std::move(*bound);
      port = candidate;
      break;
    }
  }

  std::string local = "http://127.0.0.1:" + decimal(port);
  std::string endpoints = local + "\n";
  if (auto lan = platform::lan_address()) endpoints += "http://" + *lan + ":" + decimal(port) + "\n";
  TH_TRY_VOID(
      with_context(store::replace_file_atomically(endpoint_path, endpoints), "writing " + endpoint_path.string()));

  if (!listener) {
    listener =
        TH_TRY(with_context(platform::listen_any_ipv4(port, limits::kListenBacklog), "binding port " + decimal(port)));
  }

  std::int64_t accounts = count_users(connection).value_or(0);
  print_line("data      " + data_folder.string());
  print_line("schema    v" + decimal(kServerSchema));
  print_line("accounts  " + decimal(accounts));
  print_line("local     " + local);
  if (auto lan = platform::lan_address()) print_line("lan       http://" + *lan + ":" + decimal(port));
  const AccountBudgets budgets = read_settings(data_folder / "settings.json");
  print_line("quota     " + decimal(budgets.max_stored_bytes) + " bytes, " + decimal(budgets.max_rows_per_minute) +
             " rows a minute per account");
  if (accounts == 0) print_line("the first account to register becomes the administrator");
  print_line("press Ctrl+C to stop");

  auto state = std::make_shared<ServerState>(std::move(connection));
  state->set_account_budgets(budgets);
  state->watch_database_file(database_path);
  state->start_background_checkpoints();
  // Without the second connection /health still answers, under the main lock.
  if (auto reader = store::open_database(database_path)) state->add_health_reader(std::move(*reader));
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
  outcome.request.peer = platform::peer_address(connection);
  (void)answer(connection, outcome, router);
}

void serve_forever(platform::Socket listener, std::shared_ptr<SharedRouter> router) {
  // Lives as long as the process: its workers hold it.
  auto* pool = new ConnectionPool(std::move(listener), std::move(router));
  pool->run();
}

int server_main() {
  tune_allocator();
  auto started = start_up();
  if (!started) {
    print_line("fatal: " + error_chain_text(started.error()));
    return 1;
  }
  serve_forever(std::move(started->listener), std::move(started->router));
}

}  // namespace th::server
