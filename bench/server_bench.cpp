// Server benchmark: one account pushes N time entries in batches of 100
// through the real route table on a real database file, a teammate pulls
// them back page by page, and the same rows go into a bare SQLite file with
// plain inserts for comparison. Then GET /health over loopback sockets with
// 8 and 64 clients at once: the server's own worker pool beside a minimal
// thread-per-connection responder over the same route table. The push and
// pull rates count the time spent inside the route table; a further line
// gives them with the bench's own JSON work as a client included. Last, the
// share of a clean client's requests the pool answers beside a slowloris of
// 40 addresses x 16 one-byte sockets.
//
//   server_bench [--rows N] [--seconds S]     (defaults 20000 and 2)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/server_request.hpp"
#include "server/database.hpp"
#include "server/http.hpp"
#include "server/limits.hpp"
#include "server/platform/socket.hpp"
#include "server/routes.hpp"
#include "server/server.hpp"
#include "store/database.hpp"

namespace {

using namespace th::bench;

namespace fs = std::filesystem;
using namespace th;

void print(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

json::Value entry(std::int64_t i, const std::string& workspace) {
  std::string id = "bench-entry-" + std::to_string(i);
  return json::Value{{"id", id},
                     {"workspace_id", workspace},
                     {"task", "Benchmark task " + std::to_string(i % 97)},
                     {"description", "row " + std::to_string(i)},
                     {"start_time", "2024-03-01T09:00:00+00:00"},
                     {"end_time", "2024-03-01T10:00:00+00:00"},
                     {"is_billable", i % 2 == 0},
                     {"updated_at", "2024-03-01T10:00:00+00:00"},
                     {"version", 1},
                     {"tags", json::Value::array({"tag-a", "tag-b"})}};
}

class Bench {
 public:
  explicit Bench(const fs::path& folder) {
    auto connection = store::check_integrity(folder / "tallyhour-server.db");
    if (!connection) die(connection.error().text());
    if (auto schema = server::apply_server_schema(*connection); !schema) die(schema.error().text());
    state_ = std::make_shared<server::ServerState>(std::move(*connection));
    if (auto reader = store::open_database(folder / "tallyhour-server.db"))
      state_->add_health_reader(std::move(*reader));
    router_ = std::make_shared<server::SharedRouter>(server::build_router(state_));
  }

  const std::shared_ptr<server::SharedRouter>& router() const { return router_; }
  // The seconds spent inside the server's route table: the request built and
  // the answer parsed on this side are the client's costs, not the server's.
  double take_serving() { return std::exchange(serving_, 0.0); }

  json::Value call(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& token = "", std::uint16_t want = 200) {
    server::HttpRequest request = bench::server_request(method, path, body, token);
    auto asked = Clock::now();
    auto response = router_->dispatch_request(request);
    serving_ += seconds_since(asked);
    if (!response || response->status != want) {
      die(method + " " + path + " answered " + (response ? response->body : std::string("nothing")));
    }
    return server::parse_json_body(response->body);
  }

 private:
  server::SharedState state_;
  std::shared_ptr<server::SharedRouter> router_;
  double serving_ = 0;
};

// A listening socket on the first free port from `first`.
std::pair<server::platform::Socket, std::uint16_t> listen_somewhere(std::uint16_t first) {
  for (std::uint16_t port = first; port < first + 200; ++port) {
    if (auto socket = server::platform::listen_any_ipv4(port, server::limits::kListenBacklog))
      return {std::move(*socket), port};
  }
  die("no free port for the responders");
}

// The way the server worked before its pool: one new thread per connection.
[[noreturn]] void thread_per_connection(server::platform::Socket listener,
                                        std::shared_ptr<server::SharedRouter> router) {
  for (;;) {
    auto accepted = server::platform::accept_connection(listener);
    if (!accepted) continue;
    std::thread([connection = std::move(*accepted), router]() mutable {
      server::handle_connection(std::move(connection), *router);
    }).detach();
  }
}

// A connection to the server on loopback from the given source address; -1 on failure.
int connect_from(const std::string& from, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is chosen at connect, against the whole address pair, so the many
  // closed connections waiting out TIME_WAIT do not use up one source address's ports.
  int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// `clients` loops of connect, GET /health, read to the end; answers per second.
double health_rate(std::uint16_t port, int clients, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> answered{0};
  std::atomic<std::int64_t> failed{0};
  std::vector<std::thread> threads;
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      // Eight clients per loopback address, under the server's per-address cap.
      std::string from = "127.0.6." + std::to_string(1 + c / 8);
      char buffer[4096];
      while (!stop) {
        int fd = connect_from(from, port);
        bool ok =
            fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        std::size_t got = 0;
        while (ok) {
          ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
        if (ok && got > 12 && std::memcmp(buffer, "HTTP/1.1 200", 12) == 0) {
          ++answered;
        } else {
          ++failed;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  if (failed > answered / 100) {
    die("/health on port " + std::to_string(port) + " failed " + std::to_string(failed.load()) + " times of " +
        std::to_string(failed.load() + answered.load()));
  }
  return static_cast<double>(answered.load()) / seconds;
}


// The share of a clean client's requests answered while 40 addresses hold
// 16 sockets each (past the server's total cap) that send one byte and then
// nothing, each opened again as soon as the server closes it.
double slowloris_share(std::uint16_t port, double seconds) {
  constexpr int kAddresses = 40;
  constexpr int kPerAddress = 16;
  std::atomic<bool> stop{false};
  std::thread slowloris([&] {
    std::vector<int> held(kAddresses * kPerAddress, -1);
    while (!stop) {
      for (std::size_t i = 0; i < held.size() && !stop; ++i) {
        if (held[i] >= 0) {
          char byte = 0;
          const ssize_t n = ::recv(held[i], &byte, 1, MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // still held
          ::close(held[i]);
        }
        held[i] = connect_from("127.0.7." + std::to_string(1 + i / kPerAddress), port);
        if (held[i] >= 0) (void)::send(held[i], "G", 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int fd : held) {
      if (fd >= 0) ::close(fd);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::int64_t asked = 0;
  std::int64_t answered = 0;
  char buffer[4096];
  const auto start = Clock::now();
  while (seconds_since(start) < seconds) {
    ++asked;
    const int fd = connect_from("127.0.8.1", port);
    bool ok =
        fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string reply;
    while (ok) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    if (ok && reply.starts_with("HTTP/1.1 200")) ++answered;
  }
  stop = true;
  slowloris.join();
  return asked == 0 ? 0.0 : 100.0 * static_cast<double>(answered) / static_cast<double>(asked);
}

// The same rows with plain prepared inserts, one transaction per 100 rows.
double raw_insert_rate(const fs::path& file, std::int64_t rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("opening the raw database");
  std::string schema = std::string(store::connection_settings_sql()) + std::string(store::schema_sql());
  if (sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* tag = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, description, start_time, "
                     "end_time, is_billable, version, updated_at, is_synced) VALUES (?1, 'u', 'w', 'u', ?2, ?3, "
                     "'2024-03-01T09:00:00+00:00', '2024-03-01T10:00:00+00:00', ?4, 1, "
                     "'2024-03-01T10:00:00+00:00', 1)",
                     -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)", -1, &tag, nullptr);
  if (!insert || !tag) die(sqlite3_errmsg(db));
  auto start = Clock::now();
  for (std::int64_t i = 0; i < rows; ++i) {
    if (i % 100 == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    std::string id = "bench-entry-" + std::to_string(i);
    std::string task = "Benchmark task " + std::to_string(i % 97);
    std::string description = "row " + std::to_string(i);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, task.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, description.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, i % 2 == 0);
    if (sqlite3_step(insert) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(insert);
    for (const char* name : {"tag-a", "tag-b"}) {
      sqlite3_bind_text(tag, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(tag, 2, name, -1, SQLITE_STATIC);
      if (sqlite3_step(tag) != SQLITE_DONE) die(sqlite3_errmsg(db));
      sqlite3_reset(tag);
    }
    if (i % 100 == 99 || i == rows - 1) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  double elapsed = seconds_since(start);
  sqlite3_finalize(insert);
  sqlite3_finalize(tag);
  sqlite3_close(db);
  return static_cast<double>(rows) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = 20000;
  std::int64_t seconds = 2;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      const char* text = argv[++i];
      auto [end, error] = std::from_chars(text, text + std::strlen(text), rows);
      if (error != std::errc() || rows <= 0) die("--rows wants a positive number");
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      const char* text = argv[++i];
      auto [end, error] = std::from_chars(text, text + std::strlen(text), seconds);
      if (error != std::errc() || seconds <= 0) die("--seconds wants a positive number");
    } else {
      die("usage: server_bench [--rows N] [--seconds S]");
    }
  }
  if (!server::platform::initialize()) die("socket start-up failed");
  // The slowloris's sockets and the server's own live in this one process.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::string pattern = (fs::temp_directory_path() / "th_server_bench_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) die("no temporary folder");
  fs::path folder = pattern;

  double push_rate = 0;
  double pull_rate = 0;
  double push_wall_rate = 0;  // with the bench's own JSON work as a client
  double pull_wall_rate = 0;
  std::vector<std::string> health_lines;
  std::vector<std::pair<int, double>> health_ratios;  // clients, pool / thread per connection
  std::vector<std::string> login_lines;
  double slowloris_answered = 0;  // per cent
  {
    Bench bench(folder);
    auto owner = bench.call("POST", "/api/v1/auth/register", R"({"login":"owner","password":"password1"})");
    auto member = bench.call("POST", "/api/v1/auth/register", R"({"login":"member","password":"password1"})");
    std::string owner_token = owner["access_token"];
    std::string member_token = member["access_token"];
    auto created = bench.call("POST", "/api/v1/workspaces", R"({"name":"Bench"})", owner_token, 201);
    std::string team = created["workspace"]["id"];
    auto invite = bench.call("POST", "/api/v1/workspaces/" + team + "/invites", "{}", owner_token, 201);
    bench.call("POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", invite["code"]}}), member_token);

    // A refused sign-in takes as long for an unknown login as for a known one.
    for (const char* login : {"owner", "nobody"}) {
      auto asked = Clock::now();
      for (int i = 0; i < 5; ++i) {
        bench.call("POST", "/api/v1/auth/login", json::write(json::Value{{"login", login}, {"password", "wrong-one"}}),
                   "", 401);
      }
      login_lines.push_back(std::string("refused sign-in, ") + (login[0] == 'o' ? "known login  " : "unknown login") +
                            "  " + number(seconds_since(asked) * 1000 / 5, 1) + " ms");
    }

    bench.take_serving();
    auto start = Clock::now();
    for (std::int64_t done = 0; done < rows;) {
      json::Value batch = json::Value::array();
      for (int i = 0; i < 100 && done < rows; ++i, ++done) {
        batch.push_back(json::Value{{"id", std::to_string(done)},
                                    {"entity_type", "time_entry"},
                                    {"action", "create"},
                                    {"payload", entry(done, team)}});
      }
      auto answer = bench.call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", batch}}), owner_token);
      if (answer["applied"].size() != batch.size()) die("a push was not applied whole");
    }
    push_wall_rate = static_cast<double>(rows) / seconds_since(start);
    push_rate = static_cast<double>(rows) / bench.take_serving();

    start = Clock::now();
    std::int64_t pulled = 0;
    std::int64_t since = 0;
    for (bool more = true; more;) {
      auto page =
          bench.call("GET", "/api/v1/sync/pull?since_revision=" + std::to_string(since) + "&workspace_id=" + team, "",
                     member_token);
      pulled += static_cast<std::int64_t>(page["time_entries"].size());
      since = page["revision"];
      more = page["has_more"];
    }
    pull_wall_rate = static_cast<double>(pulled) / seconds_since(start);
    pull_rate = static_cast<double>(pulled) / bench.take_serving();
    if (pulled != rows) die("pulled " + std::to_string(pulled) + " of " + std::to_string(rows) + " rows");

    // Both responders serve the same route table and database; each lives
    // until the program ends.
    auto [pool_listener, pool_port] = listen_somewhere(38100);
    auto [plain_listener, plain_port] = listen_somewhere(pool_port + 1);
    std::thread([listener = std::move(pool_listener), router = bench.router()]() mutable {
      server::serve_forever(std::move(listener), router);
    }).detach();
    std::thread([listener = std::move(plain_listener), router = bench.router()]() mutable {
      thread_per_connection(std::move(listener), router);
    }).detach();
    for (int clients : {8, 64}) {
      double pool = health_rate(pool_port, clients, static_cast<double>(seconds));
      double plain = health_rate(plain_port, clients, static_cast<double>(seconds));
      health_lines.push_back("/health c" + std::to_string(clients) + ": pool " + number(pool) +
                             " req/s, thread per connection " + number(plain) + " req/s, pool / threads " +
                             number(pool / plain, 3));
      health_ratios.emplace_back(clients, pool / plain);
    }
    slowloris_answered = slowloris_share(pool_port, static_cast<double>(seconds));
  }
  double raw_rate = raw_insert_rate(folder / "raw.db", rows);
  std::error_code ignored;
  fs::remove_all(folder, ignored);

  print("server_bench: " + std::to_string(rows) + " time entries, batches of 100");
  print("push (one transaction per request)    " + number(push_rate) + " ops/s");
  print("pull (pages of 500, second account)   " + number(pull_rate) + " rows/s");
  print("raw SQLite insert (100 rows per txn)  " + number(raw_rate) + " rows/s");
  print("push / raw insert                     " + number(push_rate / raw_rate, 3));
  print("with the client's JSON work: push " + number(push_wall_rate) + " ops/s, pull " + number(pull_wall_rate) +
        " rows/s");
  for (const std::string& line : login_lines) print(line);
  for (const std::string& line : health_lines) print(line);
  print("clean client beside a slowloris: " + number(slowloris_answered, 1) + " % answered");
  target_line("push / raw insert", push_rate / raw_rate, Goal::at_least, 0.3);
  target_line("pull", pull_rate, Goal::at_least, 150000, " rows/s", 0);
  for (const auto& [clients, ratio] : health_ratios) {
    target_line("/health c" + std::to_string(clients) + ", pool / thread per connection", ratio, Goal::at_least, 0.5);
  }
  target_line("clean client beside a slowloris", slowloris_answered, Goal::at_least, 99, " %", 1);
  return 0;
}
