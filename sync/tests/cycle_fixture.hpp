// The cycle tests' fixture: a real store file and a scripted server in place of the HTTP agents.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "sync/cycle.hpp"
#include "test_support/temp_folder.hpp"

namespace th::sync::test {

namespace fs = std::filesystem;

// Runs a whole sync cycle in a test without a network. The fixture opens a store file in a folder
// of its own, fills the worker's context and installs the scripted server as both HTTP agents.
// Each request the cycle makes then lands in the server's send(), which records it and calls the
// handler set for its route. A test replaces handlers or prepares rows first, calls cycle(), and
// then checks the store, the status and the recorded lines. The free helpers build the answers
// that handlers return. Addresses must start with the base below, because send() cuts off that
// many characters.
inline constexpr std::string_view kBase = "http://127.0.0.1:9/api/v1";

inline HttpResponse answer(int status, const json::Value& body) {
  HttpResponse response;
  response.status = status;
  response.body = json::write(body);
  return response;
}

// A pull page as the server writes it: keys in byte order, the cursor at the end.
inline HttpResponse server_page(const std::string& entries, std::int64_t revision, bool more) {
  HttpResponse response;
  response.status = 200;
  // Written by hand and not through json::write, because the place of revision and has_more after
  // the rows matters to tests of the early cursor. The entries are pasted in as they are: one
  // object, several joined by commas, or an empty string for a page without rows.
  response.body = R"({"clients":[],"projects":[],"tags":[],"time_entries":[)" + entries +
                  R"(],"user_settings":[],"server_time":"2024-05-01T12:00:00+00:00","revision":)" +
                  std::to_string(revision) + (more ? R"(,"has_more":true})" : R"(,"has_more":false})");
  return response;
}

// Neither argument is escaped, so quotes and backslashes must stay out of them. A task of blanks
// only makes an entry that parses but that the store refuses.
inline std::string server_entry(const std::string& id, const std::string& task = "Fine") {
  return R"({"id":")" + id + R"(","task":")" + task +
         R"(","start_time":"2024-03-01T09:00:00+00:00","updated_at":"2024-03-01T10:00:00+00:00",)"
         R"("version":1})";
}

// The since_revision of a pull request's address.
inline std::int64_t asked_cursor(const HttpRequest& request) {
  // The address must carry this parameter. From "since_revision=5&workspace_id=ws-personal" the
  // digits up to the ampersand give 5; with no ampersand behind them, the rest of the address is
  // taken.
  const std::string_view key = "since_revision=";
  const std::size_t at = request.url.find(key) + key.size();
  return std::stoll(request.url.substr(at, request.url.find('&', at) - at));
}

// Answers by "METHOD /route" (the query cut off); keeps every request line with its query.
class ScriptedServer final : public Transport {
 public:
  using Handler = std::function<Result<HttpResponse>(const HttpRequest& request)>;
  // The lock is held while the handler runs, so requests from several threads are answered one at
  // a time. A handler that waits holds up the others, and one that sent through this same server
  // would lock the mutex twice.
  Result<HttpResponse> send(const HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    std::string path = request.url.substr(kBase.size());
    // Indexed by the enumerator's number, so the order must follow that of Method.
    static const char* names[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    const std::string method = names[static_cast<int>(request.method)];
    // Recorded before the lookup, so a request without a handler shows up too.
    lines.push_back(method + " " + path);
    std::string route = method + " " + path.substr(0, path.find('?'));
    auto found = handlers.find(route);
    if (found == handlers.end()) return answer(404, json::Value{{"error", "not_found"}});
    return found->second(request);
  }
  // Takes no lock, so call it when no request is under way. The prefix "GET /sync/pull" counts
  // pulls with any query.
  int count(const std::string& prefix) {
    int n = 0;
    for (const std::string& line : lines) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

  std::map<std::string, Handler> handlers;
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

inline records::RemoteWorkspace workspace(const std::string& id, const std::string& name, bool personal) {
  records::RemoteWorkspace w;
  w.id = id;
  w.name = name;
  w.is_personal = personal;
  w.is_default = personal;
  w.role = "owner";
  return w;
}

// The JSON twin of workspace(): keep the two alike. A personal workspace is also the default one
// in both.
inline json::Value workspace_json(const std::string& id, const std::string& name, bool personal) {
  return json::Value{
      {"id", id}, {"name", name}, {"is_personal", personal}, {"is_default", personal}, {"role", "owner"}};
}

class Cycle : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = th::test_support::make_private_folder("th_cycle");
    db_ = std::move(*store::open_database(folder_ / "tallyhour.db"));
    // Set on the tests' own connection; the cycle is given the file's path, not this connection.
    db_.set_sync_queuing(store::SyncQueuing::on);
    context_.db_path = folder_ / "tallyhour.db";
    context_.sync_settings = std::make_shared<store::Guarded<state::SyncSettings>>();
    context_.sync_settings->lock()->api_base = std::string(kBase);
    context_.sync_settings->lock()->calm = false;
    context_.session = std::make_shared<store::Guarded<std::optional<state::OnlineSession>>>();
    *context_.session->lock() = state::OnlineSession{"u1", "token"};
    server_ = std::make_shared<ScriptedServer>();
    use_http_agents(server_, server_);
    // These four handlers let a plain cycle() succeed; a test assigns to the same key to replace
    // one.
    server_->handlers["GET /workspaces"] = [](const HttpRequest&) {
      return answer(200, json::Value{{"workspaces", {workspace_json("ws-personal", "Mine", true)}}});
    };
    // Reports every pushed entry as applied, so nothing counts as rejected.
    server_->handlers["POST /sync/push"] = [](const HttpRequest& request) {
      json::Value body = *json::parse(*request.json_body);
      json::Value applied = json::Value::array();
      for (const json::Value& entry : body["entries"]) applied.push_back(entry["id"]);
      return answer(200, json::Value{{"applied", applied}});
    };
    // No rows and has_more false: one request ends the pull.
    server_->handlers["GET /sync/pull"] = [](const HttpRequest&) {
      return answer(200,
                    json::Value{{"revision", 0}, {"has_more", false}, {"server_time", "2024-05-01T12:00:00+00:00"}});
    };
    server_->handlers["GET /notifications"] = [](const HttpRequest&) {
      return answer(200, json::Value{{"notifications", json::Value::array()}});
    };
  }
  // The agents go first, then the connection, so the store file is closed before its folder is
  // removed.
  void TearDown() override {
    use_http_agents(nullptr, nullptr);
    db_ = store::Connection();
    th::test_support::remove_folder(folder_);
  }

  // The user must match the session made in SetUp; tests look up stored revisions under the same
  // "u1".
  Status cycle() { return run_sync_cycle(context_, status_, context_.db_path, "u1", notifications_); }
  // Returns a copy made under the lock, which a later cycle does not change.
  records::SyncStatus status() { return *status_.lock(); }

  fs::path folder_;
  store::Connection db_;
  WorkerContext context_;
  std::shared_ptr<ScriptedServer> server_;
  store::Guarded<records::SyncStatus> status_;
  store::Guarded<std::vector<records::TaskNotification>> notifications_;
};

}  // namespace th::sync::test
