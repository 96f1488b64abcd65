// Sign-in, account and administrator commands through dispatch on a device without a server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "records/base/ids.hpp"
#include "state/credential_store.hpp"
#include "test_support/loopback_http.hpp"

namespace th::commands::testing {
namespace {

// A device that starts without accounts, with secrets kept in memory.
class AccountCommands : public CommandTest {
 protected:
  // The base set-up comes first because the steps after it work on the store and state it
  // provides.
  void SetUp() override {
    CommandTest::SetUp();
    // With no rows left, the first sign_up of a test makes the administrator, and the user counts
    // in the tests start at zero.
    exec("DELETE FROM local_users");
    // The keychain shares secrets_ with the fixture. The folder is copied into the callback, so
    // the callback does not reach back into the fixture.
    state_->keychain = std::make_shared<state::Keychain>(secrets_, [dir = dir_] { return dir; });
  }

  // A new account through the sign-in the interface uses; answers its id.
  std::string sign_up(const std::string& login, const std::string& password) {
    // An unknown login creates the account, so the password needs at least 8 characters. The call
    // also makes this account the last user, which the tests on last_user_id rely on.
    json::Value args = json::Value::object();
    args["login"] = login;
    args["password"] = password;
    return ok("login_online", args)["user"]["id"].get<std::string>();
  }

