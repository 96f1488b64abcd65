// The accept loop and the life of one connection.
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

#include "records/base/owned_thread.hpp"
#include "records/json/json_reader.hpp"
#include "server/database.hpp"
#include "server/detail/start_up.hpp"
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

}  // namespace

void print_line(const std::string& text) {
  std::string line = kPrefix + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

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
  // SQLite's count of its memory takes one process-wide mutex around each of
  // its allocations, on every connection, and the server never reads it:
  // without it a batch of 100 new entries holds the lock some 0.07 ms of
  // 1.3 ms less (sync_bench).
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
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
    std::erase_if(refusing_, [&](const Refusing& entry) { return entry.deadline <= now; });
    for (const Refusing& entry : refusing_) next = std::min(next, entry.deadline);
    std::vector<const platform::Socket*> sockets{&listener_};
    for (const Gathering& entry : gathering_) sockets.push_back(&entry.socket);
    const std::size_t gathered = gathering_.size();
    for (const Refusing& entry : refusing_) sockets.push_back(&entry.socket);
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + std::chrono::milliseconds(1);
    if (!platform::wait_readable(sockets, timeout, ready_flags_)) {
      std::this_thread::sleep_for(limits::kAcceptRetryDelay);
      return;
    }
    // The refused ones sit behind the gathering ones; each list from the
    // back, so taking an entry out keeps the earlier indices.
    for (std::size_t i = refusing_.size(); i > 0; --i) {
      if (ready_flags_[gathered + i]) take_refused_bytes(i - 1);
    }
    for (std::size_t i = gathered; i > 0; --i) {
      if (ready_flags_[i]) take_bytes(i - 1);
    }
    if (ready_flags_[0]) accept_waiting();
  }

  // A connection past a cap is not served, but told so: once its request
  // line is in (within a short wait), it gets 503 with Retry-After, so the
  // client waits and tries again instead of meeting a closed connection.
  // Only so many wait for that at once; past them, one is closed at once.
  void refuse_later(platform::Socket socket, bool address_cap) {
    if (refusing_.size() >= limits::kMaxRefusedWaiting) return;
    refusing_.push_back(Refusing{std::move(socket), {}, Clock::now() + limits::kRefusedLineWait, address_cap});
  }

  void take_refused_bytes(std::size_t index) {
    Refusing& entry = refusing_[index];
    char chunk[1024];
    auto got = platform::receive_some(entry.socket, std::span<char>(chunk, sizeof chunk),
                                      Clock::now() + std::chrono::milliseconds(50));
    const bool ended = !got || *got == 0;
    if (got) entry.bytes.append(chunk, *got);
    const bool line = entry.bytes.find('\n') != std::string::npos;
    if (line) {
      HttpResponse refusal = json_error(503, "unavailable",
                                        entry.address_cap ? "too many connections from this address; try again in 1 s"
                                                          : "the server has too many connections; try again in 1 s");
      refusal.extra_headers.emplace_back("Retry-After", "1");
      const Clock::time_point now = Clock::now();
      if (platform::send_all(entry.socket, serialize_response(refusal), now + limits::kRefusalSendDeadline)) {
        platform::finish_and_drain(entry.socket, now + limits::kRefusalSendDeadline, limits::kMaxRequestLineBytes);
      }
    }
    if (line || ended || entry.bytes.size() > limits::kMaxRequestLineBytes) {
      if (index + 1 != refusing_.size()) refusing_[index] = std::move(refusing_.back());
      refusing_.pop_back();
    }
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
      std::unique_lock lock(mutex_);
      // Every one of them is being served: refused with an answer.
      const bool over_all = open_ >= limits::kMaxConnections;
      auto found = per_address_.find(address);
      const bool over_address = found != per_address_.end() && found->second >= limits::kMaxConnectionsPerAddress;
      if (over_all || over_address) {
        lock.unlock();
        return refuse_later(std::move(*accepted), over_address);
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
  // Connections past a cap, waiting for their request line to be refused.
  struct Refusing {
    platform::Socket socket;
    std::string bytes;
    Clock::time_point deadline;
    bool address_cap = false;
  };
  std::vector<Refusing> refusing_;
  std::vector<bool> ready_flags_;
  std::vector<char> scratch_ = std::vector<char>(64 * 1024);

  std::mutex mutex_;
  std::deque<Gathering> queue_;
  std::deque<Gathering> large_queue_;
  std::size_t large_busy_ = 0;
  std::map<std::string, std::size_t> per_address_;
  std::size_t open_ = 0;
};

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
  // Before the first thread: a stop reaches the one that closes the database.
  platform::hold_stop_requests();
  auto started = start_up();
  if (!started) {
    print_line("fatal: " + error_chain_text(started.error()));
    return 1;
  }
  // A stop closes the database cleanly (its log written into the file), so
  // every change acknowledged is in the file whatever became of the log.
  // Meanwhile it looks at the files often, so one removed while no request
  // comes is put back before a kill could make its loss final.
  records::OwnedThread stopper("th-server-stop", [state = started->state] {
    while (!platform::wait_for_stop(limits::kFileWatchInterval)) (void)state->database_trouble();
    state->close_database();
    print_line("stopped; the database is closed");
    std::_Exit(0);
  });
  serve_forever(std::move(started->listener), std::move(started->router));
}

}  // namespace th::server
