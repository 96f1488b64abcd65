// The one client as its three callers read it: the worker's request, the commands' request and the password change.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "state/credential_store.hpp"
#include "state/messages.hpp"
#include "state/sign_in.hpp"
#include "state/sync_worker.hpp"
#include "store/database.hpp"
#include "store/guarded.hpp"
#include "sync/online.hpp"
#include "sync/server_requests.hpp"
#include "sync/session.hpp"

namespace th::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBase = "http://127.0.0.1:9/api/v1";

// Gives every request the same outcome and keeps the headers it was sent with.
class FixedServer final : public Transport {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    std::string authorization;
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization") authorization = value;
    }
    sent.push_back(request.url.substr(kBase.size()) + " " + authorization);
    if (status == 0) return fail_message("Connection refused");
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
  }

  int status = 200;
  std::string body;
  std::vector<std::string> sent;

 private:
  std::mutex mutex_;
};

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "th_client_XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    state::set_message_language(state::Language::english);
    db_ = std::move(*store::open_database(folder_ / "tallyhour.db"));
    handles_.keychain = std::make_shared<state::Keychain>(secrets_, [d = folder_] { return d; });
    handles_.sync_settings->lock()->api_base = std::string(kBase);
    *handles_.session->lock() = state::OnlineSession{"u1", "token-1"};
    use_http_agents(server_, server_);
  }
  void TearDown() override {
    use_http_agents(nullptr, nullptr);
    db_ = store::Connection();
    state::set_message_language(state::Language::russian);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  std::shared_ptr<state::MemoryCredentialStore> secrets_ = std::make_shared<state::MemoryCredentialStore>();
  // The store file the renewal reads the account's names from.
  store::Connection db_;
  // What the requests read: the server address, the session and the credential store.
  state::SyncWorkerHandles handles_{
      .sync_settings = std::make_shared<store::Guarded<state::SyncSettings>>(),
      .session = std::make_shared<store::Guarded<std::optional<state::OnlineSession>>>(),
      .sync_status = std::make_shared<store::Guarded<records::SyncStatus>>(),
      .wake = std::make_shared<state::SyncWake>(),
      .notifications = std::make_shared<store::Guarded<std::vector<records::TaskNotification>>>(),
      .pause = std::make_shared<state::SyncPause>(),
      .keychain = nullptr,
  };
  WorkerContext context() const { return worker_context(handles_, folder_ / "tallyhour.db"); }
  std::shared_ptr<FixedServer> server_ = std::make_shared<FixedServer>();
};

std::string password_change_name(state::ServerPasswordChange change) {
  switch (change) {
    case state::ServerPasswordChange::not_sent: return "not sent";
    case state::ServerPasswordChange::accepted: return "accepted";
    case state::ServerPasswordChange::refused: return "refused";
    case state::ServerPasswordChange::need_login: return "need login";
    case state::ServerPasswordChange::unreachable: return "unreachable";
    case state::ServerPasswordChange::failed: return "failed";
  }
  return "?";
}

// One reading of a failure: 401 and 403 read alike on every path; the worker
// and the commands differ only in the text of no answer and of other statuses,
// and the acknowledgement, which no user reads, keeps the client's own text.
TEST_F(Client, EveryPathReadsAStatusTheSameWay) {
  struct Case {
    int status;  // 0: no answer
    std::string body;
    std::string worker;
    std::string command;
    std::string password_change;
    std::string acknowledgement;
  } cases[] = {
      {0, "", "Server unreachable", "Connection refused", "unreachable", "Connection refused"},
      {401, "invalid token", "Sign in again required", "Sign in again required", "need login", "HTTP status 401"},
      {403, "invalid current password", "No access to the workspace — refresh sync",
       "No access to the workspace — refresh sync", "refused", "HTTP status 403"},
      {404, "unknown endpoint", "Server error", "Server error", "failed", "HTTP status 404"},
      {409, R"({"error":"conflict"})", "Server error", "Server error", "failed", "HTTP status 409"},
      {500, "", "Server error", "Server error", "failed", "HTTP status 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_->status = c.status;
    server_->body = c.body;
    const std::string url = std::string(kBase) + "/notifications";
    auto worker = send_with_renewal(context(), server_call(Method::get, url));
    ASSERT_FALSE(worker);
    EXPECT_EQ(worker.error().text(), c.worker);
    auto command = server_request(context(), "GET", "/workspaces");
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().text(), c.command);
    EXPECT_EQ(
        password_change_name(change_server_password(context(), "u1", std::string("old password"), "new password")),
        c.password_change);
    auto acknowledged = ack_notifications(context(), {"n1"});
    ASSERT_FALSE(acknowledged);
    EXPECT_EQ(acknowledged.error().text(), c.acknowledgement);
  }
}

// Each path sends the session's token in the one header; only the worker's
// request and the password change renew after a 401, the commands never do.
TEST_F(Client, OnlyTheRenewingPathsTryToRenewAfterA401) {
  server_->status = 401;
  (void)server_request(context(), "GET", "/workspaces");
  (void)send_with_renewal(context(), server_call(Method::get, std::string(kBase) + "/notifications"));
  (void)change_server_password(context(), "u1", std::string("old password"), "new password");
  // No refresh token and no server password are stored: a renewal asks the
  // store for the login, finds none, and nothing further is sent.
  EXPECT_EQ(server_->sent, (std::vector<std::string>{"/workspaces Bearer token-1", "/notifications Bearer token-1",
                                                     "/auth/password Bearer token-1"}));

  ASSERT_TRUE(handles_.keychain->set_refresh_token("u1", "refresh-1"));
  server_->sent.clear();
  (void)server_request(context(), "GET", "/workspaces");
  EXPECT_EQ(server_->sent, std::vector<std::string>{"/workspaces Bearer token-1"});
  server_->sent.clear();
  (void)send_with_renewal(context(), server_call(Method::get, std::string(kBase) + "/notifications"));
  EXPECT_EQ(server_->sent, (std::vector<std::string>{"/notifications Bearer token-1", "/auth/refresh "}));
}

// A renewal made elsewhere while a request was out is taken as it is: the
// refresh token, which the server rotates, is not spent a second time.
TEST_F(Client, ARenewalMadeWhileTheRequestWasOutIsTakenAsItIs) {
  class RenewedMeanwhile final : public Transport {
   public:
    explicit RenewedMeanwhile(store::Guarded<std::optional<state::OnlineSession>>& session) : session_(session) {}
    Result<HttpResponse> send(const HttpRequest& request) override {
      std::string authorization;
      for (const auto& [name, value] : request.headers) {
        if (name == "Authorization") authorization = value;
      }
      sent.push_back(request.url.substr(kBase.size()) + " " + authorization);
      HttpResponse response;
      response.status = authorization == "Bearer token-2" ? 200 : 401;
      response.body = R"({"notifications":[]})";
      if (response.status == 401) *session_.lock() = state::OnlineSession{"u1", "token-2"};
      return response;
    }
    std::vector<std::string> sent;

   private:
    store::Guarded<std::optional<state::OnlineSession>>& session_;
  };
  auto server = std::make_shared<RenewedMeanwhile>(*handles_.session);
  use_http_agents(server, server);
  ASSERT_TRUE(handles_.keychain->set_refresh_token("u1", "refresh-1"));

  ASSERT_TRUE(fetch_notifications(context()));
  EXPECT_EQ(server->sent, (std::vector<std::string>{"/notifications Bearer token-1", "/notifications Bearer token-2"}));
}

}  // namespace
}  // namespace th::sync