  // The automatic sign-in's thread ends by waking the worker; the state must outlive it.
  void await_background_sign_in() {
    // Ten seconds is the upper limit, not a fixed delay: the wait returns as soon as the wake
    // arrives.
    EXPECT_TRUE(state_->sync_wake->wait(std::chrono::seconds(10)));
    // The wake is sent from inside the thread, which still has to return after it. These 50 ms
    // give it time to do so before the test goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Shared ownership lets the keychain and the fixture work on the same store.
  std::shared_ptr<state::MemoryCredentialStore> secrets_ = std::make_shared<state::MemoryCredentialStore>();
};

TEST_F(AccountCommands, FirstUserBecomesTheAdministrator) {
  EXPECT_EQ(ok("first_user_pending", json::Value::object()), true);
  // The blanks around the login are cut, so "  ann  " is kept as "ann". The full name takes the
  // same text because a sign-in supplies no other name.
  const json::Value first = ok("login_online", js(R"({"login":"  ann  ","password":"password1"})"));
  EXPECT_EQ(first["user"]["login"], "ann");
  EXPECT_EQ(first["user"]["full_name"], "ann");
  EXPECT_EQ(first["user"]["email"], "");
  EXPECT_EQ(first["user"]["timezone"], "UTC");
  EXPECT_EQ(first["user"]["is_admin"], true);
  EXPECT_EQ(first["has_refresh_token"], false);
  // No server is configured here, and that does not count as offline. The flag turns true only
  // when a configured server cannot be used, as the test with port 1 shows.
  EXPECT_EQ(first["offline"], false);
  // The answer flips with the first account and does not wait for an administrator command.
  EXPECT_EQ(ok("first_user_pending", json::Value::object()), false);

  // The same command with another new login makes an ordinary account, since the administrator
  // already exists.
  const json::Value second = ok("login_online", js(R"({"login":"bob","password":"password2"})"));
  EXPECT_EQ(second["user"]["is_admin"], false);
  EXPECT_EQ(ok("list_device_users", json::Value::object()).size(), 2u);
  // The last sign-in is remembered for the device-wide commands.
  EXPECT_EQ(state_->config.lock()->last_user_id, second["user"]["id"].get<std::string>());
}

TEST_F(AccountCommands, SignInCases) {
  // The order of these calls matters: ann is first and so the administrator, which the admin
  // column below expects. Bob and pia come later and are ordinary accounts.
  const std::string ann = sign_up("ann", "password1");
  const std::string bob = sign_up("bob", "password2");
  ASSERT_EQ(ok("set_pin", js(R"({"userId":")" + bob + R"(","pin":"1234","currentPassword":"password2"})")), nullptr);
  // A PIN-only account: its password removed once the PIN was set.
  const std::string pia = sign_up("pia", "password3");
  // The PIN has to be set while the password still exists, because set_pin asks for the current
  // password.
  ASSERT_EQ(ok("set_pin", js(R"({"userId":")" + pia + R"(","pin":"4321","currentPassword":"password3"})")), nullptr);
  ASSERT_EQ(ok("remove_password", js(R"({"userId":")" + pia + R"(","currentPassword":"password3"})")), nullptr);

  // The rows share one device and its three accounts. The login and admin columns are read only
  // when error is null. The length rule applies to new logins alone: "short" for the existing ann
  // is an invalid password, while "1234567" for the new login cy has 7 characters and gets the
  // length text. An id without an account gets the same text as an account without a PIN.
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    const char* error;  // null: signs in
    const char* login = nullptr;
    bool admin = false;
  } cases[] = {
      // Signed in
      {"password", "login_online", R"({"login":"ann","password":"password1"})", nullptr, "ann", true},
      {"login in other letter case", "login_online", R"({"login":"ANN","password":"password1"})", nullptr, "ann", true},
      {"pin", "login_pin", R"({"userId":")" + bob + R"(","pin":"1234"})", nullptr, "bob", false},
      {"pin-only account with its pin", "login_pin", R"({"userId":")" + pia + R"(","pin":"4321"})", nullptr, "pia",
       false},
      // Refused
      {"wrong password", "login_online", R"({"login":"ann","password":"password9"})", "Invalid password"},
      {"wrong short password of an account", "login_online", R"({"login":"ann","password":"short"})",
       "Invalid password"},
      {"wrong pin", "login_pin", R"({"userId":")" + bob + R"(","pin":"9999"})", "Invalid PIN"},
      {"pin entered with blanks", "login_pin", R"({"userId":")" + bob + R"(","pin":" 1234"})", "Invalid PIN"},
      {"pin-only account typing a password", "login_online", R"({"login":"pia","password":"anything1"})",
       "Invalid password"},
      {"account without pin", "login_pin", R"({"userId":")" + ann + R"(","pin":"1234"})",
       "PIN is not configured for this user"},
      {"no such account", "login_pin", R"({"userId":"nobody","pin":"1234"})", "PIN is not configured for this user"},
      {"blank login", "login_online", R"({"login":"   ","password":"password1"})", "Enter login"},
      {"new login with a short password", "login_online", R"({"login":"cy","password":"1234567"})",
       "The password must be at least 8 characters long"},
      {"missing pin", "login_pin", R"({"userId":"x"})",
       "invalid args `pin` for command `login_pin`: command login_pin missing required key pin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      // The text is compared in full, so a changed message fails here even when the refusal itself
      // still works.
      EXPECT_EQ(error_of(c.command, js(c.args)), c.error);
      continue;
    }
    const json::Value result = ok(c.command, js(c.args));
    EXPECT_EQ(result["user"]["login"], c.login);
    EXPECT_EQ(result["user"]["is_admin"], c.admin);
    EXPECT_EQ(result["has_refresh_token"], false);
    EXPECT_EQ(result["offline"], false);
  }
  // Nothing refused above changed an account: the typed password did not stick to the PIN-only one.
  EXPECT_EQ(ok("auth_status", js(R"({"userId":")" + pia + R"("})")),
            js(R"({"has_password":false,"has_pin":true,"user_count":3})"));
  // The three rows are ann, bob and pia. A fourth would mean that the refused login cy or the
  // blank login had left an account behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_users"), 3);
  // Bob and pia have a PIN and ann has none, so two accounts are listed.
  const json::Value pins = ok("pin_users", json::Value::object());
  ASSERT_EQ(pins.size(), 2u);
}

TEST_F(AccountCommands, OfflineIsReportedWhenAServerIsConfiguredButUnreachable) {
  // The account is created before the server address is set, so creating it involves no server.
  sign_up("ann", "password1");
  // Port 1 on loopback: nothing listens, the online sign-in is refused at once.
  state_->config.lock()->server_url = "http://127.0.0.1:1";
  // The password is still checked against the device's account, so an unreachable server leads to
  // a successful answer with offline set, not to an error.
  const json::Value result = ok("login_online", js(R"({"login":"ann","password":"password1"})"));
  EXPECT_EQ(result["has_refresh_token"], false);
  EXPECT_EQ(result["offline"], true);
}

TEST_F(AccountCommands, AutomaticSignInOnlyForTheSingleAdministrator) {
  const std::string ann = sign_up("ann", "password1");
  // Automatic sign-in that is switched off answers null and is not an error.
  EXPECT_EQ(ok("login_auto_enter", json::Value::object()), nullptr) << "not switched on yet";

  EXPECT_EQ(ok("set_auto_login", js(R"({"userId":")" + ann + R"(","enabled":true})")), nullptr);
  EXPECT_EQ(state_->config.lock()->auto_login_user_id, ann);
  // Ann is the only account and the administrator, so both conditions hold at this point.
  const json::Value entered = ok("login_auto_enter", json::Value::object());
  EXPECT_EQ(entered["user"]["id"], ann);
  EXPECT_EQ(entered["has_refresh_token"], false);
  EXPECT_EQ(entered["offline"], false);
  // The entry above started the background sign-in. Waiting here gives it time to finish before
  // bob is added and the accounts change.
  await_background_sign_in();

  const std::string bob = sign_up("bob", "password2");
  // The setting still names ann, but it is checked again at each entry, and a second account is
  // enough to answer null.
  EXPECT_EQ(ok("login_auto_enter", json::Value::object()), nullptr) << "two accounts";
  EXPECT_EQ(error_of("set_auto_login", js(R"({"userId":")" + ann + R"(","enabled":true})")),
            "Automatic sign-in is unavailable because there is more than one user. Delete users to enable it.");
  // Switching off is accepted with two accounts and for an id that has no account. It clears the
  // setting whatever id was passed.
  EXPECT_EQ(ok("set_auto_login", js(R"({"userId":"anyone","enabled":false})")), nullptr);
  EXPECT_EQ(state_->config.lock()->auto_login_user_id, std::nullopt);

  // Deleting bob brings the count back to one, so the refusal below cannot come from the number of
  // accounts. It must happen before the next step, since ann needs her administrator rights to
  // delete.
  ASSERT_EQ(ok("admin_delete_user", js(R"({"actorId":")" + ann + R"(","targetId":")" + bob + R"("})")), nullptr);
  // No command takes the flag from ann here, so it is cleared directly in the store.
  exec("UPDATE local_users SET is_admin = 0");
  EXPECT_EQ(error_of("set_auto_login", js(R"({"userId":")" + ann + R"(","enabled":true})")),
            "Automatic sign-in is only available to the administrator.");
}

TEST_F(AccountCommands, OwnCredentials) {
  const std::string ann = sign_up("ann", "password1");
  // This is the inside of a JSON object without braces: "userId":"<id of ann>". Each row adds its
  // own keys and the braces.
  const std::string id = R"("userId":")" + ann + R"(")";
  // The rows build on each other and must keep their order. The third changes password1 to
  // password2, so from there on password2 is right and password1 is the wrong one. The PIN is set
  // by the sixth row and removed by the eighth, which is why the ninth finds none. The last two do
  // the same for the password.
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    const char* error;  // null: answers null
  } cases[] = {
      {"new password too short", "set_password", "{" + id + R"(,"newPassword":"short"})",
       "The password must be at least 8 characters long"},
      {"change without the current password", "set_password", "{" + id + R"(,"newPassword":"password2"})",
       "Invalid current password"},
      {"change with the current password", "set_password",
       "{" + id + R"(,"currentPassword":"password1","newPassword":"password2"})", nullptr},
      {"pin of three digits", "set_pin", "{" + id + R"(,"pin":"123","currentPassword":"password2"})",
       "The PIN must consist of 4–8 digits"},
      {"pin with a wrong password", "set_pin", "{" + id + R"(,"pin":"1234","currentPassword":"password1"})",
       "Invalid current password"},
      {"pin", "set_pin", "{" + id + R"(,"pin":"1234","currentPassword":"password2"})", nullptr},
      {"remove pin needs the password, not the pin", "remove_pin", "{" + id + R"(,"pin":"1234"})",
       "Invalid current password"},
      {"remove pin", "remove_pin", "{" + id + R"(,"currentPassword":"password2"})", nullptr},
      {"remove pin again", "remove_pin", "{" + id + R"(,"currentPassword":"password2"})", "PIN is not set"},
      {"remove password with a wrong one", "remove_password", "{" + id + R"(,"currentPassword":"password1"})",
       "Invalid current password"},
      {"remove password", "remove_password", "{" + id + R"(,"currentPassword":"password2"})", nullptr},
      {"remove password again", "remove_password", "{" + id + R"(,"currentPassword":"password2"})",
       "Password is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      EXPECT_EQ(error_of(c.command, js(c.args)), c.error);
    } else {
      EXPECT_EQ(ok(c.command, js(c.args)), nullptr);
    }
  }
  // Both credentials are gone but the account itself stays, so the user count is still 1.
  EXPECT_EQ(ok("auth_status", js("{" + id + "}")), js(R"({"has_password":false,"has_pin":false,"user_count":1})"));
}

TEST_F(AccountCommands, AdministratorCommands) {
  const std::string ann = sign_up("ann", "password1");
  const std::string bob = sign_up("bob", "password2");
  // For actor a and target b this gives {"actorId":"a","targetId":"b"}. The extra text goes in
  // just before the closing brace, so it must start with a comma.
  auto pair = [](const std::string& actor, const std::string& target, const std::string& more = "") {
    return R"({"actorId":")" + actor + R"(","targetId":")" + target + "\"" + more + "}";
  };
  // The refused rows run first, while the accounts are still as created, and the rows that change
  // bob follow. Bob deleting himself gets the text about his own account although he is not the
  // administrator, so that check comes before the one for rights. "ANN" counts as taken because
  // logins are compared without regard to letter case.
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    const char* error;  // null: answers null
  } cases[] = {
      // Refused before anything changes
      {"not the administrator", "admin_set_pin", pair(bob, ann, R"(,"pin":"1234")"), "Administrator rights required"},
      {"unknown actor", "admin_remove_pin", pair("nobody", bob), "User not found"},
      {"short pin", "admin_set_pin", pair(ann, bob, R"(,"pin":"12")"), "The PIN must consist of 4–8 digits"},
      {"short password", "admin_set_password", pair(ann, bob, R"(,"newPassword":"1234567")"),
       "The password must be at least 8 characters long"},
      {"blank login", "admin_update_login", pair(ann, bob, R"(,"newLogin":"  ")"), "Login cannot be empty"},
      {"login of another account", "admin_update_login", pair(ann, bob, R"(,"newLogin":"ANN")"),
       "Login is already taken"},
      {"delete self", "admin_delete_user", pair(bob, bob), "You cannot delete your own account"},
      {"delete by a member", "admin_delete_user", pair(bob, ann), "Administrator rights required"},
      // Done
      {"rename", "admin_update_login", pair(ann, bob, R"(,"newLogin":" robert ")"), nullptr},
      {"set pin", "admin_set_pin", pair(ann, bob, R"(,"pin":"2468")"), nullptr},
      {"set password", "admin_set_password", pair(ann, bob, R"(,"newPassword":"password3")"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      EXPECT_EQ(error_of(c.command, js(c.args)), c.error);
    } else {
      EXPECT_EQ(ok(c.command, js(c.args)), nullptr);
    }
  }
  // Two entries show that neither of the refused deletions removed an account.
  const json::Value overview = ok("admin_users_overview", js(R"({"actorId":")" + ann + R"("})"));
  ASSERT_EQ(overview.size(), 2u);
  // " robert " was stored without its blanks. The id is still bob's, so renaming keeps the account
  // and changes only its login.
  EXPECT_EQ(ok("login_online", js(R"({"login":"robert","password":"password3"})"))["user"]["id"], bob);
  // This sign-in goes by id, which the rename did not touch. It is also the latest one, so bob is
  // the remembered last user when he is deleted below.
  EXPECT_EQ(ok("login_pin", js(R"({"userId":")" + bob + R"(","pin":"2468"})"))["user"]["login"], "robert");

  EXPECT_EQ(ok("admin_delete_user", js(pair(ann, bob))), nullptr);
  EXPECT_EQ(ok("list_device_users", json::Value::object()).size(), 1u);
  EXPECT_EQ(state_->config.lock()->last_user_id, std::nullopt) << "the deleted user was the last one";
  // Repeating the deletion is an error, not a silent success.
  EXPECT_EQ(error_of("admin_delete_user", js(pair(ann, bob))), "User not found");
}

