// Bounded load and fault runs on 127.0.0.1: concurrent pushes over shared
// ids, a kill during a push storm with a restart in place, a storm's log kept
// short, and a crowd of idle and slow connections. Each run stops by itself within seconds.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "server/limits.hpp"
#include "store/wal_checkpointer.hpp"
#include "test_support/team_client.hpp"

namespace th::server::itest {

using namespace th::test_support;
namespace {

using namespace std::chrono_literals;

std::size_t count_entries(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// The invariants of the change numbers, read from the file itself.
// Push `p` of storm thread `t`: 25 new entries with three tag links each.
RawReply push_storm_batch(const ServerProcess& server, const Account& account, int t, int p) {
  json::Value batch = json::Value::array();
  for (int o = 0; o < 25; ++o) {
    std::string id = "e" + std::to_string(t) + "-" + std::to_string(p) + "-" + std::to_string(o);
    json::Value payload = entry_payload(id, "", "2024-03-01T10:00:00+00:00");
    payload["tags"] = json::Value::array({"a", "b", "c"});
    batch.push_back(operation(id, "time_entry", "create", payload));
  }
  return server.call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", batch}}), account.token);
}

void expect_revision_invariants(const DatabaseFile& db) {
  const std::string all_revisions =
      "SELECT revision FROM clients UNION ALL SELECT revision FROM projects UNION ALL SELECT revision FROM tags "
      "UNION ALL SELECT revision FROM time_entries UNION ALL SELECT revision FROM user_settings";
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM (SELECT revision FROM (" + all_revisions +
                     ") WHERE revision > 0 GROUP BY revision HAVING COUNT(*) > 1)"),
            "0")
      << "a change number stored twice";
  EXPECT_EQ(db.value("SELECT value FROM server_meta WHERE key = 'revision'"),
            db.value("SELECT COALESCE(MAX(revision), 0) FROM (" + all_revisions + ")"))
      << "the counter is not the highest stored number";
}

TEST(Load, ConcurrentPushesOverSharedIds) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  std::vector<Account> accounts;
  accounts.push_back(register_account(server, "owner"));
  std::string team = create_team(server, accounts[0], "Team");
  for (int i = 0; i < 3; ++i) {
    accounts.push_back(register_account(server, "member" + std::to_string(i)));
    join_team(server, accounts[0], accounts.back(), team, "member");
  }

  constexpr int kThreadsPerAccount = 2;
  constexpr int kPushes = 12;
  constexpr int kOperations = 20;
  std::atomic<int> stamp{0};
  // Entry ids from a counter of their own, so all forty are written whatever
  // the threads' interleaving (the stamp counter also feeds the client ops).
  std::atomic<int> entry_number{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (std::size_t a = 0; a < accounts.size(); ++a) {
    for (int t = 0; t < kThreadsPerAccount; ++t) {
      threads.emplace_back([&, a, t] {
        for (int p = 0; p < kPushes; ++p) {
          json::Value batch = json::Value::array();
          std::vector<std::string> sent;
          for (int o = 0; o < kOperations; ++o) {
            // Every account writes into the same small sets of ids.
            int n = stamp.fetch_add(1);
            std::string op_id = std::to_string(t) + "-" + std::to_string(p) + "-" + std::to_string(o);
            std::string when = "2024-03-01T10:" + std::to_string(10 + n / 600 % 50) + ":" +
                               std::to_string(10 + n / 10 % 50) + "." + std::to_string(100 + n % 900) + "+00:00";
            if (o % 4 == 0) {
              std::string id = "client-" + std::to_string(n % 10);
              batch.push_back(operation(op_id, "client", "update", reference_payload(id, team, id, when)));
            } else {
              std::string id = "entry-" + std::to_string(entry_number.fetch_add(1) % 40);
              batch.push_back(operation(op_id, "time_entry", "update", entry_payload(id, team, when, n % 3 + 1)));
            }
            sent.push_back(op_id);
          }
          RawReply reply =
              server.call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", batch}}), accounts[a].token);
          std::multiset<std::string> answered;
          for (const json::Value& id : reply.json["applied"]) answered.insert(id.get<std::string>());
          for (const json::Value& rejection : reply.json["rejected"]) {
            answered.insert(rejection["id"].get<std::string>());
            // Rights and staleness are expected refusals; anything else is a fault of its own.
            std::string reason = rejection["reason"].get<std::string>();
            if (reason != "forbidden" && reason != "last-write-wins") {
              std::lock_guard lock(failures_mutex);
              failures.push_back("rejected for " + reason);
            }
          }
          if (reply.status != 200 || answered != std::multiset<std::string>(sent.begin(), sent.end())) {
            std::lock_guard lock(failures_mutex);
            failures.push_back(std::to_string(reply.status) + " " + reply.body.substr(0, 200));
          }
        }
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " pushes not answered as expected, first: "
                                << (failures.empty() ? "" : failures.front());
  DatabaseFile db(server.database());
  expect_revision_invariants(db);
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM time_entries"), "40");
}

TEST(Load, KillDuringAPushStormLeavesNothingHalfApplied) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  Account account = register_account(server, "storm");
  const std::uint16_t port = server.port();

  std::atomic<bool> stop{false};
  std::mutex applied_mutex;
  std::set<std::string> applied;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int p = 0; !stop; ++p) {
        RawReply reply = push_storm_batch(server, account, t, p);
        if (reply.status != 200) return;  // the server is gone
        std::lock_guard lock(applied_mutex);
        for (const json::Value& id : reply.json["applied"]) applied.insert(id.get<std::string>());
      }
    });
  }
  std::this_thread::sleep_for(1500ms);
  server.stop();  // SIGKILL in the middle of the storm
  stop = true;
  for (std::thread& thread : threads) thread.join();
  ASSERT_FALSE(applied.empty());

  ASSERT_TRUE(server.start()) << server.banner();
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(server.call("GET", "/health").status, 200);
  server.stop();

  DatabaseFile db(server.database());
  EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
  expect_revision_invariants(db);
  // Every entry came with its three tag links, or not at all.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM time_entries e WHERE (SELECT COUNT(*) FROM time_entry_tags t "
                     "WHERE t.time_entry_id = e.id) <> 3"),
            "0");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM time_entry_tags t WHERE NOT EXISTS "
                     "(SELECT 1 FROM time_entries e WHERE e.id = t.time_entry_id)"),
            "0");
  // What the server answered as applied survived the kill.
  std::vector<std::string> stored = db.column("SELECT id FROM time_entries");
  std::set<std::string> stored_set(stored.begin(), stored.end());
  for (const std::string& id : applied) EXPECT_TRUE(stored_set.contains(id)) << id;
}

