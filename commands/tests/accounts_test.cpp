// Local sign-in by password, PIN and automatically; the account and administrator commands; what stays secret.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "commands/tests/accounts_fixture.hpp"
#include "store/local_users.hpp"
#include "store/workspaces.hpp"

namespace th::commands::detail {
namespace {

using testing::AccountsTest;

const OnlineServices kDeviceOnly{};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SignInTest : public AccountsTest {
 public:
  std::string id_of(std::string_view login) {
    auto db = state_->db.lock();
    auto found = store::find_user_by_login_or_email(*db, login);
    return found && *found ? (*found)->id : std::string();
  }
  Result<LoginResult> password(std::string_view login, std::string_view typed) {
    return sign_in_online(*state_, kDeviceOnly, login, typed);
  }
  Result<LoginResult> pin(std::string_view login, std::string_view typed) {
    return sign_in_with_pin(*state_, kDeviceOnly, id_of(login), typed);
  }
  std::string automatic() {
    auto found = find_auto_login_user(*state_);
    if (!found) return "refused: " + state::error_text(found.error());
    if (!*found) return "none";
    return summary(**found);
  }
};

TEST_F(SignInTest, SignInCases) {
  struct Case {
    const char* name;
    std::function<void(SignInTest&)> arrange;
    std::function<std::string(SignInTest&)> act;
    std::string expected;
  } cases[] = {
      // Accounts made by the first sign-in of a login.
      {"first user becomes the administrator", [](SignInTest&) {},
       [](SignInTest& t) { return summary(t.password("  alice ", "password1")); },
       "login=alice admin=1 online=0 offline=0"},
      {"a later user does not", [](SignInTest& t) { ASSERT_TRUE(t.password("alice", "password1")); },
       [](SignInTest& t) { return summary(t.password("bob", "password2")); }, "login=bob admin=0 online=0 offline=0"},
      {"a new login needs a long enough password", [](SignInTest&) {},
       [](SignInTest& t) { return summary(t.password("alice", "short12")); },
       "refused: The password must be at least 8 characters long"},
      {"a blank login", [](SignInTest&) {}, [](SignInTest& t) { return summary(t.password("   ", "password1")); },
       "refused: Enter login"},
      // Existing accounts.
      {"password", [](SignInTest& t) { ASSERT_TRUE(t.password("alice", "password1")); },
       [](SignInTest& t) { return summary(t.password("ALICE", "password1")); },
       "login=alice admin=1 online=0 offline=0"},
      {"wrong password", [](SignInTest& t) { ASSERT_TRUE(t.password("alice", "password1")); },
       [](SignInTest& t) { return summary(t.password("alice", "password2")); }, "refused: Invalid password"},
      {"offline with a server configured",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         t.set_server_url("http://127.0.0.1:9");
       },
       [](SignInTest& t) { return summary(t.password("alice", "password1")); },
       "login=alice admin=1 online=0 offline=1"},
      {"PIN",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         ASSERT_TRUE(set_pin(*t.state_, t.id_of("alice"), "0000", std::string("password1")));
       },
       [](SignInTest& t) { return summary(t.pin("alice", "0000")); }, "login=alice admin=1 online=0 offline=0"},
      {"wrong PIN",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         ASSERT_TRUE(set_pin(*t.state_, t.id_of("alice"), "1234", std::string("password1")));
       },
       [](SignInTest& t) { return summary(t.pin("alice", "1235")); }, "refused: Invalid PIN"},
      {"no PIN set", [](SignInTest& t) { ASSERT_TRUE(t.password("alice", "password1")); },
       [](SignInTest& t) { return summary(t.pin("alice", "1234")); }, "refused: PIN is not configured for this user"},
      {"a PIN-only account typing a password",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         ASSERT_TRUE(set_pin(*t.state_, t.id_of("alice"), "1234", std::string("password1")));
         ASSERT_TRUE(remove_password(*t.state_, t.id_of("alice"), "password1"));
       },
       [](SignInTest& t) {
         std::string outcome = summary(t.password("alice", "new password"));
         auto status = auth_status(*t.state_, t.id_of("alice"));
         return outcome + (status->has_password ? " (password set)" : " (still PIN only)");
       },
       "refused: Invalid password (still PIN only)"},
      // Automatic sign-in.
      {"automatic",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         ASSERT_TRUE(set_auto_login(*t.state_, t.id_of("alice"), true));
       },
       [](SignInTest& t) { return t.automatic(); }, "login=alice admin=1 online=0 offline=0"},
      {"automatic is off until set", [](SignInTest& t) { ASSERT_TRUE(t.password("alice", "password1")); },
       [](SignInTest& t) { return t.automatic(); }, "none"},
      {"automatic with two accounts",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         ASSERT_TRUE(set_auto_login(*t.state_, t.id_of("alice"), true));
         ASSERT_TRUE(t.password("bob", "password2"));
       },
       [](SignInTest& t) { return t.automatic(); }, "none"},
      {"automatic only for the administrator",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         ASSERT_TRUE(t.password("bob", "password2"));
       },
       [](SignInTest& t) {
         auto refused = set_auto_login(*t.state_, t.id_of("bob"), true);
         return refused ? std::string("accepted") : "refused: " + state::error_text(refused.error());
       },
       "refused: Automatic sign-in is unavailable because there is more than one user. Delete users to enable it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    EXPECT_EQ(c.act(*this), c.expected);
  }
}