// The session belongs to "someone" while "ann" signs out, so the test shows that the session is
// dropped without comparing the ids.
TEST_F(AccountCommands, SignOutEndsTheSessionOfWhoeverHeldIt) {
  *state_->session->lock() = state::OnlineSession{"someone", "token"};
  // Set by hand so that the false expected below can only come from the sign-out.
  state_->sync_status->lock()->online = true;
  // No account with this id exists, since SetUp emptied the table. Sign-out works from the id
  // alone.
  ASSERT_TRUE(state_->keychain->set_refresh_token("ann", "refresh"));
  EXPECT_EQ(ok("sign_out", js(R"({"userId":"ann"})")), nullptr);
  EXPECT_FALSE(state_->session->lock()->has_value());
  EXPECT_FALSE(state_->sync_status->lock()->online);
  // The read itself succeeds and finds no token, which differs from a keychain that cannot be
  // read.
  EXPECT_EQ(state_->keychain->refresh_token("ann").value(), std::nullopt);
}

// The clean-up over the real Secret Service of the private D-Bus session that scripts/run-tests starts.
class KeychainCleanup : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // GTEST_SKIP leaves SetUp and the test body is not run, but GoogleTest still calls TearDown.
    // The base set-up must therefore come before any skip, as TearDown uses state_.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
    store_ = state::secret_service_store();
    // The id is new, so no entry is expected. A missing entry is still a successful read, and only
    // a service that does not answer makes the probe false.
    if (auto probe = store_->read(state::kKeychainService, "probe:" + records::new_record_id()); !probe) {
      GTEST_SKIP() << "no Secret Service on the bus: " << probe.error().text();
    }
    // The test keeps store_ as well, so it can look at raw entries without going through the
    // keychain.
    state_->keychain = std::make_shared<state::Keychain>(store_, [dir = dir_] { return dir; });
  }

  // The results are dropped because many of these ids have no entry. The base tear-down goes last,
  // since the loop still needs state_.
  void TearDown() override {
    // Nothing of this test stays in the session's keyring, whatever failed.
    for (const std::string& id : {live_, gone_, half_gone_, never_stored_}) {
      (void)state_->keychain->delete_refresh_token(id);
      (void)state_->keychain->delete_server_password(id);
    }
    CommandTest::TearDown();
  }

  std::shared_ptr<state::CredentialStore> store_;
  // GoogleTest builds a new fixture for each test, so each gets new ids and does not meet entries
  // left in the keyring by another.
  const std::string live_ = records::new_record_id();
  const std::string gone_ = records::new_record_id();
  const std::string half_gone_ = records::new_record_id();
  const std::string never_stored_ = records::new_record_id();
};

