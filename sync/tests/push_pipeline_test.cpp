// The push pipeline against a real store file and a scripted transport: batches side by side, built ahead, answered in order.
#include "sync/push_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/time_entries.hpp"
#include "sync/push.hpp"
#include "sync/tests/push_fixture.hpp"

namespace th::sync {
namespace {

// The whole push with its batches moved by the pipelined mode, as the cycle runs it.
class PushPipelineRun : public PushFixture {
 protected:
  PushPipelineRun() { mode_ = PushMode::pipelined; }
};

// Waits, for at most a few seconds, until `ready` holds; false when it never did.
bool wait_for(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(PushPipelineRun, AFailedAnswerEndsThePushAndNothingGoesOutAfterIt) {
  struct Case {
    const char* name;
    HttpResponse second;
  } cases[] = {
      {"an error status", answer(500, R"({"error":"internal"})")},
      {"an answer that cannot be read", answer(200, R"({"applied":[1]})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::execute(db_, "DELETE FROM sync_queue"));
    ASSERT_TRUE(store::execute(db_, "DELETE FROM time_entries"));
    for (int i = 0; i < 450; ++i) ASSERT_TRUE(store::insert_entry_row(db_, entry("e" + std::to_string(i))));
    static_assert(kPushLanes + 2 <= 5, "the push must hold more batches than go out before the failure");
    std::atomic<int> calls = 0;
    std::shared_ptr<ScriptedTransport> transport;
    const int lanes = static_cast<int>(kPushLanes);
    transport = use([&](const json::Value& body) -> Result<HttpResponse> {
      ++calls;
      if (body["entries"][0]["payload"]["id"] == "e100") {
        // The one after the last lane goes out once the first is answered, beside this one.
        EXPECT_TRUE(wait_for([&] { return calls.load() >= lanes + 1; }));
        return c.second;
      }
      return ok(apply_all(body));
    });
    ASSERT_FALSE(push());
    EXPECT_EQ(transport->bodies.size(), kPushLanes + 1) << "no batch goes out once the second has failed";
    // Those after the second were applied but their answers are not used:
    // their rows go again next time and are answered as already known.
    EXPECT_EQ(queued_ids().size(), 350u);
    EXPECT_EQ(status_.lock()->progress_done, 100);
  }
}

TEST_F(PushPipelineRun, SeveralBatchesOfEntriesAreOnTheWireAtOnceAndActedOnInQueueOrder) {
  for (int i = 0; i < 350; ++i) ASSERT_TRUE(store::insert_entry_row(db_, entry("e" + std::to_string(i))));
  std::atomic<int> on_the_wire = 0;
  std::atomic<int> most = 0;
  std::atomic<int> calls = 0;
  auto transport = use([&](const json::Value& body) {
    const int now = ++on_the_wire;
    most = std::max(most.load(), now);
    // The first ones wait until a batch is on every lane.
    ++calls;
    EXPECT_TRUE(wait_for([&] { return calls.load() >= static_cast<int>(kPushLanes); }));
    --on_the_wire;
    return ok(apply_all(body));
  });
  auto counts = push();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->applied, 350);
  EXPECT_EQ(most.load(), static_cast<int>(kPushLanes)) << "and never more";
  ASSERT_EQ(transport->bodies.size(), 4u);
  std::vector<std::string> sent;
  for (const json::Value& body : transport->bodies) {
    for (const json::Value& operation : body["entries"]) sent.push_back(operation["payload"]["id"]);
  }
  std::sort(sent.begin(), sent.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 350; ++i) expected.push_back("e" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_EQ(status_.lock()->progress_done, 350);
}

// A project must not reach the server before its client: a batch holding
// references waits for every answer before it, and the one after it waits too.
TEST_F(PushPipelineRun, BatchesHoldingReferencesGoOutAlone) {
  for (int i = 0; i < 150; ++i) enqueue("client", json::Value{{"id", "c" + std::to_string(i)}, {"updated_at", "x"}});
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(store::insert_entry_row(db_, entry("e" + std::to_string(i))));
  std::atomic<int> on_the_wire = 0;
  std::atomic<int> most = 0;
  auto transport = use([&](const json::Value& body) {
    const int now = ++on_the_wire;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --on_the_wire;
    return ok(apply_all(body));
  });
  auto counts = push();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->applied, 300);
  EXPECT_EQ(transport->bodies.size(), 3u);
  EXPECT_EQ(most.load(), 1);
}

// Batches are built ahead of the one on the wire: one that cannot be built
// ends the push, after the batches before it have been answered and acted on.
TEST_F(PushPipelineRun, ABatchThatCannotBeBuiltEndsThePushAfterTheOnesBeforeIt) {
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(store::insert_entry_row(db_, entry("e" + std::to_string(i))));
  const std::int64_t gone = enqueue("time_entry", json::Value{{"id", "gone"}});
  for (int i = 250; i < 350; ++i) ASSERT_TRUE(store::insert_entry_row(db_, entry("e" + std::to_string(i))));
  // The row of the vanished entry, in the third batch, cannot leave the queue.
  ASSERT_TRUE(store::execute(db_, "CREATE TRIGGER keep_gone BEFORE DELETE ON sync_queue WHEN OLD.id = " +
                                      std::to_string(gone) + " BEGIN SELECT RAISE(ABORT, 'kept'); END"));
  auto transport = use([](const json::Value& body) { return ok(apply_all(body)); });
  auto counts = push();
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().text().find("kept"), std::string::npos) << counts.error().text();
  EXPECT_EQ(transport->bodies.size(), 2u) << "the third batch never goes out";
  EXPECT_EQ(queued_ids().size(), 151u);
  EXPECT_EQ(status_.lock()->progress_done, 200);
}


// The pipeline alone, over queue rows that need no store: each batch's body
// names its first row, and every step is noted with the thread it ran on.
class PushPipelineSteps : public PushFixture {
 protected:
  static std::vector<store::PushQueueRow> entry_rows(int count) {
    std::vector<store::PushQueueRow> rows;
    for (int i = 1; i <= count; ++i) rows.push_back({i, "time_entry", "update", "", "e" + std::to_string(i)});
    return rows;
  }

  void note(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    if (std::this_thread::get_id() != caller_) off_caller_.insert(steps_.back().substr(0, steps_.back().find(' ')));
  }

  BatchBuilder builder() {
    return [this](store::Connection& from, std::span<const store::PushQueueRow> rows) -> Result<BuiltBatch> {
      note("build " + std::to_string(rows.front().id));
      if (&from != &db_) own_connection_used_ = true;
      BuiltBatch batch;
      json::Value entries = json::Value::array();
      for (const store::PushQueueRow& row : rows) {
        entries.push_back(json::Value{{"id", std::to_string(row.id)}});
        batch.operations.push_back({row.id, row.entity_type, nullptr, *row.entry_id, row.action});
      }
      batch.body = json::write(json::Value{{"entries", entries}, {"first", rows.front().id}});
      return batch;
    };
  }

  AnswerAction actor() {
    return [this](const BuiltBatch& batch, const records::PushResponse& answer) -> Status {
      note("act " + std::to_string(batch.operations.front().id));
      EXPECT_EQ(answer.applied.size(), batch.operations.size());
      return {};
    };
  }

  Status run(PushMode mode, const std::vector<store::PushQueueRow>& rows) {
    const PushPipeline pipeline{context_, db_, "http://127.0.0.1:9/api/v1/sync/push", mode};
    return pipeline.run(rows, builder(), actor());
  }

  const std::thread::id caller_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::vector<std::string> steps_;
  std::set<std::string> off_caller_;  // the kinds of step that ran on another thread
  std::atomic<bool> own_connection_used_ = false;
};

TEST_F(PushPipelineSteps, TheSerialModeBuildsSendsAndActsInTurnOnTheCallingThread) {
  use([&](const json::Value& body) {
    note("send " + std::to_string(body["first"].get<std::int64_t>()));
    return ok(apply_all(body));
  });
  ASSERT_TRUE(run(PushMode::serial, entry_rows(350)));
  const std::vector<std::string> expected = {
      "build 1",   "send 1",   "act 1",   "build 101", "send 101", "act 101",
      "build 201", "send 201", "act 201", "build 301", "send 301", "act 301",
  };
  EXPECT_EQ(steps_, expected);
  EXPECT_TRUE(off_caller_.empty()) << "no thread besides the caller's";
  EXPECT_FALSE(own_connection_used_);
}

TEST_F(PushPipelineSteps, ThePipelinedModeActsInBatchOrderOnTheCallingThreadWhateverOrderTheAnswersCome) {
  std::atomic<int> answered = 0;
  use([&](const json::Value& body) {
    const std::int64_t first = body["first"].get<std::int64_t>();
    note("send " + std::to_string(first));
    // The first batch is answered last of the three on the wire with it.
    if (first == 1) {
      EXPECT_TRUE(wait_for([&] { return answered.load() >= 2; }));
    }
    ++answered;
    return ok(apply_all(body));
  });
  ASSERT_TRUE(run(PushMode::pipelined, entry_rows(450)));
  std::vector<std::string> acts;
  for (const std::string& step : steps_) {
    if (step.starts_with("act ")) acts.push_back(step);
  }
  EXPECT_EQ(acts, (std::vector<std::string>{"act 1", "act 101", "act 201", "act 301", "act 401"}));
  EXPECT_EQ(off_caller_, (std::set<std::string>{"build", "send"})) << "acting stays on the caller";
  EXPECT_TRUE(own_connection_used_) << "a long push is built on a connection of its own";
}

// Both modes hold the push to the same rules: what is sent, what the answers
// leave queued, and the counts are the same; only the timing differs.
TEST_F(PushPipelineRun, BothModesLeaveTheSameQueueAndCounts) {
  // Every seventh entry is refused for good, every eleventh loses to a newer copy.
  auto transport = use([](const json::Value& body) {
    json::Value applied = json::Value::array();
    json::Value rejected = json::Value::array();
    for (const json::Value& operation : body["entries"]) {
      const std::string id = operation["payload"]["id"];
      const int number = id[0] == 'e' ? std::stoi(id.substr(1)) : 1;
      if (number % 7 == 0) {
        rejected.push_back({{"id", operation["id"]}, {"reason", "forbidden"}});
      } else if (number % 11 == 0) {
        rejected.push_back({{"id", operation["id"]}, {"reason", "last-write-wins"}});
      } else {
        applied.push_back(operation["id"]);
      }
    }
    return ok(json::Value{{"applied", applied}, {"rejected", rejected}});
  });
  struct Outcome {
    PushCounts counts;
    std::vector<std::string> sent;  // the payload ids, sorted
    std::vector<std::string> left;  // the queued rows' record ids, sorted
  };
  auto run_in = [&](PushMode mode) {
    mode_ = mode;
    EXPECT_TRUE(store::execute(db_, "DELETE FROM sync_queue"));
    EXPECT_TRUE(store::execute(db_, "DELETE FROM time_entries"));
    for (int i = 0; i < 30; ++i) enqueue("client", json::Value{{"id", "c" + std::to_string(i)}, {"updated_at", "x"}});
    for (int i = 0; i < 420; ++i) EXPECT_TRUE(store::insert_entry_row(db_, entry("e" + std::to_string(i))));
    const std::size_t sent_before = transport->bodies.size();
    Outcome outcome;
    auto counts = push();
    EXPECT_TRUE(counts) << counts.error().text();
    if (counts) outcome.counts = *counts;
    for (std::size_t i = sent_before; i < transport->bodies.size(); ++i) {
      for (const json::Value& operation : transport->bodies[i]["entries"]) {
        outcome.sent.push_back(operation["payload"]["id"]);
      }
    }
    const std::vector<store::testing::QueueItem> queued = store::testing::next_queue_batch(db_, "u1", 1000).value();
    for (const store::testing::QueueItem& row : queued) {
      outcome.left.push_back(json::parse(row.payload).value_or(nullptr).value("id", ""));
    }
    std::sort(outcome.sent.begin(), outcome.sent.end());
    std::sort(outcome.left.begin(), outcome.left.end());
    return outcome;
  };
  const Outcome serial = run_in(PushMode::serial);
  const Outcome pipelined = run_in(PushMode::pipelined);
  EXPECT_EQ(serial.counts, (PushCounts{357, 93, 0}));
  EXPECT_EQ(pipelined.counts, serial.counts);
  EXPECT_EQ(pipelined.sent, serial.sent);
  EXPECT_EQ(serial.left.size(), 60u) << "the entries refused for good";
  EXPECT_EQ(pipelined.left, serial.left);
}

}  // namespace
}  // namespace th::sync
