// Synchronous commands off the caller's thread: one at a time in call order, answers and progress as they happen, the steps of the long commands.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.hpp"

namespace th::commands::testing {
namespace {

using namespace std::chrono_literals;

// What a call sent, in arrival order, and when it was answered.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;  // progress messages, then "answer ..." last

  ProgressSink sink() {
    return [this](std::string message) { add(std::move(message)); };
  }
  Responder responder(std::string label) {
    return [this, label = std::move(label)](Answer answer) {
      add("answer " + label + (answer ? " ok" : " failed: " + answer.error()));
    };
  }
  void add(std::string entry) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(entry));
    }
    changed.notify_all();
  }
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return seen.size() >= count; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Holds the store lock on a thread of its own until released (or a few
// seconds have passed, so a layer that ran bodies on the caller cannot hang the test).
class StoreHolder {
 public:
  explicit StoreHolder(state::AppState& state) {
    std::promise<void> held;
    auto taken = held.get_future();
    thread_ = std::thread([this, &state, held = std::move(held)]() mutable {
      auto guard = state.db.lock();
      held.set_value();
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, 3s, [this] { return release_; });
    });
    taken.wait();
  }
  ~StoreHolder() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

class SerialLane : public CommandTest {
 protected:
  json::Value with_user(std::string_view text) {
    json::Value args = js(text);
    args["userId"] = kUser;
    return args;
  }
};

// While a serial body waits for the store, the caller is free: a
// start-up fact answers at once, and the queued calls answer in call order.
TEST_F(SerialLane, BodiesLeaveTheCallerAndAnswerInCallOrder) {
  CommandLayer layer(*state_);
  Recorder recorder;
  const auto before = std::chrono::steady_clock::now();
  {
    StoreHolder holder(*state_);
    ASSERT_TRUE(
        layer.invoke("create_tag", with_user(R"({"name":"first","color":null})"), {}, recorder.responder("first")));
    ASSERT_TRUE(layer.invoke("save_device_theme", js(R"({"theme":"dark"})"), {}, recorder.responder("theme")));
    ASSERT_TRUE(layer.invoke("read_config", json::Value::object(), {}, recorder.responder("config")));
    ASSERT_TRUE(
        layer.invoke("create_tag", with_user(R"({"name":"second","color":null})"), {}, recorder.responder("second")));
    ASSERT_TRUE(layer.invoke("app_version", json::Value::object(), {}, recorder.responder("version")));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "invoke waited for a body";
    EXPECT_EQ(recorder.snapshot(), std::vector<std::string>{"answer version ok"});
  }
  ASSERT_TRUE(recorder.wait_for_count(5));
  layer.wait_for_serial_backlog();
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"answer version ok", "answer first ok", "answer theme ok",
                                                           "answer config ok", "answer second ok"}));
  EXPECT_EQ(texts("SELECT name FROM tags ORDER BY rowid"), (std::vector<std::string>{"first", "second"}));
  // The configuration read after the theme's save, in call order, saw it.
  EXPECT_EQ(state_->config.lock()->theme, "dark");
}

// The import's messages reach the caller while its body still runs: the
// first one is taken and held until the caller has seen it, with no answer yet.
TEST_F(SerialLane, ProgressArrivesWhileTheBodyRunsAndBeforeTheAnswer) {
  const std::filesystem::path csv = dir_ / "entries.csv";
  {
    std::ofstream out(csv, std::ios::binary);
    out << "User,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time\r\n";
    for (int row = 0; row < 120; ++row) {
      out << "Anna,anna@example.com,Acme,Site,Task " << row << ",,No,2025-03-0" << (row % 9 + 1)
          << ",09:00:00,2025-03-0" << (row % 9 + 1) << ",10:00:00\r\n";
    }
  }
  json::Value args = with_user(R"({"mapping":{},"onProgress":{"__channel":1}})");
  args["path"] = csv.string();

  CommandLayer layer(*state_);
  std::mutex mutex;
  std::condition_variable changed;
  bool first_sent = false, first_seen = false, answered = false;
  std::vector<std::string> order;
  auto progress = [&](std::string message) {
    std::unique_lock lock(mutex);
    order.push_back(message);
    if (!first_sent) {
      first_sent = true;
      changed.notify_all();
      // The body stays in this message until the caller looked.
      changed.wait_for(lock, 5s, [&] { return first_seen; });
    }
  };
  ASSERT_TRUE(layer.invoke("import_toggl_csv", args, progress, [&](Answer answer) {
    std::lock_guard lock(mutex);
    order.push_back(answer ? "answer " + *answer : "failed " + answer.error());
    answered = true;
    changed.notify_all();
  }));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return first_sent; })) << "no progress while the body ran";
    EXPECT_FALSE(answered);
    first_seen = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return answered; }));
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       R"({"processed":0,"total":120,"imported":0,"skipped":0})",
                       R"({"processed":50,"total":120,"imported":50,"skipped":0})",
                       R"({"processed":100,"total":120,"imported":100,"skipped":0})",
                       R"({"processed":120,"total":120,"imported":120,"skipped":0})",
                       R"(answer {"imported":120,"skipped":0,"mapped":0,"clients_created":1,"projects_created":1,)"
                       R"("tags_created":0})",
                   }));
}