TEST_F(SignInTest, SignInLeavesLastUserPersonalWorkspaceAndNoSecretInConfig) {
  ASSERT_TRUE(first_user_pending(*state_).value());
  ASSERT_TRUE(password("alice", "secret password"));
  const std::string id = id_of("alice");
  EXPECT_FALSE(first_user_pending(*state_).value());
  const std::string config = read_text(dir_ / "config.json");
  EXPECT_NE(config.find("\"last_user_id\": \"" + id + "\""), std::string::npos) << config;
  EXPECT_EQ(config.find("secret password"), std::string::npos);
  {
    auto db = state_->db.lock();
    auto workspaces = store::load_workspaces(*db, id);
    ASSERT_TRUE(workspaces) << workspaces.error().text();
    EXPECT_FALSE(workspaces->empty());
  }
  // The typed password is kept as the server password of an account that has none yet.
  EXPECT_EQ(state_->keychain->server_password(id).value(), std::optional<std::string>("secret password"));
}

TEST_F(SignInTest, DeviceSignInKeepsTheServerPasswordTheServerLastAccepted) {
  ASSERT_TRUE(password("alice", "first password"));
  const std::string id = id_of("alice");
  ASSERT_TRUE(state_->keychain->set_server_password(id, "accepted by the server"));
  ASSERT_TRUE(change_password(*state_, kDeviceOnly, id, std::string("first password"), "second password"));
  ASSERT_TRUE(password("alice", "second password"));
  EXPECT_EQ(state_->keychain->server_password(id).value(), std::optional<std::string>("accepted by the server"));
}

