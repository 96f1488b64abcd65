// Bounded load and fault runs on 127.0.0.1: concurrent pushes over shared
// ids, a kill during a push storm with a restart in place, and a crowd of
// idle and slow connections. Each run stops by itself within seconds.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "server/itests/team_client.hpp"

namespace th::server::itest {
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
          RawReply reply = server.call("POST", "/api/v1/sync/push",
                                       json::write(json::Value{{"entries", batch}}), accounts[a].token);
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
        json::Value batch = json::Value::array();
        for (int o = 0; o < 25; ++o) {
          std::string id = "e" + std::to_string(t) + "-" + std::to_string(p) + "-" + std::to_string(o);
          json::Value payload = entry_payload(id, "", "2024-03-01T10:00:00+00:00");
          payload["tags"] = json::Value::array({"a", "b", "c"});
          batch.push_back(operation(id, "time_entry", "create", payload));
        }
        RawReply reply = server.call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", batch}}),
                                     account.token);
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

  auto asked = std::chrono::steady_clock::now();
  RawReply health = server.call("GET", "/health");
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

}  // namespace
}  // namespace th::server::itest
