// Local sign-in by password, PIN and automatically; the account and administrator commands; what stays secret.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "commands/commands.hpp"
#include "commands/tests/accounts_fixture.hpp"
#include "store/local_users.hpp"
#include "store/workspaces.hpp"

namespace th::commands::detail {
namespace {

using testing::AccountsTest;

// No service is filled in, so sign-ins made with this value are decided by the device's own
// accounts. A test that needs a server's answer builds its own value and sets the callback.
const OnlineServices kDeviceOnly{};

// Reads the whole file unchanged. A file that cannot be opened gives an empty string and no error,
// so show that expected text is present before relying on other text being absent.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The helpers differ in who takes the store lock. The sign-ins and the dispatched commands receive
// the whole state and must be called without the lock, while in_store takes it and hands the
// connection to its step.
class SignInTest : public AccountsTest {
 public:
  // Takes the store lock for the lookup and frees it on return, so it must not be called while the
  // caller holds that lock. An unknown login and a failed lookup both give an empty id.
  std::string id_of(std::string_view login) {
    auto db = state_->db.lock();
    auto found = store::find_user_by_login_or_email(*db, login);
    return found && *found ? (*found)->id : std::string();
  }
  Result<LoginResult> password(std::string_view login, std::string_view typed) {
    return sign_in_online(*state_, kDeviceOnly, login, typed);
  }
  // PIN sign-in goes by id, so the login is looked up first. That lookup has released the store
  // lock before the sign-in starts.
  Result<LoginResult> pin(std::string_view login, std::string_view typed) {
    return sign_in_with_pin(*state_, kDeviceOnly, id_of(login), typed);
  }
  // A store body of the shell under the store lock, as its command runs it.
  template <class Step>
  auto in_store(Step step) {
    // The lock is held until the step has returned, so a step must not call id_of or command,
    // which would ask for it again.
    auto db = state_->db.lock();
    return step(*db);
  }
  // The commands that take a further lock after the store's, through the dispatcher.
  Status command(std::string_view name, const json::Value& args) {
    // Only success or the error text is kept and the answer's value is dropped. The error becomes
    // a Status so that refusals from commands and from direct calls are compared in the same way.
    const Answer answer = dispatch(*state_, name, args);
    if (!answer) return fail_text(answer.error());
    return {};
  }
  Status command_set_auto_login(std::string_view user_id, bool enabled) {
    // The keys must match the names the command reads its arguments by, as the dispatcher finds
    // them by name.
    json::Value args = json::Value::object();
    args["userId"] = std::string(user_id);
    args["enabled"] = enabled;
    return command("set_auto_login", args);
  }
  Status command_admin_delete_user(std::string_view actor_id, std::string_view target_id) {
    json::Value args = json::Value::object();
    args["actorId"] = std::string(actor_id);
    args["targetId"] = std::string(target_id);
    return command("admin_delete_user", args);
  }
  // ASSERT_TRUE may only be used in a function that returns void. On failure it leaves this
  // helper, and the calling test goes on.
  void command_sign_out(std::string_view user_id) {
    json::Value args = json::Value::object();
    args["userId"] = std::string(user_id);
    ASSERT_TRUE(command("sign_out", args));
  }
  // Turns the three outcomes into one text: a failure gives "refused: " and its message, a success
  // without a user gives "none", and a user gives the usual summary.
  std::string automatic() {
    auto found = find_auto_login_user(*state_);
    if (!found) return "refused: " + state::error_text(found.error());
    if (!*found) return "none";
    return summary(**found);
  }
};

// Each row prepares a fresh device, performs one sign-in and compares its summary. The functions
// receive the fixture as an argument because the table's lambdas capture nothing. "short12" has 7
// characters, one below the limit for a new login.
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
         // Set after the account exists, so only the second sign-in sees a configured server. That
         // one still succeeds on the device and reports offline=1.
         t.set_server_url("http://127.0.0.1:9");
       },
       [](SignInTest& t) { return summary(t.password("alice", "password1")); },
       "login=alice admin=1 online=0 offline=1"},
      {"PIN",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         // The id is looked up in the capture, which is evaluated before in_store takes the lock.
         // Inside the body, id_of would ask for a lock that is already held.
         ASSERT_TRUE(t.in_store([&, id = t.id_of("alice")](store::Connection& db) {
           // Four zeros are an acceptable PIN: the rule asks for 4 to 8 digits and does not mind
           // repeats.
           return shell::set_pin(db, id, "0000", std::string("password1"));
         }));
       },
       [](SignInTest& t) { return summary(t.pin("alice", "0000")); }, "login=alice admin=1 online=0 offline=0"},
      {"wrong PIN",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         ASSERT_TRUE(t.in_store([&, id = t.id_of("alice")](store::Connection& db) {
           // The sign-in below types 1235, which differs from this PIN in the last digit only.
           return shell::set_pin(db, id, "1234", std::string("password1"));
         }));
       },
       [](SignInTest& t) { return summary(t.pin("alice", "1235")); }, "refused: Invalid PIN"},
      {"no PIN set", [](SignInTest& t) { ASSERT_TRUE(t.password("alice", "password1")); },
       [](SignInTest& t) { return summary(t.pin("alice", "1234")); }, "refused: PIN is not configured for this user"},
      {"a PIN-only account typing a password",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         // The PIN is set before the password is removed, because set_pin asks for the current
         // password.
         ASSERT_TRUE(t.in_store([&, id = t.id_of("alice")](store::Connection& db) {
           return shell::set_pin(db, id, "1234", std::string("password1"));
         }));
         ASSERT_TRUE(t.in_store([&, id = t.id_of("alice")](store::Connection& db) {
           return shell::remove_password(db, id, "password1");
         }));
       },
       [](SignInTest& t) {
         // The typed text has 12 characters, so the length rule cannot be the reason for the
         // refusal. The outcome is taken before the status is read, so the status shows whether
         // the attempt left a password on the account.
         std::string outcome = summary(t.password("alice", "new password"));
         auto status =
             t.in_store([id = t.id_of("alice")](store::Connection& db) { return shell::auth_status(db, id); });
         return outcome + (status->has_password ? " (password set)" : " (still PIN only)");
       },
       "refused: Invalid password (still PIN only)"},
      // Automatic sign-in.
      {"automatic",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         // Accepted because alice is the only account and, as the first one, the administrator.
         ASSERT_TRUE(t.command_set_auto_login(t.id_of("alice"), true));
       },
       [](SignInTest& t) { return t.automatic(); }, "login=alice admin=1 online=0 offline=0"},
      {"automatic is off until set", [](SignInTest& t) { ASSERT_TRUE(t.password("alice", "password1")); },
       [](SignInTest& t) { return t.automatic(); }, "none"},
      {"automatic with two accounts",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         ASSERT_TRUE(t.command_set_auto_login(t.id_of("alice"), true));
         // Bob has to come after the switch, which would be refused with two accounts. The setting
         // remains, yet the automatic sign-in finds nobody.
         ASSERT_TRUE(t.password("bob", "password2"));
       },
       [](SignInTest& t) { return t.automatic(); }, "none"},
      {"automatic only for the administrator",
       [](SignInTest& t) {
         ASSERT_TRUE(t.password("alice", "password1"));
         ASSERT_TRUE(t.password("bob", "password2"));
       },
       [](SignInTest& t) {
         // Bob fails both conditions, being neither alone nor the administrator. The text names
         // the number of accounts, so that check comes first.
         auto refused = t.command_set_auto_login(t.id_of("bob"), true);
         // A Status is true on success, so despite its name the variable is true when the command
         // was accepted.
         return refused ? std::string("accepted") : "refused: " + state::error_text(refused.error());
       },
       "refused: Automatic sign-in is unavailable because there is more than one user. Delete users to enable it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest has already run SetUp once and will run TearDown after the last row, so tearing
    // down first keeps the calls paired. Each row gets a new folder, store and state. The
    // in-memory credential store is not replaced by SetUp and carries over.
    TearDown();
    SetUp();
    c.arrange(*this);
    EXPECT_EQ(c.act(*this), c.expected);
  }
}

