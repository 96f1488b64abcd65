// Pull cost as the server fills: an account whose workspace is quiet pulls
// while N rows written by others lie past its cursor, on a real database
// file through the real route table; then 50 clients at once push, pull and
// ask GET /health, on a fresh file and on one grown by those N rows, and the
// latencies of each kind are given at the 50th, 95th and 99th percentile.
//
//   pull_scale_bench [--rows N]     (default 100000: the rows written by others)
//
// Targets: the quiet pull with N rows of others within twice its cost with
// N/100, and the load's p99 on the grown file within twice the fresh one's.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/server_request.hpp"
#include "server/database.hpp"
#include "server/http.hpp"
#include "server/routes.hpp"
#include "server/state.hpp"
#include "store/database.hpp"

namespace {

using namespace th;
using namespace th::bench;
namespace fs = std::filesystem;

constexpr int kClients = 50;
constexpr int kRoundsPerClient = 10;
constexpr int kEntriesPerPush = 20;

// A fresh private folder for one database, removed when the run is over.
fs::path fresh_folder() {
  std::string pattern = (fs::temp_directory_path() / "th_pull_scale_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a temporary folder");
  return pattern;
}

void print(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Server {
 public:
  explicit Server(const fs::path& folder) {
    auto connection = must(store::check_integrity(folder / "tallyhour-server.db"), "opening the database");
    must(server::apply_server_schema(connection), "server schema");
    state_ = std::make_shared<server::ServerState>(std::move(connection));
    // As the server runs: checkpoints on their own thread.
    state_->start_background_checkpoints();
    if (auto reader = store::open_database(folder / "tallyhour-server.db"))
      state_->add_health_reader(std::move(*reader));
    router_ = std::make_shared<server::SharedRouter>(server::build_router(state_));
  }

  json::Value call(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& token = "") {
    server::HttpRequest request = bench::server_request(method, path, body, token);
    auto response = router_->dispatch_request(request);
    if (!response || response->status >= 300) {
      die(method + " " + path + " answered " + (response ? response->body : std::string("nothing")));
    }
    return server::parse_json_body(response->body);
  }

  struct Account {
    std::string token;
    std::string workspace;
  };
  Account register_account(const std::string& login) {
    json::Value answer =
        call("POST", "/api/v1/auth/register", json::write(json::Value{{"login", login}, {"password", "password1"}}));
    Account account{answer["access_token"], ""};
    for (const json::Value& workspace : call("GET", "/api/v1/workspaces", "", account.token)["workspaces"]) {
      account.workspace = workspace["id"];
    }
    return account;
  }

  // Entries of another account in another workspace, each stamped with the
  // next change number, as if others had pushed them.
  void add_foreign_rows(long long count) {
    auto db = state_->lock();
    sqlite3* handle = db.handle();
    auto exec = [&](const char* sql) {
      if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(handle));
    };
    exec("BEGIN");
    exec("CREATE TEMP TABLE counter AS SELECT CAST(value AS INTEGER) AS base FROM server_meta WHERE key = 'revision'");
    std::string insert =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + integer(count) +
        ") INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, start_time, end_time, updated_at, "
        "version, is_synced, revision, server_updated_at) SELECT 'foreign-' || i, 'others', 'others-workspace', "
        "'others', 'Task of others ' || (i % 97), '2024-03-01T09:00:00+00:00', '2024-03-01T10:00:00+00:00', "
        "'2024-03-01T10:00:00+00:00', 1, 1, (SELECT base FROM counter) + i, '2024-03-01T10:00:00+00:00' FROM n";
    exec(insert.c_str());
    std::string bump =
        "UPDATE server_meta SET value = CAST(value AS INTEGER) + " + integer(count) + " WHERE key = 'revision'";
    exec(bump.c_str());
    exec("DROP TABLE counter");
    exec("COMMIT");
  }

 private:
  server::SharedState state_;
  std::shared_ptr<server::SharedRouter> router_;
};

std::string push_body(const std::string& prefix, int first, int count, const std::string& workspace) {
  json::Value entries = json::Value::array();
  for (int i = first; i < first + count; ++i) {
    std::string id = prefix + "-" + std::to_string(i);
    entries.push_back(json::Value{{"id", id},
                                  {"entity_type", "time_entry"},
                                  {"action", "create"},
                                  {"payload",
                                   {{"id", id},
                                    {"workspace_id", workspace},
                                    {"task", "Load task"},
                                    {"start_time", "2024-03-01T09:00:00+00:00"},
                                    {"end_time", "2024-03-01T10:00:00+00:00"},
                                    {"updated_at", "2024-03-01T10:00:00+00:00"},
                                    {"version", 1}}}});
  }
  return json::write(json::Value{{"client_id", prefix}, {"entries", std::move(entries)}});
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::string pull_path(std::int64_t since) { return "/api/v1/sync/pull?since_revision=" + integer(since); }

// The quiet account's pulls: the first after the others' rows arrived, then
// the steady cost of asking again from the cursor each answer gave.
// The steady cost, its median, in milliseconds.
double quiet_pulls(long long foreign_rows) {
  const fs::path folder = fresh_folder();
  double median = 0;
  {
    Server server(folder);
    Server::Account quiet = server.register_account("quiet");
    server.call("POST", "/api/v1/sync/push", push_body("quiet", 0, 5, quiet.workspace), quiet.token);
    std::int64_t cursor = server.call("GET", pull_path(0), "", quiet.token)["revision"];
    server.add_foreign_rows(foreign_rows);

    auto started = Clock::now();
    std::int64_t answered = server.call("GET", pull_path(cursor), "", quiet.token)["revision"];
    const double first = milliseconds_since(started);
    std::vector<double> steady;
    for (int i = 0; i < 20; ++i) {
      started = Clock::now();
      answered = server.call("GET", pull_path(answered), "", quiet.token)["revision"];
      steady.push_back(milliseconds_since(started));
    }
    median = percentile(steady, 0.5);
    print("quiet pull, " + integer(foreign_rows) + " rows of others past its cursor: first " + number(first, 2) +
          " ms, then median " + number(median, 2) + " ms; cursor " + integer(cursor) + " -> " + integer(answered));
  }
  fs::remove_all(folder);
  return median;
}

struct LoadFigures {
  double push_p99 = 0;
  double pull_p99 = 0;
};

// 50 clients at once, each pushing, pulling from its cursor and asking GET
// /health; each cursor stands where its last pull before the load left it.
LoadFigures load(long long foreign_rows, const std::string& label) {
  LoadFigures figures;
  const fs::path folder = fresh_folder();
  {
    Server server(folder);
    std::vector<Server::Account> accounts;
    std::vector<std::int64_t> cursors;
    for (int i = 0; i < kClients; ++i) {
      accounts.push_back(server.register_account("client" + std::to_string(i)));
      cursors.push_back(server.call("GET", pull_path(0), "", accounts.back().token)["revision"]);
    }
    // The others' rows come after every client's last pull, as on a server
    // that grew while these desktops were quiet.
    if (foreign_rows > 0) server.add_foreign_rows(foreign_rows);
    std::mutex mutex;
    std::vector<double> pushes, pulls, health;
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
      threads.emplace_back([&, c] {
        std::vector<double> my_pushes, my_pulls, my_health;
        std::int64_t cursor = cursors[c];
        const std::string prefix = "load" + std::to_string(c);
        for (int round = 0; round < kRoundsPerClient; ++round) {
          auto started = Clock::now();
          server.call("POST", "/api/v1/sync/push",
                      push_body(prefix, round * kEntriesPerPush, kEntriesPerPush, accounts[c].workspace),
                      accounts[c].token);
          my_pushes.push_back(milliseconds_since(started));
          started = Clock::now();
          bool more = true;
          while (more) {
            json::Value page = server.call("GET", pull_path(cursor), "", accounts[c].token);
            cursor = page["revision"];
            more = page["has_more"] == true;
          }
          my_pulls.push_back(milliseconds_since(started));
          started = Clock::now();
          server.call("GET", "/health");
          my_health.push_back(milliseconds_since(started));
        }
        std::lock_guard lock(mutex);
        pushes.insert(pushes.end(), my_pushes.begin(), my_pushes.end());
        pulls.insert(pulls.end(), my_pulls.begin(), my_pulls.end());
        health.insert(health.end(), my_health.begin(), my_health.end());
      });
    }
    for (std::thread& thread : threads) thread.join();
    auto line = [&](const char* kind, const std::vector<double>& values) {
      print("load " + label + ", " + kind + ": p50 " + number(percentile(values, 0.50), 1) + " ms, p95 " +
            number(percentile(values, 0.95), 1) + " ms, p99 " + number(percentile(values, 0.99), 1) + " ms");
    };
    line("push", pushes);
    line("pull", pulls);
    line("/health", health);
    figures.push_p99 = percentile(pushes, 0.99);
    figures.pull_p99 = percentile(pulls, 0.99);
  }
  fs::remove_all(folder);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  program_name = "pull_scale_bench";
  const long long rows = rows_argument(argc, argv, 100000, 0);
  // Flat: the quiet workspace's pull costs no more with a hundred times the others' rows.
  const long long fewer = std::max(rows / 100, 1LL);
  const double few = quiet_pulls(fewer);
  const double many = quiet_pulls(rows);
  target_line("quiet pull, " + integer(rows) + " / " + integer(fewer) + " rows of others", many / std::max(few, 1e-3),
              Goal::at_most, 2.0);
  const LoadFigures fresh = load(0, "fresh");
  const LoadFigures grown = load(rows, "grown by " + integer(rows));
  target_line("load p99 grown / fresh, push", grown.push_p99 / std::max(fresh.push_p99, 1e-3), Goal::at_most, 2.0);
  target_line("load p99 grown / fresh, pull", grown.pull_p99 / std::max(fresh.pull_p99, 1e-3), Goal::at_most, 2.0);
  return 0;
}