TEST(Load, APushStormKeepsTheLogBounded) {
  // Commits no longer checkpoint the log themselves; a background thread
  // does, and it must keep up while pushes follow each other without a gap.
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  Account account = register_account(server, "storm");
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int p = 0; p < 240; ++p) {
        RawReply reply = push_storm_batch(server, account, t, p);
        if (reply.status != 200 || reply.json["applied"].size() != 25) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  // Some 20,000 pages are written in all; the log, which is written again
  // from its head after a complete checkpoint and never shrinks here, stays
  // within the catch-up bound and one more threshold (a frame is a 4096-byte
  // page and its header).
  constexpr std::uintmax_t kBoundPages =
      (store::WalCheckpointer::kCatchUpThresholds + 1) * store::WalCheckpointer::kDefaultThresholdPages;
  EXPECT_LE(fs::file_size(server.database().string() + "-wal"), 32 + kBoundPages * (4096 + 24));
  server.stop();
  DatabaseFile db(server.database());
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM time_entries"), "24000");
}

TEST(Load, IdleAndSlowClientsDoNotStopHealth) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  ASSERT_EQ(server.call("GET", "/health").status, 200);
  const fs::path proc = "/proc/" + std::to_string(server.pid());
  std::size_t baseline_threads = count_entries(proc / "task");
  std::size_t baseline_fds = count_entries(proc / "fd");

  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // The slow client sends its head a byte at a time and never finishes it.
  std::atomic<bool> slow_done{false};
  std::thread slow([&] {
    int fd = connect_loopback(server.port());
    const std::string head = "GET /health HTTP/1.1\r\nX-Slow: ";
    for (std::size_t i = 0; !slow_done && fd >= 0; ++i) {
      char byte = i < head.size() ? head[i] : 'a';
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(200ms);
    }
    if (fd >= 0) ::close(fd);
  });

  // The idle crowd shares one address, so past its cap it is closed at once;
  // another client is served meanwhile.
  auto asked = std::chrono::steady_clock::now();
  RawReply health = server.call_from("127.0.0.2", "GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);

  // Once the head deadline has passed, the server has let every one of them go.
  bool settled = false;
  for (auto until = std::chrono::steady_clock::now() + 25s; std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(250ms);
    if (count_entries(proc / "task") <= baseline_threads && count_entries(proc / "fd") <= baseline_fds) {
      settled = true;
      break;
    }
  }
  slow_done = true;
  slow.join();
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(settled) << "threads " << count_entries(proc / "task") << " of " << baseline_threads << ", fds "
                       << count_entries(proc / "fd") << " of " << baseline_fds;
  EXPECT_EQ(server.call("GET", "/health").status, 200);
}