TEST_F(SignInTest, SignInLeavesLastUserPersonalWorkspaceAndNoSecretInConfig) {
  // Checked before the sign-in as well, so the false below shows a change.
  ASSERT_TRUE(in_store([&](store::Connection& db) { return shell::first_user_pending(db); }).value());
  ASSERT_TRUE(password("alice", "secret password"));
  const std::string id = id_of("alice");
  EXPECT_FALSE(in_store([&](store::Connection& db) { return shell::first_user_pending(db); }).value());
  const std::string config = read_text(dir_ / "config.json");
  // Compares the key and the id as written in the file, including the blank after the colon, so a
  // different JSON layout would fail here too. The match also shows that the file was written,
  // which gives the next check its meaning.
  EXPECT_NE(config.find("\"last_user_id\": \"" + id + "\""), std::string::npos) << config;
  EXPECT_EQ(config.find("secret password"), std::string::npos);
  {
    // The block frees the store lock before the keychain is read.
    auto db = state_->db.lock();
    auto workspaces = store::load_workspaces(*db, id);
    ASSERT_TRUE(workspaces) << workspaces.error().text();
    // Nothing in the test creates a workspace, so the one found comes from the sign-in.
    EXPECT_FALSE(workspaces->empty());
  }
  // The typed password is kept as the server password of an account that has none yet.
  EXPECT_EQ(state_->keychain->server_password(id).value(), std::optional<std::string>("secret password"));
}