TEST_F(SignInTest, PasswordChangeTheServerRefusesChangesNothing) {
  ASSERT_TRUE(password("alice", "first password"));
  const std::string id = id_of("alice");
  ASSERT_TRUE(state_->keychain->set_server_password(id, "first password"));
  struct Case {
    const char* name;
    state::ServerPasswordChange server;
    std::string expected;
  } cases[] = {
      {"refused", state::ServerPasswordChange::refused, "Invalid current password"},
      {"failed", state::ServerPasswordChange::failed, "Server error"},
      {"need login", state::ServerPasswordChange::need_login, "Sign in again required"},
      {"unreachable", state::ServerPasswordChange::unreachable, "Server unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnlineServices online;
    online.change_password = [&](state::AppState&, std::string_view, const std::optional<std::string>&,
                                 std::string_view) { return c.server; };
    auto changed = change_password(*state_, online, id, std::string("first password"), "second password");
    ASSERT_FALSE(changed);
    EXPECT_EQ(state::error_text(changed.error()), c.expected);
    EXPECT_TRUE(password("alice", "first password")) << "the device password stays";
    EXPECT_EQ(state_->keychain->server_password(id).value(), std::optional<std::string>("first password"));
  }
}

TEST_F(SignInTest, AccountCommands) {
  ASSERT_TRUE(password("alice", "password1"));
  const std::string id = id_of("alice");
  struct Case {
    const char* name;
    std::function<Status()> act;
    std::string expected;  // "ok" or the refusal
  } cases[] = {
      {"set_password without the current one",
       [&] { return change_password(*state_, kDeviceOnly, id, {}, "password2"); }, "Invalid current password"},
      {"set_password too short", [&] { return change_password(*state_, kDeviceOnly, id, "password1", "short"); },
       "The password must be at least 8 characters long"},
      {"set_pin checks the format first", [&] { return set_pin(*state_, id, "12a4", std::string("wrong")); },
       "The PIN must consist of 4–8 digits"},
      {"set_pin needs the password", [&] { return set_pin(*state_, id, "1234", std::string("wrong")); },
       "Invalid current password"},
      {"remove_pin without one", [&] { return remove_pin(*state_, id, std::string("password1"), {}); },
       "PIN is not set"},
      {"set_pin", [&] { return set_pin(*state_, id, "1234", std::string("password1")); }, "ok"},
      {"remove_pin ignores the PIN when there is a password",
       [&] { return remove_pin(*state_, id, std::string("wrong"), std::string("1234")); }, "Invalid current password"},
      {"remove_password with a wrong one", [&] { return remove_password(*state_, id, "wrong"); },
       "Invalid current password"},
      {"remove_password", [&] { return remove_password(*state_, id, "password1"); }, "ok"},
      {"remove_password again", [&] { return remove_password(*state_, id, "password1"); }, "Password is not set"},
      {"remove_pin needs the PIN without a password", [&] { return remove_pin(*state_, id, {}, std::string("9999")); },
       "Invalid PIN"},
      {"set_password without a password needs no proof",
       [&] { return change_password(*state_, kDeviceOnly, id, {}, "password3"); }, "ok"},
      {"set_auto_login off for anyone", [&] { return set_auto_login(*state_, "nobody", false); }, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = c.act();
    EXPECT_EQ(outcome ? std::string("ok") : state::error_text(outcome.error()), c.expected);
  }
  EXPECT_TRUE(password("alice", "password3"));
}

TEST_F(SignInTest, AdministratorCommands) {
  ASSERT_TRUE(password("admin", "password1"));
  ASSERT_TRUE(password("bob", "password2"));
  ASSERT_TRUE(password("carol", "password3"));
  const std::string admin = id_of("admin");
  const std::string bob = id_of("bob");
  const std::string carol = id_of("carol");
  struct Case {
    const char* name;
    std::function<Status()> act;
    std::string expected;
  } cases[] = {
      {"not the administrator", [&] { return admin_set_pin(*state_, bob, carol, "1234"); },
       "Administrator rights required"},
      {"unknown actor", [&] { return admin_remove_pin(*state_, "nobody", carol); }, "User not found"},
      {"format before rights", [&] { return admin_set_pin(*state_, bob, carol, "123"); },
       "The PIN must consist of 4–8 digits"},
      {"short password", [&] { return admin_set_password(*state_, admin, carol, "seven77"); },
       "The password must be at least 8 characters long"},
      {"blank login", [&] { return admin_update_login(*state_, admin, carol, "  "); }, "Login cannot be empty"},
      {"taken login", [&] { return admin_update_login(*state_, admin, carol, "BOB"); }, "Login is already taken"},
      {"own login in other case", [&] { return admin_update_login(*state_, admin, carol, " Carol "); }, "ok"},
      {"delete self even when not the administrator", [&] { return admin_delete_user(*state_, bob, bob); },
       "You cannot delete your own account"},
      {"delete as a normal account", [&] { return admin_delete_user(*state_, bob, admin); },
       "Administrator rights required"},
      {"delete another administrator",
       [&]() -> Status {
         records::LocalUser second;
         second.id = "second-admin";
         second.login = "second";
         second.is_admin = true;
         auto db = state_->db.lock();
         if (auto written = store::upsert_local_user(*db, second); !written) return fail(written.error());
         db.release();
         return admin_delete_user(*state_, admin, "second-admin");
       },
       "The administrator account cannot be deleted"},
      {"the administrator is kept", [&] { return admin_delete_user(*state_, admin, admin); },
       "You cannot delete your own account"},
      {"delete an unknown account", [&] { return admin_delete_user(*state_, admin, "nobody"); }, "User not found"},
      {"set a password", [&] { return admin_set_password(*state_, admin, carol, "password33"); }, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = c.act();
    EXPECT_EQ(outcome ? std::string("ok") : state::error_text(outcome.error()), c.expected);
  }
  EXPECT_TRUE(password("carol", "password33"));
  auto overview = admin_users_overview(*state_, admin);
  ASSERT_TRUE(overview);
  EXPECT_EQ(overview->size(), 4u);
  EXPECT_EQ(overview->front().login, "Carol");  // the newest sign-in first
}

TEST_F(SignInTest, AdministratorDeletionRemovesTheAccountItsSecretsAndLastUser) {
  ASSERT_TRUE(password("admin", "password1"));
  ASSERT_TRUE(password("bob", "password2"));
  const std::string admin = id_of("admin");
  const std::string bob = id_of("bob");
  ASSERT_TRUE(state_->keychain->set_refresh_token(bob, "refresh-of-bob"));
  ASSERT_TRUE(state_->keychain->set_refresh_token(admin, "refresh-of-admin"));
  ASSERT_EQ(state::current_user_id(*state_), bob);

  ASSERT_TRUE(admin_delete_user(*state_, admin, bob));
  EXPECT_EQ(id_of("bob"), "");
  EXPECT_EQ(state_->keychain->refresh_token(bob).value(), std::nullopt);
  EXPECT_EQ(state_->keychain->server_password(bob).value(), std::nullopt);
  EXPECT_EQ(state_->keychain->refresh_token(admin).value(), std::optional<std::string>("refresh-of-admin"));
  EXPECT_EQ(state::current_user_id(*state_), "");
  EXPECT_EQ(read_text(dir_ / "config.json").find(bob), std::string::npos);
  auto listed = list_device_users(*state_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(SignInTest, SignOutEndsTheSessionAndForgetsOnlyTheRefreshToken) {
  ASSERT_TRUE(password("alice", "password1"));
  const std::string id = id_of("alice");
  ASSERT_TRUE(state_->keychain->set_refresh_token(id, "refresh"));
  *state_->session->lock() = state::OnlineSession{"someone-else", "token"};
  state_->sync_status->lock()->online = true;
  sign_out(*state_, id);
  EXPECT_FALSE(state_->session->lock()->has_value());
  EXPECT_FALSE(state_->sync_status->lock()->online);
  EXPECT_EQ(state_->keychain->refresh_token(id).value(), std::nullopt);
  EXPECT_EQ(state_->keychain->server_password(id).value(), std::optional<std::string>("password1"));
}

TEST_F(SignInTest, PoisonedLocksAnswerThePoisonedLockText) {
  ASSERT_TRUE(password("alice", "password1"));
  state_->config.poison();
  EXPECT_EQ(summary(password("alice", "password1")), "refused: " + state::poisoned_lock_text());
}

TEST(LoginResultTest, JsonKeysInFieldOrder) {
  LoginResult result;
  result.user.id = "u1";
  result.user.login = "alice";
  result.offline = true;
  json::Writer writer;
  write_json(writer, result);
  EXPECT_EQ(writer.take(),
            R"({"user":{"id":"u1","login":"alice","email":"","full_name":"","timezone":"UTC","is_admin":false,)"
            R"("created_at":null},"has_refresh_token":false,"offline":true})");
}

}  // namespace
}  // namespace th::commands::detail