// The server's resident memory, from /proc.
std::size_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Samples the server's memory and the time GET /health takes (asked from an
// address of its own) every 50 ms while an attack runs.
class Watch {
 public:
  explicit Watch(const ServerProcess& server)
      : thread_([this, &server] {
          while (!stop_) {
            std::size_t resident = resident_bytes(server.pid());
            auto asked = std::chrono::steady_clock::now();
            RawReply health = server.call_from("127.0.0.9", "GET", "/health");
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            {
              std::lock_guard lock(mutex_);
              max_resident_ = std::max(max_resident_, resident);
              if (health.status != 200) ++failed_;
              latencies_.push_back(took);
            }
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~Watch() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void expect_within_bounds(const char* attack) {
    stop();
    SCOPED_TRACE(attack);
    ASSERT_FALSE(latencies_.empty());
    std::sort(latencies_.begin(), latencies_.end());
    auto p95 = latencies_[(latencies_.size() - 1) * 95 / 100];
    auto longest = latencies_.back();
    EXPECT_EQ(failed_, 0) << "/health did not answer 200";
    EXPECT_LT(max_resident_, limits::kLoadMaxResidentBytes) << max_resident_ / (1024 * 1024) << " MB";
    EXPECT_LT(p95, limits::kLoadMaxHealthLatency) << p95.count() << " ms";
    EXPECT_LT(longest, limits::kLoadMaxHealthStall) << longest.count() << " ms";
    std::printf("[ bounds   ] %s: resident %zu MB, /health p95 %lld ms, longest %lld ms, %zu samples\n", attack,
                max_resident_ / (1024 * 1024), static_cast<long long>(p95.count()),
                static_cast<long long>(longest.count()), latencies_.size());
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::size_t max_resident_ = 0;
  int failed_ = 0;
  std::vector<std::chrono::milliseconds> latencies_;
  std::thread thread_;
};

// Runs `clients` copies of the attack at once, spread over loopback addresses
// so no one address meets its connection cap.
void run_clients(int clients, const std::function<void(int client, const char* address)>& attack) {
  std::vector<std::string> addresses;
  for (int i = 0; i < clients; ++i) addresses.push_back("127.0.3." + std::to_string(1 + i / 8));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] { attack(i, addresses[static_cast<std::size_t>(i)].c_str()); });
  for (std::thread& thread : threads) thread.join();
}

// Sends the bytes and then holds the connection without reading, until `hold` passes.
void send_and_hold(std::uint16_t port, const char* from, const std::string& bytes, std::chrono::milliseconds hold) {
  int fd = connect_loopback(port, from);
  if (fd < 0) return;
  std::size_t sent = 0;
  auto until = std::chrono::steady_clock::now() + hold;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < until) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;  // the server closed it
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  std::this_thread::sleep_until(until);
  ::close(fd);
}

// The memory attacks against one server, each at the caps, each watched.
// The sanitizer build's allocator keeps freed memory in a quarantine of
// 256 MB by default; the test makes it small so the figures are the server's.
TEST(Load, MemoryAndHealthStayWithinBoundsUnderEachAttack) {
  ServerProcess server(ServerProcess::Options{.as_nobody = false,
                                              .environment = {{"ASAN_OPTIONS",
                                                               "detect_leaks=0:abort_on_error=1:quarantine_size_mb=16:"
                                                               "allocator_release_to_os_interval_ms=200"}}});
  ASSERT_TRUE(server.start()) << server.banner();
  Account account = register_account(server, "load");
  const std::uint16_t port = server.port();
  const std::size_t baseline = resident_bytes(server.pid());

  {
    // Pushes at the operation cap, every text at its size cap.
    Watch watch(server);
    std::atomic<int> refused{0};
    // Six at once: under the sanitizer each takes seconds, and the last in
    // line must still be answered within the client's read time-out.
    run_clients(6, [&](int client, const char* from) {
      json::Value batch = json::Value::array();
      for (std::size_t o = 0; o < limits::kMaxPushOperations; ++o) {
        std::string id = "wide-" + std::to_string(client) + "-" + std::to_string(o);
        json::Value payload = entry_payload(id, "", "2024-03-01T10:00:00+00:00");
        payload["task"] = std::string(limits::kMaxTaskBytes, 't');
        payload["description"] = std::string(limits::kMaxLongTextBytes - 1024, 'd');
        batch.push_back(operation(id, "time_entry", "create", std::move(payload)));
      }
      std::string body = json::write(json::Value{{"entries", batch}});
      RawReply reply = http_exchange(port, request_text("POST", "/api/v1/sync/push", body, account.token), false, from);
      if (reply.status != 200) ++refused;
    });
    watch.expect_within_bounds("pushes at the caps");
    // Six of the largest bodies fit the byte budget together.
    EXPECT_EQ(refused.load(), 0);
  }
  {
    // Large pulls whose answers are never read.
    Watch watch(server);
    std::string pull = request_text("GET", "/api/v1/sync/pull?since_revision=0", "", account.token);
    run_clients(12, [&](int, const char* from) { send_and_hold(port, from, pull, 2000ms); });
    watch.expect_within_bounds("pulls left unread");
  }
  {
    // Bodies of the largest size announced and nearly sent, then held.
    Watch watch(server);
    std::string head = "POST /api/v1/sync/push HTTP/1.1\r\nAuthorization: Bearer " + account.token +
                       "\r\nContent-Length: " + std::to_string(limits::kMaxBodyBytes) + "\r\n\r\n";
    std::string bytes = head + std::string(limits::kMaxBodyBytes - 64 * 1024, ' ');
    run_clients(40, [&](int, const char* from) { send_and_hold(port, from, bytes, 2000ms); });
    watch.expect_within_bounds("large bodies held");
  }
  {
    // Idle connections up to the caps and past them.
    Watch watch(server);
    std::vector<int> idle;
    for (std::size_t i = 0; i < limits::kMaxConnections + 100; ++i) {
      std::string from = "127.0.4." + std::to_string(1 + i / limits::kMaxConnectionsPerAddress);
      int fd = connect_loopback(port, from.c_str());
      if (fd >= 0) idle.push_back(fd);
    }
    std::this_thread::sleep_for(1500ms);
    watch.expect_within_bounds("idle connections at the caps");
    for (int fd : idle) ::close(fd);
  }
  // Once the load is over, the memory it took goes back. The sanitizer's
  // allocator keeps much of what was freed mapped, so its figure only shows
  // that nothing keeps growing.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kKeptAfterLoad = 128 * 1024 * 1024;
#else
  constexpr std::size_t kKeptAfterLoad = 64 * 1024 * 1024;
#endif
  std::size_t after = 0;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(250ms);
    after = resident_bytes(server.pid());
    if (after < baseline + kKeptAfterLoad) break;
  }
  EXPECT_LT(after, baseline + kKeptAfterLoad)
      << "baseline " << baseline / (1024 * 1024) << " MB, after " << after / (1024 * 1024) << " MB";
  EXPECT_EQ(server.call("GET", "/health").status, 200);
}

}  // namespace
}  // namespace th::server::itest