TEST_F(SignInTest, DeviceSignInKeepsTheServerPasswordTheServerLastAccepted) {
  // This first sign-in also stores "first password" as the server password, because the account
  // has none yet.
  ASSERT_TRUE(password("alice", "first password"));
  const std::string id = id_of("alice");
  // Replaces that entry with a text that is never typed on the device, so any later overwrite
  // would show.
  ASSERT_TRUE(state_->keychain->set_server_password(id, "accepted by the server"));
  // With no online service the change affects the device password alone.
  ASSERT_TRUE(change_password(*state_, kDeviceOnly, id, std::string("first password"), "second password"));
  ASSERT_TRUE(password("alice", "second password"));
  // Neither the change nor the sign-in with the new password touched the entry. A typed password
  // only fills a gap and does not replace a stored one.
  EXPECT_EQ(state_->keychain->server_password(id).value(), std::optional<std::string>("accepted by the server"));
}

TEST_F(SignInTest, PasswordChangeTheServerRefusesChangesNothing) {
  ASSERT_TRUE(password("alice", "first password"));
  const std::string id = id_of("alice");
  // States the starting value openly, although the sign-in above has already stored the same text.
  ASSERT_TRUE(state_->keychain->set_server_password(id, "first password"));
  // The rows can share one account because each refusal must leave it unchanged. If one of them
  // changed the password, the sign-in check in the same pass would fail.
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
    // Stands in for the server: it ignores its arguments and returns the outcome of the current
    // row. It refers to that row, so it is built anew in each pass.
    online.change_password = [&](state::AppState&, std::string_view, const std::optional<std::string>&,
                                 std::string_view) { return c.server; };
    auto changed = change_password(*state_, online, id, std::string("first password"), "second password");
    // A fatal check, because the next line reads an error that exists only after a refusal.
    ASSERT_FALSE(changed);
    EXPECT_EQ(state::error_text(changed.error()), c.expected);
    // This sign-in uses the device alone, so it tests the stored device password and not the
    // server's answer.
    EXPECT_TRUE(password("alice", "first password")) << "the device password stays";
    EXPECT_EQ(state_->keychain->server_password(id).value(), std::optional<std::string>("first password"));
  }
}

