// The push tests' fixture: a real store file, a scripted transport in place of the HTTP agents, the worker's context.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/queue_reader.hpp"
#include "sync/push.hpp"
#include "test_support/temp_folder.hpp"

namespace th::sync {

// Answers each request with the handler's reply and keeps the request.
class ScriptedTransport final : public Transport {
 public:
  using Handler = std::function<Result<HttpResponse>(const json::Value& body)>;
  explicit ScriptedTransport(Handler handler) : handler_(std::move(handler)) {}
  // The handler runs outside the lock: two batches may be on the wire at once.
  Result<HttpResponse> send(const HttpRequest& request) override {
    // Text that does not parse becomes null instead of an error, so the request is still recorded
    // and still reaches the handler.
    json::Value body = request.json_body ? json::parse(*request.json_body).value_or(nullptr) : json::Value();
    {
      // One lock covers both lists, so urls[i] and bodies[i] belong to the same request even when
      // two lanes send together.
      std::lock_guard lock(mutex_);
      urls.push_back(request.url);
      bodies.push_back(body);
    }
    // Some handlers wait until another request has arrived. With the lock still held, that other
    // request could not get past its own recording and the wait would run out. Whatever a handler
    // shares between calls needs its own guard.
    return handler_(body);
  }
  // Requests stand in order of arrival, which need not be queue order when batches overlap. The
  // lists are read without the lock, so read them once push() has returned.
  std::vector<std::string> urls;
  std::vector<json::Value> bodies;

 private:
  std::mutex mutex_;
  Handler handler_;
};

inline HttpResponse answer(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}
inline HttpResponse ok(const json::Value& body) { return answer(200, json::write(body)); }

// Applies every operation it is sent.
inline json::Value apply_all(const json::Value& body) {
  // The answer names operations by the id each carries in the request, not by the record id inside
  // its payload.
  json::Value applied = json::Value::array();
  for (const json::Value& entry : body["entries"]) applied.push_back(entry["id"]);
  return json::Value{{"applied", applied}, {"rejected", json::Value::array()}};
}

// A real store file, a scripted transport and the worker's context; push()
// runs the whole push in the fixture's mode.
class PushFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = th::test_support::make_private_folder("th_push");
    db_ = std::move(*store::open_database(folder_ / "tallyhour.db"));
    // Tests count on this: storing an entry also queues its row, so insert_entry_row alone gives
    // the push something to send.
    db_.set_sync_queuing(store::SyncQueuing::on);
    context_.db_path = folder_ / "tallyhour.db";
    context_.sync_settings = std::make_shared<store::Guarded<state::SyncSettings>>();
    // Used only as text, since use() puts the scripted transport in place of real requests.
    context_.sync_settings->lock()->api_base = "http://127.0.0.1:9/api/v1";
    context_.sync_settings->lock()->client_id = "device-1";
    context_.sync_settings->lock()->calm = false;
    context_.session = std::make_shared<store::Guarded<std::optional<state::OnlineSession>>>();
    *context_.session->lock() = state::OnlineSession{"u1", "token"};
  }
  void TearDown() override {
    // The agents outlive a single test, while handlers capture the test's locals by reference, so
    // the transport must go first. The connection is let go next, before its folder is removed.
    use_http_agents(nullptr, nullptr);
    db_ = store::Connection();
    th::test_support::remove_folder(folder_);
  }

  // The same transport serves as both agents, so its lists hold the requests of either. A second
  // call replaces the first.
  std::shared_ptr<ScriptedTransport> use(ScriptedTransport::Handler handler) {
    auto transport = std::make_shared<ScriptedTransport>(std::move(handler));
    use_http_agents(transport, transport);
    return transport;
  }

  records::TimeEntry entry(const std::string& id) {
    records::TimeEntry e;
    e.id = id;
    e.user_id = "u1";
    e.task = "Task " + id;
    e.start_time = "2024-03-01T09:00:00+00:00";
    e.end_time = "2024-03-01T10:00:00+00:00";
    e.updated_at = "2024-03-01T10:00:00+00:00";
    return e;
  }

  // Queues a row with no stored record behind it, always as a create. The returned row id is what
  // an answer must name; it is read straight after the insert because SQLite keeps only the
  // connection's latest one.
  std::int64_t enqueue(const std::string& type, const json::Value& payload, const std::string& user = "u1") {
    EXPECT_TRUE(store::enqueue_sync_op(db_, user, type, "create", json::write(payload)));
    return sqlite3_last_insert_rowid(db_.handle());
  }

  // Rows the push is holding back after a refusal are listed too, not just those due to go out.
  std::vector<std::int64_t> queued_ids(const std::string& user = "u1") {
    auto rows = store::testing::next_queue_batch(db_, user, 1000000);
    std::vector<std::int64_t> ids;
    for (const auto& row : *rows) ids.push_back(row.id);
    return ids;
  }

  Result<PushCounts> push(std::string_view default_workspace = "ws-personal") {
    // Cleared first, so the ranges a test reads come from its latest push alone.
    own_writes_.clear();
    return push_sync_queue(db_, context_, status_, "u1", default_workspace, &own_writes_, mode_);
  }

  std::filesystem::path folder_;
  store::Connection db_;
  WorkerContext context_;
  store::Guarded<records::SyncStatus> status_;
  std::vector<RevisionRange> own_writes_;
  PushMode mode_ = PushMode::serial;
};

}  // namespace th::sync
