// Online sign-in, session renewal and restore against the real tallyhour_server on 127.0.0.1, with two devices.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include "commands/commands.hpp"
#include "commands/detail/sign_in.hpp"
#include "commands/itests/device.hpp"
#include "state/credential_store.hpp"
#include "state/messages.hpp"
#include "state/tests/message_language_guard.hpp"
#include "store/entry_lists.hpp"
#include "store/local_users.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"
#include "sync/cycle.hpp"
#include "sync/http.hpp"
#include "sync/online.hpp"
#include "sync/session.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/tz_guard.hpp"

namespace th::sync {
namespace {

namespace fs = std::filesystem;
using commands::detail::adopt_online_identity;
using commands::detail::online_services;
using commands::detail::online_sign_in;
using commands::detail::restore_online_session;
using commands::detail::restore_session_and_wake;
using test_support::ServerProcess;

// The request context of a device's shared state, as the commands make it.
WorkerContext context_of(state::AppState& state) { return worker_context(state.worker_handles(), state.db_path); }

// The real client, counting what it sends by path.
class CountingTransport final : public Transport {
 public:
  explicit CountingTransport(std::shared_ptr<Transport> inner) : inner_(std::move(inner)) {}
  // The hook runs before the lock is taken, so it may itself stop a server or read the counts
  // without blocking on this mutex. The request is counted before it is forwarded, so one that
  // never reaches a server still counts.
  Result<HttpResponse> send(const HttpRequest& request) override {
    if (before_send) before_send(request.url);
    {
      std::lock_guard lock(mutex_);
      const std::size_t path = request.url.find("/api/v1");
      ++counts_[path == std::string::npos ? request.url : request.url.substr(path + 7)];
    }
    // Forwarded after the lock's block has ended, so a slow request does not hold up other threads
    // that send or read counts.
    return inner_->send(request);
  }
  // The lookup through operator[] adds a zero for a path not seen yet, so a path that was never
  // sent reads as 0. That insertion is why the method is not const and needs the lock.
  int count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  void reset() {
    std::lock_guard lock(mutex_);
    counts_.clear();
  }
  // Run before each send, with its address (set while no request is out).
  std::function<void(const std::string& url)> before_send;

 private:
  std::shared_ptr<Transport> inner_;
  // Guards counts_ alone. before_send is read without it, hence the rule that the hook changes
  // only while no request is out.
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// One desktop program: its own data folder, store file and credential store.
struct Device : commands::itest::Device {
  // Besides the address given to the base, the sync settings get their own API base. A test that
  // starts a device with an empty address and names the server later has to set both places if it
  // goes on to make the worker's requests.
  explicit Device(const std::string& server_url)
      : commands::itest::Device("th-device", server_url, store::SyncQueuing::on) {
    *state->sync_settings->lock() = state::SyncSettings{state::api_base_url(server_url), "device", 15, true};
  }

  // Hands back the whole result without asserting, so tests can examine refusals too. Tests that
  // want the decision made on the device alone call sign_in_online themselves with empty services
  // in place of online_services().
  Result<shell::LoginResult> sign_in(std::string_view login, std::string_view password) {
    return commands::detail::sign_in_online(*state, online_services(), login, password);
  }
  // The automatic sign-in switched on through its command.
  Status set_auto_login(const std::string& user_id) {
    json::Value args = json::Value::object();
    args["userId"] = user_id;
    args["enabled"] = true;
    const commands::Answer answer = commands::dispatch(*state, "set_auto_login", args);
    // The error text is carried into a Status so that the assertion is made in the test body,
    // where a failure ends the test.
    if (!answer) return fail_text(answer.error());
    return {};
  }
  // A fatal assertion in this helper ends the helper but not the calling test, which goes on to
  // its next line.
  void sign_out(const std::string& user_id) {
    json::Value args = json::Value::object();
    args["userId"] = user_id;
    ASSERT_TRUE(commands::dispatch(*state, "sign_out", args));
  }
  // Returns a copy made under the lock, so the result is a snapshot: a later renewal does not show
  // in it, and tests call this again after each step.
  std::optional<state::OnlineSession> session() { return *state->session->lock(); }
  std::optional<std::string> refresh_token(const std::string& id) { return state->keychain->refresh_token(id).value(); }
  std::optional<std::string> server_password(const std::string& id) {
    return state->keychain->server_password(id).value();
  }
};

// Each test gets a server of its own and two counting transports, installed for the whole process.
// The devices of a test share them, so counts add up over devices, and a test resets them just
// before the step it measures.
class OnlineTest : public ::testing::Test {
 protected:
  // The port is read after the start, since the address is built from the running server. A failed
  // start is a fatal failure here, and the test body is then skipped.
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.banner();
    url_ = "http://127.0.0.1:" + std::to_string(server_.port()) + "/";
    use_http_agents(command_, sync_);
  }
  void TearDown() override { use_http_agents(nullptr, nullptr); }
  // Adds both agents up, so a test states how many requests a step costs without depending on
  // which agent carried them.
  int sent(const std::string& path) { return command_->count(path) + sync_->count(path); }
  void reset_counts() {
    command_->reset();
    sync_->reset();
  }