TEST_F(SignInTest, AccountCommands) {
  ASSERT_TRUE(password("alice", "password1"));
  const std::string id = id_of("alice");
  // One account passes through all rows, so their order matters: it starts with password1, gets
  // PIN 1234, loses the password while keeping the PIN, and ends with password3. The refused rows
  // in between must change nothing.
  struct Case {
    const char* name;
    std::function<Status()> act;
    std::string expected;  // "ok" or the refusal
  } cases[] = {
      {"set_password without the current one",
       [&] { return change_password(*state_, kDeviceOnly, id, {}, "password2"); }, "Invalid current password"},
      {"set_password too short", [&] { return change_password(*state_, kDeviceOnly, id, "password1", "short"); },
       "The password must be at least 8 characters long"},
      {"set_pin checks the format first",
       [&] {
         // Both the PIN and the password are wrong here. The text about digits shows that the
         // format is checked before the password.
         return in_store([&](store::Connection& db) { return shell::set_pin(db, id, "12a4", std::string("wrong")); });
       },
       "The PIN must consist of 4–8 digits"},
      {"set_pin needs the password",
       [&] {
         return in_store([&](store::Connection& db) { return shell::set_pin(db, id, "1234", std::string("wrong")); });
       },
       "Invalid current password"},
      {"remove_pin without one",
       [&] {
         // The password is right, so the missing PIN is the only reason left to refuse.
         return in_store(
             [&](store::Connection& db) { return shell::remove_pin(db, id, std::string("password1"), {}); });
       },
       "PIN is not set"},
      {"set_pin",
       [&] {
         return in_store(
             [&](store::Connection& db) { return shell::set_pin(db, id, "1234", std::string("password1")); });
       },
       "ok"},
      {"remove_pin ignores the PIN when there is a password",
       [&] {
         return in_store([&](store::Connection& db) {
           // The PIN is the right one and the password is wrong. While a password exists, it is
           // the only proof accepted.
           return shell::remove_pin(db, id, std::string("wrong"), std::string("1234"));
         });
       },
       "Invalid current password"},
      {"remove_password with a wrong one",
       [&] { return in_store([&](store::Connection& db) { return shell::remove_password(db, id, "wrong"); }); },
       "Invalid current password"},
      {"remove_password",
       [&] { return in_store([&](store::Connection& db) { return shell::remove_password(db, id, "password1"); }); },
       "ok"},
      {"remove_password again",
       [&] { return in_store([&](store::Connection& db) { return shell::remove_password(db, id, "password1"); }); },
       "Password is not set"},
      {"remove_pin needs the PIN without a password",
       [&] {
         // The password was removed two rows earlier, so the PIN now serves as the proof. 9999 is
         // not 1234, and the PIN stays set.
         return in_store([&](store::Connection& db) { return shell::remove_pin(db, id, {}, std::string("9999")); });
       },
       "Invalid PIN"},
      {"set_password without a password needs no proof",
       [&] { return change_password(*state_, kDeviceOnly, id, {}, "password3"); }, "ok"},
      {"set_auto_login off for anyone", [&] { return command_set_auto_login("nobody", false); }, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = c.act();
    EXPECT_EQ(outcome ? std::string("ok") : state::error_text(outcome.error()), c.expected);
  }
  // The last password change was made without any proof because the account had no password then.
  // Signing in shows that it took effect.
  EXPECT_TRUE(password("alice", "password3"));
}

TEST_F(SignInTest, AdministratorCommands) {
  // The order decides the roles: the first account becomes the administrator, the other two do
  // not.
  ASSERT_TRUE(password("admin", "password1"));
  ASSERT_TRUE(password("bob", "password2"));
  ASSERT_TRUE(password("carol", "password3"));
  const std::string admin = id_of("admin");
  const std::string bob = id_of("bob");
  const std::string carol = id_of("carol");
  // The rows share the three accounts. Where two rules are broken at once, the expected text shows
  // which is checked first: bob with the PIN "123" hears about the digits and not about his
  // rights, and bob deleting himself hears about his own account.
  struct Case {
    const char* name;
    std::function<Status()> act;
    std::string expected;
  } cases[] = {
      {"not the administrator",
       [&] { return in_store([&](store::Connection& db) { return shell::admin_set_pin(db, bob, carol, "1234"); }); },
       "Administrator rights required"},
      {"unknown actor",
       [&] { return in_store([&](store::Connection& db) { return shell::admin_remove_pin(db, "nobody", carol); }); },
       "User not found"},
      {"format before rights",
       [&] { return in_store([&](store::Connection& db) { return shell::admin_set_pin(db, bob, carol, "123"); }); },
       "The PIN must consist of 4–8 digits"},
      {"short password",
       [&] {
         // "seven77" has 7 characters, one too few.
         return in_store([&](store::Connection& db) { return shell::admin_set_password(db, admin, carol, "seven77"); });
       },
       "The password must be at least 8 characters long"},
      {"blank login",
       [&] {
         return in_store([&](store::Connection& db) { return shell::admin_update_login(db, admin, carol, "  "); });
       },
       "Login cannot be empty"},
      {"taken login",
       [&] {
         // "BOB" matches bob's login because letter case is ignored.
         return in_store([&](store::Connection& db) { return shell::admin_update_login(db, admin, carol, "BOB"); });
       },
       "Login is already taken"},
      {"own login in other case",
       [&] {
         // The login found is carol's own, so it does not count as taken. It is stored as "Carol",
         // without the blanks but with the new capital.
         return in_store([&](store::Connection& db) { return shell::admin_update_login(db, admin, carol, " Carol "); });
       },
       "ok"},
      {"delete self even when not the administrator", [&] { return command_admin_delete_user(bob, bob); },
       "You cannot delete your own account"},
      {"delete as a normal account", [&] { return command_admin_delete_user(bob, admin); },
       "Administrator rights required"},
      {"delete another administrator",
       [&]() -> Status {
         // Written straight to the store, because a sign-in makes an administrator only of the
         // first account.
         records::LocalUser second;
         second.id = "second-admin";
         second.login = "second";
         second.is_admin = true;
         auto db = state_->db.lock();
         if (auto written = store::upsert_local_user(*db, second); !written) return fail(written.error());
         // The deletion runs through the dispatcher and takes the store lock itself, so the lock
         // has to be given up before the call.
         db.release();
         return command_admin_delete_user(admin, "second-admin");
       },
       "The administrator account cannot be deleted"},
      {"the administrator is kept", [&] { return command_admin_delete_user(admin, admin); },
       "You cannot delete your own account"},
      {"delete an unknown account", [&] { return command_admin_delete_user(admin, "nobody"); }, "User not found"},
      {"set a password",
       [&] {
         return in_store(
             [&](store::Connection& db) { return shell::admin_set_password(db, admin, carol, "password33"); });
       },
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = c.act();
    EXPECT_EQ(outcome ? std::string("ok") : state::error_text(outcome.error()), c.expected);
  }
  // The stored login is now "Carol", and the lower-case form still finds it. This also makes it
  // the newest sign-in, which the order checked below depends on.
  EXPECT_TRUE(password("carol", "password33"));
  auto overview = in_store([&](store::Connection& db) { return shell::admin_users_overview(db, admin); });
  ASSERT_TRUE(overview);
  // The four are admin, bob, carol and the second administrator added by a row above, whose
  // deletion was refused.
  EXPECT_EQ(overview->size(), 4u);
  EXPECT_EQ(overview->front().login, "Carol");  // the newest sign-in first
}

TEST_F(SignInTest, AdministratorDeletionRemovesTheAccountItsSecretsAndLastUser) {
  ASSERT_TRUE(password("admin", "password1"));
  ASSERT_TRUE(password("bob", "password2"));
  const std::string admin = id_of("admin");
  const std::string bob = id_of("bob");
  // Both accounts get a token, so the checks can tell removing bob's secrets from emptying the
  // whole keychain.
  ASSERT_TRUE(state_->keychain->set_refresh_token(bob, "refresh-of-bob"));
  ASSERT_TRUE(state_->keychain->set_refresh_token(admin, "refresh-of-admin"));
  // Bob signed in last and is the current user. Without this the empty id expected below would
  // prove nothing.
  ASSERT_EQ(state::current_user_id(*state_), bob);

  ASSERT_TRUE(command_admin_delete_user(admin, bob));
  EXPECT_EQ(id_of("bob"), "");
  EXPECT_EQ(state_->keychain->refresh_token(bob).value(), std::nullopt);
  // The test never set this password itself: bob's sign-in stored it.
  EXPECT_EQ(state_->keychain->server_password(bob).value(), std::nullopt);
  EXPECT_EQ(state_->keychain->refresh_token(admin).value(), std::optional<std::string>("refresh-of-admin"));
  // The current user becomes empty and does not fall back to the administrator who made the
  // deletion.
  EXPECT_EQ(state::current_user_id(*state_), "");
  // Looks for the id anywhere in the file, so it covers any setting that might still name bob.
  EXPECT_EQ(read_text(dir_ / "config.json").find(bob), std::string::npos);
  auto listed = in_store([](store::Connection& db) { return store::load_local_users(db); });
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(SignInTest, SignOutEndsTheSessionAndForgetsOnlyTheRefreshToken) {
  ASSERT_TRUE(password("alice", "password1"));
  const std::string id = id_of("alice");
  ASSERT_TRUE(state_->keychain->set_refresh_token(id, "refresh"));
  *state_->session->lock() = state::OnlineSession{"someone-else", "token"};
  // Starts as true so that the false below is the work of the sign-out.
  state_->sync_status->lock()->online = true;
  command_sign_out(id);
  EXPECT_FALSE(state_->session->lock()->has_value());
  EXPECT_FALSE(state_->sync_status->lock()->online);
  EXPECT_EQ(state_->keychain->refresh_token(id).value(), std::nullopt);
  // The sign-in stored the typed password as the server password. Sign-out leaves it in place,
  // unlike deleting the account, which removes both secrets.
  EXPECT_EQ(state_->keychain->server_password(id).value(), std::optional<std::string>("password1"));
}

TEST_F(SignInTest, PoisonedLocksAnswerThePoisonedLockText) {
  ASSERT_TRUE(password("alice", "password1"));
  // Poisoned only after a successful sign-in, so the account exists and the password is right. The
  // refusal below can then come from the lock alone.
  state_->config.poison();
  EXPECT_EQ(summary(password("alice", "password1")), "refused: " + state::poisoned_lock_text());
}

// Needs no store or state, so it is a plain test without the fixture.
TEST(LoginResultTest, JsonKeysInFieldOrder) {
  LoginResult result;
  result.user.id = "u1";
  result.user.login = "alice";
  result.offline = true;
  json::Writer writer;
  write_json(writer, result);
  // The whole text is compared, so the order of the keys counts. Fields left at their defaults are
  // written too: empty strings, the time zone UTC and a null created_at.
  EXPECT_EQ(writer.take(),
            R"({"user":{"id":"u1","login":"alice","email":"","full_name":"","timezone":"UTC","is_admin":false,)"
            R"("created_at":null},"has_refresh_token":false,"offline":true})");
}

}  // namespace
}  // namespace th::commands::detail