TEST_F(KeychainCleanup, RemovesTheEntriesOfIdsWithoutAnAccountAndKeepsTheRest) {
  // Only live_ gets a row in the accounts table, and that alone separates it from the other ids.
  add_user(live_, "UTC");
  const state::Keychain& keychain = *state_->keychain;
  ASSERT_TRUE(keychain.set_refresh_token(live_, "live refresh"));
  ASSERT_TRUE(keychain.set_server_password(live_, "live password"));
  ASSERT_TRUE(keychain.set_refresh_token(gone_, "gone refresh"));
  ASSERT_TRUE(keychain.set_server_password(gone_, "gone password"));
  // Only one of the two possible entries exists, so the clean-up must cope with a missing refresh
  // token.
  ASSERT_TRUE(keychain.set_server_password(half_gone_, "half password"));
  // This id is in the registry without any entry in the keyring.
  keychain.remember_id(never_stored_);

  // The ids without an account are gone_, half_gone_ and never_stored_, which makes three. Their
  // stored entries also come to three (2 + 1 + 0), so this number does not tell which of the two
  // is counted.
  EXPECT_EQ(ok("cleanup_keychain_orphans", json::Value::object()), json::Value(3));

  EXPECT_EQ(keychain.refresh_token(live_).value(), std::optional<std::string>("live refresh"));
  EXPECT_EQ(keychain.server_password(live_).value(), std::optional<std::string>("live password"));
  for (const std::string& id : {gone_, half_gone_}) {
    SCOPED_TRACE(id);
    // The raw keys are the id followed by ":refresh" or ":server_password". Reading them from the
    // store checks the keyring itself.
    EXPECT_EQ(store_->read(state::kKeychainService, id + ":refresh").value(), std::nullopt);
    EXPECT_EQ(store_->read(state::kKeychainService, id + ":server_password").value(), std::nullopt);
  }
  // The registry file is a plain JSON array of ids. All three orphans have left it, including the
  // one that never had an entry.
  EXPECT_EQ(json::parse(test_support::read_file(keychain.registry_path())), json::Value::array({live_}))
      << "the cleaned ids leave the registry";
  EXPECT_EQ(ok("cleanup_keychain_orphans", json::Value::object()), json::Value(0)) << "a second run finds nothing";
}

TEST_F(KeychainCleanup, AMissingOrDamagedRegistryRemovesNothing) {
  // Written straight to the store, so the keychain does not add the id to its registry as it would
  // for its own writes.
  ASSERT_TRUE(store_->write(state::kKeychainService, gone_ + ":refresh", "unlisted"));
  for (const char* registry : {"", "{\"ids\": []}", "not json"}) {
    SCOPED_TRACE(registry);
    // One branch writes the text as the registry and the other deletes the file, so the same loop
    // covers a damaged registry and an absent one.
    if (*registry) {
      // The unnamed stream is closed at the end of this statement, so the text is in the file
      // before the command reads it.
      std::ofstream(dir_ / "keychain_ids.json") << registry;
    } else {
      // Removing a file that does not exist is no error, so this also works when no registry was
      // written.
      std::filesystem::remove(dir_ / "keychain_ids.json");
    }
    EXPECT_EQ(ok("cleanup_keychain_orphans", json::Value::object()), json::Value(0));
  }
  EXPECT_EQ(store_->read(state::kKeychainService, gone_ + ":refresh").value(), std::optional<std::string>("unlisted"))
      << "only listed ids are ever touched";
}

}  // namespace
}  // namespace th::commands::testing