  // First, so the server started below inherits the zone.
  test_support::TzGuard zone_{"Europe/Berlin"};
  // English is fixed because the tests compare error messages word for word.
  state::test::MessageLanguageGuard language_{state::Language::english};
  ServerProcess server_;
  std::string url_;
  std::shared_ptr<CountingTransport> command_ =
      std::make_shared<CountingTransport>(make_curl_transport(kCommandAgentSettings));
  std::shared_ptr<CountingTransport> sync_ =
      std::make_shared<CountingTransport>(make_curl_transport(kSyncAgentSettings));
};

TEST_F(OnlineTest, FirstSignInRegistersAndASecondDeviceSignsInToTheSameAccount) {
  Device first(url_);
  auto signed_in = first.sign_in("ann", "password1");
  ASSERT_TRUE(signed_in) << state::error_text(signed_in.error());
  EXPECT_TRUE(signed_in->has_refresh_token);
  EXPECT_FALSE(signed_in->offline);
  EXPECT_TRUE(signed_in->user.is_admin);
  // The server has no such account yet, so the login fails and a registration follows, one request
  // each. The second device further down finds the account and needs the login alone.
  EXPECT_EQ(sent("/auth/login"), 1);
  EXPECT_EQ(sent("/auth/register"), 1);
  const std::string id = signed_in->user.id;
  ASSERT_TRUE(first.session());
  EXPECT_EQ(first.session()->user_id, id);
  EXPECT_TRUE(first.refresh_token(id));
  EXPECT_EQ(first.server_password(id), std::optional<std::string>("password1"));
  EXPECT_EQ(state::current_user_id(*first.state), id);
  // Asks the server directly whether it accepts the token, rather than trusting that the device
  // stored one.
  EXPECT_TRUE(server_.call("GET", "/api/v1/auth/profile", "", first.session()->access_token).status == 200);

  reset_counts();
  Device second(url_);
  auto joined = second.sign_in("ann", "password1");
  ASSERT_TRUE(joined) << state::error_text(joined.error());
  EXPECT_TRUE(joined->has_refresh_token);
  EXPECT_EQ(joined->user.id, id) << "the local account takes the server's id";
  EXPECT_EQ(sent("/auth/login"), 1);
  EXPECT_EQ(sent("/auth/register"), 0);
  // The device password follows the server's: signing in on the device alone works too.
  EXPECT_TRUE(commands::detail::sign_in_online(*second.state, {}, "ann", "password1"));
  // A second sign-in records the id only once.
  ASSERT_TRUE(second.sign_in("ann", "password1"));
  // The file is compared as whole text, so a repeated id or any further id in the list fails the
  // check.
  EXPECT_EQ(test_support::read_file(second.dir / "keychain_ids.json"), "[\n  \"" + id + "\"\n]");
}

// Covers two separate barriers: the device's own password check by login, which comes before any
// request, and the check after the server's grant, when the id it names already belongs to a local
// account.
TEST_F(OnlineTest, AServerGrantNeverTakesOverALocalAccountWhoseOwnPasswordDiffers) {
  Device first(url_);
  ASSERT_TRUE(first.sign_in("ann", "password1"));
  // On the second device "ann" already exists with a password of its own.
  Device second("");
  ASSERT_TRUE(second.sign_in("ann", "local password"));
  // The device was made without an address, so the sign-in above created a purely local account.
  // From here the same login would go to the server if the local check let it through.
  second.state->config.lock()->server_url = url_;
  reset_counts();
  auto refused = second.sign_in("ann", "password1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(state::error_text(refused.error()), "Invalid password");
  EXPECT_EQ(sent("/auth/login"), 0) << "the local check comes first";
  EXPECT_FALSE(second.session());

  // Nor when the grant names a server id whose local account has another password.
  const std::string server_id = first.session()->user_id;
  Device third(url_);
  {
    records::LocalUser existing;
    existing.id = server_id;
    existing.login = "ann-here";
    auto db = third.state->db.lock();
    ASSERT_TRUE(store::upsert_local_user(*db, existing));
    // The store is given up before change_password, which works on the same device state and would
    // otherwise meet a lock this thread still holds.
    db.release();
    // Empty services keep the change on the device, and no current password is passed because the
    // planted account has none yet.
    ASSERT_TRUE(commands::detail::change_password(*third.state, {}, server_id, {}, "another password"));
  }
  // Called directly to get past the check by login: "fresh-id" and "ann" match no local account
  // here. The server accepts "password1" and answers with server_id, whose local account was just
  // given "another password", so the refusal comes after the grant.
  auto taken = online_sign_in(*third.state, {"fresh-id", "ann", "", "ann", "UTC", false}, "password1");
  ASSERT_FALSE(taken);
  EXPECT_EQ(state::error_text(taken.error()), "Invalid password");
  // The refusal must leave nothing behind from the grant, neither a live session nor a stored
  // refresh token.
  EXPECT_FALSE(third.session());
  EXPECT_FALSE(third.refresh_token(server_id));
}

TEST_F(OnlineTest, A401RenewsTheSessionOnceAndSendsAgain) {
  Device device(url_);
  auto signed_in = device.sign_in("ann", "password1");
  ASSERT_TRUE(signed_in);
  const std::string id = signed_in->user.id;
  *device.state->session->lock() = state::OnlineSession{id, "a stale token"};
  reset_counts();

  auto fetched = fetch_notifications(context_of(*device.state));
  ASSERT_TRUE(fetched) << fetched.error().text();
  // Two sends: the first is answered with 401, the session is renewed once, and the second carries
  // the new token. The stored password is not needed, hence no login.
  EXPECT_EQ(sent("/notifications"), 2);
  EXPECT_EQ(sent("/auth/refresh"), 1);
  EXPECT_EQ(sent("/auth/login"), 0);
  EXPECT_NE(device.session()->access_token, "a stale token");

  // With neither a refresh token nor a password stored, a 401 ends at once.
  ASSERT_TRUE(device.state->keychain->delete_refresh_token(id));
  device.secrets->set_failing(true);
  *device.state->session->lock() = state::OnlineSession{id, "a stale token"};
  reset_counts();
  auto refused = fetch_notifications(context_of(*device.state));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Sign in again required");
  EXPECT_TRUE(is_need_login(refused.error()));
  // One send and no renewal attempt: with no secret to offer, asking the server again would be
  // pointless.
  EXPECT_EQ(sent("/notifications"), 1);
  EXPECT_EQ(sent("/auth/refresh") + sent("/auth/login"), 0);
}

TEST_F(OnlineTest, ARevokedSessionEndsInSignInAgain) {
  Device first(url_);
  auto signed_in = first.sign_in("ann", "password1");
  ASSERT_TRUE(signed_in);
  const std::string id = signed_in->user.id;
  Device second(url_);
  ASSERT_TRUE(second.sign_in("ann", "password1"));
  // The other device changes the password and signs every session out.
  ASSERT_TRUE(
      commands::detail::change_password(*second.state, online_services(), id, std::string("password1"), "password2"));
  EXPECT_EQ(second.server_password(id), std::optional<std::string>("password2"));
  // The logout has to succeed for the rest to mean anything: otherwise the first device's session
  // could still be good and its request would simply pass.
  ASSERT_EQ(server_.call("POST", "/api/v1/auth/logout", "", second.session()->access_token).status, 200);

  reset_counts();
  auto refused = fetch_notifications(context_of(*first.state));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Sign in again required");
  // The renewal goes through its steps once and then gives up: the refresh token is refused, the
  // login with the old "password1" fails, and the registration fails because the account exists.
  EXPECT_EQ(sent("/auth/refresh"), 1);
  EXPECT_EQ(sent("/auth/login"), 1);
  EXPECT_EQ(sent("/auth/register"), 1);
  EXPECT_EQ(sent("/notifications"), 1) << "no second send after a failed renewal";

  // Signed out, the restore brings nothing back with the stale secrets.
  first.sign_out(id);
  // The first device may still hold secrets from before the password change. The restore may try
  // them, but it must end without a session.
  restore_online_session(*first.state, id);
  EXPECT_FALSE(first.session());
}

TEST_F(OnlineTest, APasswordChangeTheServerRefusesIsAFailureAndChangesNothing) {
  Device device(url_);
  auto signed_in = device.sign_in("ann", "password1");
  ASSERT_TRUE(signed_in);
  const std::string id = signed_in->user.id;
  // The server knows another password than the device by now.
  Device other(url_);
  ASSERT_TRUE(other.sign_in("ann", "password1"));
  ASSERT_TRUE(
      commands::detail::change_password(*other.state, online_services(), id, std::string("password1"), "password2"));

  // The device offers "password1" while the server already holds "password2", so the server
  // refuses. The new password must then be stored nowhere, which the checks below confirm for the
  // credential store and the device account.
  auto changed =
      commands::detail::change_password(*device.state, online_services(), id, std::string("password1"), "password3");
  ASSERT_FALSE(changed);
  EXPECT_EQ(state::error_text(changed.error()), "Invalid current password");
  EXPECT_EQ(device.server_password(id), std::optional<std::string>("password1"));
  EXPECT_TRUE(commands::detail::sign_in_online(*device.state, {}, "ann", "password1")) << "the device password stays";
}

// The change is decided by the server's word on the password, never by a 401
// about the token: a token the server no longer accepts is renewed first.
TEST_F(OnlineTest, APasswordChangeRenewsAStaleSessionBeforeItDecides) {
  // The cases share one server, so each has its own login; a password changed in one case cannot
  // affect the next.
  struct Case {
    const char* login;
    bool stale_token;
    bool changed_elsewhere;  // the server knows another password by now
    bool server_down;
    std::string refusal;  // empty: the change is made
  } cases[] = {
      {"ann", true, false, false, ""},
      {"bob", true, true, false, "Invalid current password"},
      {"cat", false, false, true, "Server unreachable"},  // stops the server: the last case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    Device device(url_);
    auto signed_in = device.sign_in(c.login, "password1");
    ASSERT_TRUE(signed_in) << state::error_text(signed_in.error());
    const std::string id = signed_in->user.id;
    if (c.changed_elsewhere) {
      // This second device moves the server to "password2" while the first still stores
      // "password1", so the first device's change is refused for the password and not for its
      // token.
      Device other(url_);
      ASSERT_TRUE(other.sign_in(c.login, "password1"));
      ASSERT_TRUE(commands::detail::change_password(*other.state, online_services(), id, std::string("password1"),
                                                    "password2"));
    }
    // Replaces the access token alone. The refresh token stays in the credential store, so the
    // renewal can succeed.
    if (c.stale_token) *device.state->session->lock() = state::OnlineSession{id, std::string(64, '0')};
    if (c.server_down) server_.stop();
    reset_counts();

    auto changed =
        commands::detail::change_password(*device.state, online_services(), id, std::string("password1"), "password3");
    // The first password request fails on the token, one refresh follows, and the second request
    // brings the real answer. This holds for "bob" as well, whose refusal therefore comes from the
    // second request.
    if (c.stale_token) {
      EXPECT_EQ(sent("/auth/refresh"), 1);
      EXPECT_EQ(sent("/auth/password"), 2);
    }
    if (c.refusal.empty()) {
      ASSERT_TRUE(changed) << state::error_text(changed.error());
      // After a successful change three places must agree on "password3": the credential store,
      // the device account and the server. Each is checked by itself.
      EXPECT_EQ(device.server_password(id), std::optional<std::string>("password3"));
      EXPECT_TRUE(commands::detail::sign_in_online(*device.state, {}, c.login, "password3"))
          << "the device password follows";
      const std::string login = std::string(R"({"login":")") + c.login + R"(","password":"password3"})";
      EXPECT_EQ(server_.call("POST", "/api/v1/auth/login", login).status, 200) << "the server took it";
    } else {
      ASSERT_FALSE(changed);
      EXPECT_EQ(state::error_text(changed.error()), c.refusal);
      EXPECT_EQ(device.server_password(id), std::optional<std::string>("password1"));
      EXPECT_TRUE(commands::detail::sign_in_online(*device.state, {}, c.login, "password1"))
          << "the device password stays";
    }
  }
}

TEST_F(OnlineTest, RestoreAfterARestartUsesTheStoredRefreshToken) {
  Device device(url_);
  auto signed_in = device.sign_in("ann", "password1");
  ASSERT_TRUE(signed_in);
  const std::string id = signed_in->user.id;
  const auto old_token = device.refresh_token(id);
  // Clears the session in memory alone; the stored secrets stay, as they would when the program
  // starts again.
  device.state->session->lock()->reset();  // as after a restart
  reset_counts();
  restore_session_and_wake(*device.state, id);
  ASSERT_TRUE(device.session());
  EXPECT_EQ(device.session()->user_id, id);
  EXPECT_EQ(sent("/auth/refresh"), 1);
  // The old token was read before the restore for this comparison. A restore that renewed the
  // session but failed to store the new refresh token would be caught here.
  EXPECT_NE(device.refresh_token(id), old_token) << "the refresh token is rotated";

  // An existing session is never replaced by a restore.
  reset_counts();
  restore_online_session(*device.state, id);
  EXPECT_EQ(sent("/auth/refresh"), 0);
}

// A renewal the server cannot serve keeps why: the kind reaches the command
// edge, which names it in the user's language.
TEST_F(OnlineTest, ARenewalCutOffByAStoppedServerNamesTheCauseInTheUsersLanguage) {
  enum class Path { renewal_after_401, worker_renewal };
  const struct Case {
    const char* name;
    Path path;
  } cases[] = {
      {"a 401 whose renewal finds the server stopped", Path::renewal_after_401},
      {"the worker's renewal with the server stopped", Path::worker_renewal},
  };
  for (const state::Language language : {state::Language::english, state::Language::russian}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (language == state::Language::english ? " (English)" : " (Russian)"));
      // Each pass stops its server, so it starts its own and leaves the fixture's server out of
      // it.
      ServerProcess server;
      ASSERT_TRUE(server.start()) << server.banner();
      Device device("http://127.0.0.1:" + std::to_string(server.port()) + "/");
      // The previous pass may have left Russian set. The sign-in runs in English every time, and
      // the language under test applies from the failing request on.
      state::set_message_language(state::Language::english);
      auto signed_in = device.sign_in("ann", "password1");
      ASSERT_TRUE(signed_in);
      const std::string id = signed_in->user.id;
      state::set_message_language(language);
      Status outcome;
      if (c.path == Path::renewal_after_401) {
        // The server refuses the token, then stops before the renewal reaches it.
        *device.state->session->lock() = state::OnlineSession{id, "a stale token"};
        // Stops the server just before the refresh request leaves, by which time the notifications
        // request has had its 401. Stopping it earlier would test a plain connection failure
        // instead of a failed renewal.
        sync_->before_send = [&server](const std::string& url) {
          if (url.find("/auth/refresh") != std::string::npos) server.stop();
        };
        auto fetched = fetch_notifications(context_of(*device.state));
        // The hook refers to this pass's server, so it is removed before that server goes out of
        // scope.
        sync_->before_send = nullptr;
        // If the fetch unexpectedly succeeds, outcome stays a success and the assertion below
        // fails.
        if (!fetched) outcome = fail(fetched.error());
      } else {
        server.stop();
        // The device still holds a session here, yet ensure_session is expected to turn to the
        // server and report the failed connection.
        outcome = ensure_session(context_of(*device.state));
      }
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().cause(), ErrorKind::cant_connect);
      EXPECT_FALSE(is_need_login(outcome.error())) << "a server that is down signs nobody out";
      EXPECT_TRUE(device.session()) << "the session is kept for when the server is back";
      const std::string text = state::error_text(outcome.error());
      EXPECT_NE(text.find(state::tr("error.cant_connect_server")), std::string::npos) << text;
      if (language == state::Language::russian) {
        std::smatch word;
        // Looks for two or more Latin letters in a row, so an untranslated word is caught while a
        // single letter passes.
        EXPECT_FALSE(std::regex_search(text, word, std::regex("[A-Za-z]{2,}"))) << word.str() << " in: " << text;
      } else {
        // 0xD0 is the first UTF-8 byte of U+0400 to U+043F, the range with the Russian capitals
        // and the first half of the small letters.
        EXPECT_EQ(text.find("\xD0"), std::string::npos) << "Cyrillic in: " << text;
      }
    }
  }
}

// Takes the device's store lock, so a caller must not be holding it already. A failed read and a
// missing account both give an empty string.
std::string local_full_name(Device& device, const std::string& id) {
  auto db = device.state->db.lock();
  auto user = store::load_local_user(*db, id);
  return user && *user ? (*user)->full_name : "";
}

// An account made on the device with a typed name, first heard of by the
// server through a sign-in with the stored password.
TEST_F(OnlineTest, ASignInWithTheStoredPasswordRegistersTheTypedFullName) {
  enum class Path { restore, worker_renewal };
  const struct Case {
    const char* name;
    const char* login;
    Path path;
  } cases[] = {
      {"session restore", "ann", Path::restore},
      {"the worker's renewal", "bob", Path::worker_renewal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device("");
    auto local = device.sign_in(c.login, "password1");
    ASSERT_TRUE(local);
    const std::string id = local->user.id;
    {
      // The block ends the lock before the sign-in path below needs the store.
      auto db = device.state->db.lock();
      ASSERT_TRUE(store::store_user_profile(*db, id, c.login, "Anna Petrova", "", "UTC"));
    }
    device.state->config.lock()->server_url = url_;
    // Both places are set because the restore and the worker's requests follow, not just a
    // sign-in.
    device.state->sync_settings->lock()->api_base = state::api_base_url(url_);
    if (c.path == Path::restore) {
      // The account was made without a server, so no refresh token exists and the restore has to
      // fall back on the stored password.
      restore_online_session(*device.state, id);
    } else {
      *device.state->session->lock() = state::OnlineSession{id, "stale token"};
      // The planted session tells the renewal whose account it is. Its token was never issued and
      // there is no refresh token, so the stored password is what remains.
      ASSERT_TRUE(ensure_session(context_of(*device.state)));
    }
    ASSERT_TRUE(device.session());
    const auto profile = server_.call("GET", "/api/v1/auth/profile", "", device.session()->access_token);
    ASSERT_EQ(profile.status, 200);
    // Read from the server, so it proves that the registration sent the typed name and not the
    // login.
    EXPECT_EQ(profile.json["full_name"], "Anna Petrova");

    // Signing in again keeps the name the device holds.
    auto again = device.sign_in(c.login, "password1");
    ASSERT_TRUE(again && again->has_refresh_token);
    EXPECT_EQ(again->user.full_name, "Anna Petrova");
    EXPECT_EQ(local_full_name(device, id), "Anna Petrova");
  }
}

// A server that holds the login as the full name (as an older registration
// left it) never takes the device's own name away; a real name it holds wins.
TEST_F(OnlineTest, TheServersFullNameReplacesTheDevicesOnlyWhenItIsMoreThanTheLogin) {
  const struct Case {
    const char* name;
    const char* login;
    const char* server_name;  // null: left as the registration made it, the login
    const char* expected;
  } cases[] = {
      {"only the login on the server", "ann", nullptr, "Anna Petrova"},
      {"a name of its own on the server", "bob", "Robert Smith", "Robert Smith"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device elsewhere(url_);
    auto known = elsewhere.sign_in(c.login, "password1");
    ASSERT_TRUE(known);
    // Confirms the starting point of the first case: an account registered without a typed name
    // has its login as the full name on the server.
    ASSERT_EQ(known->user.full_name, c.login);
    if (c.server_name != nullptr) {
      const std::string body = std::string(R"({"full_name":")") + c.server_name + "\"}";
      ASSERT_EQ(server_.call("PATCH", "/api/v1/auth/profile", body, elsewhere.session()->access_token).status, 200);
    }

    Device device("");
    auto local = device.sign_in(c.login, "password1");
    ASSERT_TRUE(local);
    {
      auto db = device.state->db.lock();
      ASSERT_TRUE(store::store_user_profile(*db, local->user.id, c.login, "Anna Petrova", "", "UTC"));
    }
    device.state->config.lock()->server_url = url_;
    auto online = device.sign_in(c.login, "password1");
    ASSERT_TRUE(online && online->has_refresh_token);
    // For "ann" the server's name equals the login, so "Anna Petrova" stays. For "bob" the server
    // says "Robert Smith", which differs from the login and replaces it.
    EXPECT_EQ(online->user.full_name, c.expected);
    // Looked up under the id from the online sign-in, since the local account has taken the
    // server's id by then.
    EXPECT_EQ(local_full_name(device, online->user.id), c.expected);
  }
}

TEST_F(OnlineTest, WithTheServerDownTheSignInIsDecidedOnTheDevice) {
  Device device(url_);
  auto signed_in = device.sign_in("ann", "password1");
  ASSERT_TRUE(signed_in);
  // Dropped so that the later check for no session shows what the offline sign-in did and not what
  // was left from the online one.
  device.state->session->lock()->reset();
  server_.stop();

  auto offline = device.sign_in("ann", "password1");
  ASSERT_TRUE(offline) << state::error_text(offline.error());
  EXPECT_FALSE(offline->has_refresh_token);
  EXPECT_TRUE(offline->offline);
  EXPECT_EQ(offline->user.id, signed_in->user.id);
  EXPECT_FALSE(device.session());
  // A server that is down does not loosen the check: the device account's password still decides.
  EXPECT_EQ(state::error_text(device.sign_in("ann", "wrong password").error()), "Invalid password");

  // A login this device does not know is not refused offline; it gets a device account without
  // admin rights.
  auto newcomer = device.sign_in("bob", "password2");
  ASSERT_TRUE(newcomer) << state::error_text(newcomer.error());
  EXPECT_TRUE(newcomer->offline);
  EXPECT_FALSE(newcomer->user.is_admin);
}

TEST_F(OnlineTest, AutomaticSignInAdoptsTheOnlineIdentity) {
  Device device("");
  auto local = device.sign_in("ann", "password1");  // no server yet: a device account
  ASSERT_TRUE(local);
  ASSERT_TRUE(device.set_auto_login(local->user.id));
  device.state->config.lock()->server_url = url_;
  auto found = commands::detail::find_auto_login_user(*device.state);
  ASSERT_TRUE(found && *found);
  // Before the adoption the automatic sign-in finds the account on the device alone, so it is
  // reported as offline.
  EXPECT_TRUE((*found)->offline);

  adopt_online_identity(*device.state, nullptr, local->user.id);
  ASSERT_TRUE(device.session());
  EXPECT_EQ(sent("/auth/register"), 1) << "the device account is registered with its own id";
  EXPECT_EQ(device.session()->user_id, local->user.id);
}

TEST_F(OnlineTest, AutomaticSignInIntoAnAccountTheServerKnowsUnderAnotherIdKeepsTheDevicesWork) {
  Device elsewhere(url_);
  auto known = elsewhere.sign_in("ann", "password1");
  ASSERT_TRUE(known);
  // The server made this id for the other device, so it differs from the one the new device gives
  // its own "ann".
  const std::string server_id = known->user.id;

  Device device("");
  auto local = device.sign_in("ann", "password1");
  ASSERT_TRUE(local);
  const std::string device_id = local->user.id;
  ASSERT_TRUE(device.set_auto_login(device_id));
  {
    // The row is written straight to the store under the device's id and with no workspace, so the
    // adoption and the cycle have to supply both the new owner and the workspace.
    records::TimeEntry entry;
    entry.id = "e-offline";
    entry.user_id = device_id;
    entry.task = "Design";
    entry.start_time = "2025-03-09T08:00:00+00:00";
    entry.end_time = "2025-03-09T09:00:00+00:00";
    entry.updated_at = "2025-03-09T09:00:00+00:00";
    auto db = device.state->db.lock();
    ASSERT_TRUE(store::insert_entry_row(*db, entry));
  }
  device.state->config.lock()->server_url = url_;
  device.state->sync_settings->lock()->api_base = state::api_base_url(url_);

  adopt_online_identity(*device.state, nullptr, device_id);
  ASSERT_TRUE(device.session());
  ASSERT_EQ(device.session()->user_id, server_id);
  // The automatic sign-in follows the account to its server id.
  auto found = commands::detail::find_auto_login_user(*device.state);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->user.id, server_id);

  // Run for the server's id, since the session belongs to it after the adoption.
  Status cycled = run_sync_cycle(context_of(*device.state), *device.state->sync_status, device.state->db_path,
                                 server_id, *device.state->notifications);
  ASSERT_TRUE(cycled) << cycled.error().text();
  auto db = device.state->db.lock();
  auto listed = store::load_entries_in_range(*db, server_id, std::nullopt, std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, "e-offline");
  // One entry with its id unchanged shows that the work was moved and not copied, and that it now
  // lies in the personal workspace of the server's account.
  EXPECT_EQ(listed->front().workspace_id, store::load_personal_workspace_id(*db, server_id).value());
}

}  // namespace
}  // namespace th::sync