// A long command queued behind another says it waits, before its own steps.
TEST_F(SerialLane, ALongCommandBehindAnotherSaysItWaits) {
  CommandLayer layer(*state_);
  Recorder recorder;
  json::Value backup = json::Value::object();
  backup["path"] = (dir_ / "first.zip").string();
  backup["onProgress"] = js(R"({"__channel":1})");
  {
    StoreHolder holder(*state_);
    ASSERT_TRUE(layer.invoke("create_tag", with_user(R"({"name":"ahead","color":null})"), {}, [](Answer) {}));
    ASSERT_TRUE(layer.invoke("backup_database", backup, recorder.sink(), recorder.responder("backup")));
    ASSERT_TRUE(recorder.wait_for_count(1));
    EXPECT_EQ(recorder.snapshot(), std::vector<std::string>{R"({"step":"waiting","done":0,"total":0})"});
    // The tag ahead of it is no long command; the backup is.
    EXPECT_EQ(layer.long_commands_pending(), 1u);
  }
  ASSERT_TRUE(recorder.wait_for_count(5));
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{
                                     R"({"step":"waiting","done":0,"total":0})",
                                     R"({"step":"snapshot","done":0,"total":0})",
                                     R"({"step":"archiving","done":0,"total":0})",
                                     R"({"step":"finishing","done":0,"total":0})",
                                     "answer backup ok",
                                 }));
  EXPECT_EQ(layer.long_commands_pending(), 0u);

  // Once the lane has emptied, a long command alone has nothing to wait for.
  Recorder alone;
  backup["path"] = (dir_ / "second.zip").string();
  ASSERT_TRUE(layer.invoke("backup_database", backup, alone.sink(), alone.responder("backup")));
  ASSERT_TRUE(alone.wait_for_count(4));
  EXPECT_EQ(alone.snapshot(), (std::vector<std::string>{
                                  R"({"step":"snapshot","done":0,"total":0})",
                                  R"({"step":"archiving","done":0,"total":0})",
                                  R"({"step":"finishing","done":0,"total":0})",
                                  "answer backup ok",
                              }));
}

// Each long command without a progress record of its own names its steps on
// the optional channel, in order and before its answer; without the channel it runs the same.
TEST_F(SerialLane, LongCommandsNameTheirStepsBeforeTheAnswer) {
  exec(
      "INSERT INTO time_entries (id, user_id, task, start_time, end_time, updated_at, version) VALUES "
      "('e1', 'user-a', 'Write report', '2025-03-10T08:00:00+00:00', '2025-03-10T09:30:00+00:00', 'x', 1)");
  const std::string archive = (dir_ / "kept.zip").string();
  ASSERT_TRUE(run("backup_database", json::Value{{"path", archive}}));
  auto target = [&](const char* name) { return (dir_ / name).string(); };
  const std::string report = R"("preset":"today","startDate":null,"endDate":null,"clientIds":null,"projectIds":null,)"
                             R"("tagIds":null,"memberIds":null)";

  struct Case {
    const char* name;
    const char* command;
    json::Value args;
    std::vector<std::string> steps;  // the step keys in order; "copying" may repeat
  } cases[] = {
      {"backup", "backup_database", {{"path", target("b.zip")}}, {"snapshot", "archiving", "finishing"}},
      {"restore", "restore_database", {{"path", archive}}, {"checking", "snapshot", "copying", "finishing"}},
      {"entries csv", "export_toggl_csv", with_user(R"({"preset":"today"})"), {"reading", "writing", "finishing"}},
      {"entries xlsx",
       "export_report",
       with_user(R"({"format":"xlsx",)" + report + R"(,"columns":null})"),
       {"reading", "writing", "finishing"}},
      {"entries pdf",
       "export_report",
       with_user(R"({"format":"pdf",)" + report + R"(,"columns":null})"),
       {"reading", "writing", "finishing"}},
      {"dashboard pdf",
       "export_dashboard",
       with_user(R"({"format":"pdf",)" + report + R"(,"grouping":"day","metric":"hours","sections":null})"),
       {"reading", "writing", "finishing"}},
      {"optimise", "optimize_database", json::Value::object(), {"snapshot", "compacting"}},
      {"repair", "repair_database", json::Value::object(), {"repairing"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.args.contains("path")) c.args["path"] = target(c.name);
    c.args["onProgress"] = js(R"({"__channel":1})");
    std::vector<std::string> steps;
    const Answer answer = run(c.command, c.args, [&](std::string message) {
      const json::Value parsed = json::parse(message).value_or(json::Value());
      ASSERT_TRUE(parsed.is_object()) << message;
      const std::string step = parsed.value("step", std::string("?"));
      // A determinate step never goes past its total.
      const auto total = parsed.value("total", std::uint64_t{0});
      if (total > 0) {
        EXPECT_LE(parsed.value("done", std::uint64_t{0}), total) << message;
      }
      if (steps.empty() || steps.back() != step) steps.push_back(step);
    });
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_EQ(steps, c.steps);
    c.args.erase("onProgress");
    EXPECT_TRUE(run(c.command, c.args)) << "without a channel";
  }
}

}  // namespace
}  // namespace th::commands::testing
