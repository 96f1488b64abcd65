// Many calls at once from several threads: the store lock keeps every command's change whole and the store consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "loopback_server.hpp"

namespace th::commands::testing {
namespace {

class Concurrency : public CommandTest {};

TEST_F(Concurrency, ManyAsynchronousCallsKeepTheStoreConsistent) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  CommandLayer layer(*state_, nullptr, 4);
  std::atomic<int> starts[2] = {0, 0};
  std::atomic<int> stops[2] = {0, 0};
  std::atomic<int> tags{0};
  std::atomic<int> unexpected{0};
  const char* users[2] = {kUser, kOtherUser};

  auto async_call = [&](const std::string& name, const json::Value& args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = answered->get_future();
    EXPECT_TRUE(layer.invoke(name, args, {}, [answered](Answer a) { answered->set_value(std::move(a)); }));
    return future;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int u = t % 2;
      const std::string user = users[u];
      for (int round = 0; round < kRounds; ++round) {
        json::Value start = js(R"({"task":"work","tagIds":["x"]})");
        start["userId"] = user;
        json::Value by_user = json::Value::object();
        by_user["userId"] = user;
        // Fired together, answered in whatever order the pool and the lock give.
        auto started = async_call("start_timer", start);
        auto listed = async_call("list_time_entries", by_user);
        auto running = async_call("running_entries", by_user);
        auto stopped = async_call("stop_timer", by_user);
        json::Value tag = by_user;
        tag["name"] = "tag " + std::to_string(t) + "-" + std::to_string(round);
        if (layer.call("create_tag", tag)) ++tags;

        if (started.get()) {
          ++starts[u];
        } else {
          ++unexpected;
        }
        if (!listed.get()) ++unexpected;
        const Answer now_running = running.get();
        if (!now_running || json::parse(*now_running)->size() > 1) ++unexpected;
        const Answer stop = stopped.get();
        if (stop) {
          ++stops[u];
        } else if (stop.error() != "No running timer") {
          ++unexpected;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(unexpected.load(), 0);
  for (int u = 0; u < 2; ++u) {
    SCOPED_TRACE(users[u]);
    const std::string user = users[u];
    EXPECT_EQ(starts[u].load(), kThreads / 2 * kRounds);
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE user_id = '" + user + "'"), starts[u].load());
    EXPECT_LE(count("SELECT COUNT(*) FROM time_entries WHERE is_running = 1 AND user_id = '" + user + "'"), 1);
    // Every entry but a last one still running was stopped exactly once, by a stop or by the next start.
    const std::int64_t stopped =
        count("SELECT COUNT(*) FROM time_entries WHERE is_running = 0 AND user_id = '" + user + "'");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE action = 'update' AND user_id = '" + user + "'"), stopped);
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE version = 2 AND user_id = '" + user + "'"), stopped);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE action = 'create' AND entity_type = 'time_entry' AND "
                    "user_id = '" +
                    user + "'"),
              starts[u].load());
    EXPECT_LE(stops[u].load(), stopped);
  }
  EXPECT_EQ(tags.load(), kThreads * kRounds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), tags.load());
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry_tags"), count("SELECT COUNT(*) FROM time_entries"));
}

// A lock left poisoned by a failed task answers every later call on the pool with its text.
TEST_F(Concurrency, APoisonedLockAnswersEveryCallOnThePool) {
  CommandLayer layer(*state_, nullptr, 2);
  std::vector<std::future<Answer>> answers;
  poison_store();
  for (int i = 0; i < 8; ++i) {
    auto answered = std::make_shared<std::promise<Answer>>();
    answers.push_back(answered->get_future());
    layer.invoke("list_tags", js(R"({"userId":"user-a"})"), {}, [answered](Answer a) { answered->set_value(a); });
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), std::unexpected(std::string(state::kPoisonedLockText)));
}

// Sign-ins that wait on a server which accepts and never answers fill every
// thread they may use; a store command still answers, and before any of them.
TEST_F(Concurrency, StoreCommandsAnswerWhileSignInsHangOnASilentServer) {
  constexpr std::size_t kThreads = 2;
  std::optional<LoopbackServer> silent(std::in_place);
  state_->config.lock()->server_url = silent->url();
  std::vector<std::future<Answer>> sign_ins;
  std::future<Answer> timer;
  std::mutex order_mutex;
  std::vector<std::string> order;
  {
    CommandLayer layer(*state_, nullptr, kThreads);
    auto invoke = [&](std::string name, const json::Value& args) {
      auto answered = std::make_shared<std::promise<Answer>>();
      std::future<Answer> future = answered->get_future();
      EXPECT_TRUE(layer.invoke(name, args, {}, [&, name, answered](Answer a) {
        {
          std::lock_guard lock(order_mutex);
          order.push_back(name);
        }
        answered->set_value(std::move(a));
      }));
      return future;
    };
    // Twice the threads: some sign-ins even wait in the queue behind the hanging ones.
    for (std::size_t i = 0; i < 2 * kThreads; ++i) {
      json::Value args = json::Value::object();
      args["login"] = "member" + std::to_string(i);
      args["password"] = "password1";
      sign_ins.push_back(invoke("login_online", args));
    }
    ASSERT_TRUE(silent->wait_for_connections(kThreads, std::chrono::seconds(60)));

    json::Value by_user = json::Value::object();
    by_user["userId"] = kUser;
    timer = invoke("get_running_timer", by_user);
    ASSERT_EQ(timer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(timer.get(), Answer("null"));
    {
      std::lock_guard lock(order_mutex);
      EXPECT_EQ(order, std::vector<std::string>{"get_running_timer"}) << "a sign-in answered first";
    }
    // The layer waits for the sign-ins, which end when the server goes away.
    silent.reset();
  }
  for (auto& sign_in : sign_ins) EXPECT_EQ(sign_in.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace th::commands::testing
