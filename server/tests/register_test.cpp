// Account registration: the new account, its personal workspace, and the
// existing-account paths.
#include <gtest/gtest.h>

#include "server/tests/server_fixture.hpp"

namespace th::server {
namespace {

using Registration = testing::ServerFixture;

// Registers accounts through the HTTP route of a fixture server, then reads the database directly
// to see what was stored. A successful registration writes an account, a personal workspace with
// its owner as member, the user's settings and a token. The tests then cover the ways out of that
// path: refused bodies, a login that already exists, a failure halfway through, and rows that were
// there before the account. Time comes from the fixture's clock, which stands still unless a test
// moves it, so stamps can be compared as exact texts.
TEST_F(Registration, FirstAccountIsAdministratorWithPersonalWorkspace) {
  Account alice = register_account("alice");
  Account bob = register_account("bob");
  EXPECT_EQ(query_text("SELECT is_admin FROM local_users WHERE login = 'alice'"), "1");
  EXPECT_EQ(query_text("SELECT is_admin FROM local_users WHERE login = 'bob'"), "0");
  EXPECT_EQ(query_text("SELECT created_at || ' ' || last_login_at FROM local_users WHERE login = 'alice'"),
            "2024-03-31T01:00:00+00:00 2024-03-31T01:00:00+00:00");
  // Only the scheme at the front of the hash is compared, as the rest differs from one
  // registration to the next.
  EXPECT_EQ(query_text("SELECT password_hash LIKE '$argon2id$%' FROM local_users WHERE login = 'alice'"), "1");

  std::string workspace = query_text("SELECT workspace_id FROM workspaces WHERE user_id = '" + alice.id + "'");
  // The two flags are joined without a separator, so "11" means both personal and default.
  EXPECT_EQ(query_text("SELECT name || '|' || is_personal || is_default || '|' || role || '|' || settings "
                       "FROM workspaces WHERE user_id = '" +
                       alice.id + "'"),
            "alice|11|owner|{}");
  EXPECT_EQ(query_text("SELECT role || ' ' || status FROM workspace_members WHERE user_id = '" + alice.id +
                       "' AND workspace_id = '" + workspace + "'"),
            "owner active");
  EXPECT_EQ(query_text("SELECT active_workspace_id FROM user_settings WHERE user_id = '" + alice.id + "'"), workspace);

  testing::Reply list = call("GET", "/api/v1/workspaces", "", alice.access);
  ASSERT_EQ(list.status, 200);
  // The raw text is compared so that the order of the keys and the explicit nulls are fixed too.
  // The settings stored as {} go out as null.
  EXPECT_EQ(list.raw, R"({"workspaces":[{"archived_at":null,"color":null,"id":")" + workspace +
                          R"(","is_default":true,"is_personal":true,"name":"alice","role":"owner","settings":null,)"
                          R"("updated_at":"2024-03-31T01:00:00+00:00"}]})");
  EXPECT_EQ(call("GET", "/health").body["users"], 2);
}

TEST_F(Registration, BodyFieldsAndDefaults) {
  struct Case {
    const char* name;
    // A JSON value, so that a case can send a number or a boolean where a text belongs. Blank or
    // non-string fields fall back to their defaults. The login is stored trimmed, but a given id
    // and full name are stored as sent: " Ben B " keeps its spaces in the account, while the
    // workspace is named "Ben B".
    json::Value body;
    const char* stored;  // id|login|email|full_name|timezone, id "uuid" for a fresh one
    const char* workspace_name;
  } cases[] = {
      {"defaults", {{"login", " ann "}, {"password", "password1"}}, "uuid|ann||ann|UTC", "ann"},
      {"all given",
       {{"login", "ben"},
        {"password", "password1"},
        {"id", " id-ben "},
        {"email", "b@x"},
        {"full_name", " Ben B "},
        {"timezone", "Europe/Berlin"}},
       " id-ben |ben|b@x| Ben B |Europe/Berlin",
       "Ben B"},
      {"blanks fall back",
       {{"login", "cy"}, {"password", "password1"}, {"id", "  "}, {"full_name", " "}, {"timezone", ""}},
       "uuid|cy||cy|UTC",
       "cy"},
      {"non-strings count as absent",
       {{"login", "di"}, {"password", "password1"}, {"id", 5}, {"email", true}},
       "uuid|di||di|UTC",
       "di"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = call("POST", "/api/v1/auth/register", json::write(c.body));
    ASSERT_EQ(reply.status, 200) << reply.raw;
    std::string id = reply.body["user"]["id"];
    // A NULL in one column would make the joined text NULL, so a missing email has to be stored as
    // an empty text to match "ann||ann".
    std::string stored = query_text(
        "SELECT id || '|' || login || '|' || email || '|' || full_name || '|' || timezone "
        "FROM local_users WHERE id = '" +
        id + "'");
    std::string expected = c.stored;
    // A fresh id cannot be known beforehand, so its form is checked instead: 36 characters with
    // the version digit 4 at index 14. The real id then replaces the four letters of "uuid",
    // leaving "|ann||ann|UTC" behind it.
    if (expected.starts_with("uuid|")) {
      EXPECT_EQ(id.size(), 36u);
      EXPECT_EQ(id[14], '4');
      expected = id + expected.substr(4);
    }
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(query_text("SELECT name FROM workspaces WHERE user_id = '" + id + "'"), c.workspace_name);
  }
}

TEST_F(Registration, RefusedBodies) {
  register_account("alice");
  struct Case {
    const char* name;
    std::string body;
    std::uint16_t status;
    const char* message;
  } cases[] = {
      {"empty body", "", 400, "login is required"},
      {"blank login", R"({"login":" \u3000","password":"password1"})", 400, "login is required"},
      {"deep json", std::string(5000, '[') + std::string(5000, ']'), 400, "login is required"},
      {"trailing garbage", R"({"login":"x","password":"password1"}x)", 400, "login is required"},
      {"seven characters", R"({"login":"x","password":"ééééééé"})", 400, "the password must be at least 8 characters"},
      {"no password", R"({"login":"x"})", 400, "the password must be at least 8 characters"},
      {"existing login, other password", R"({"login":"ALICE","password":"password2"})", 409,
       "this login already exists with a different password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = call("POST", "/api/v1/auth/register", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.body["error"]["message"], c.message);
  }
  // The one row is alice from the start of the test, so no refused body created an account.
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM local_users"), "1");
}

TEST_F(Registration, EightNonAsciiCharactersAreEnough) {
  EXPECT_EQ(call("POST", "/api/v1/auth/register", R"({"login":"x","password":"éééééééé"})").status, 200);
  // Six digits and two spaces make eight characters, so the password is measured without trimming.
  EXPECT_EQ(call("POST", "/api/v1/auth/register", R"({"login":"y","password":" 123456 "})").status, 200);
}

TEST_F(Registration, ExistingAccountSignsIn) {
  Account alice = register_account("alice");
  exec("UPDATE local_users SET email = 'a@x' WHERE login = 'alice'");
  // Moves the clock on, so that a sign-in that touched last_login_at would show up in the last
  // check.
  now_ += std::chrono::hours(1);
  // The field finds the account by its login, by the login in another case, or by its email.
  for (const char* login : {"alice", "Alice", "a@x"}) {
    SCOPED_TRACE(login);
    testing::Reply reply = call("POST", "/api/v1/auth/register",
                                json::write({{"login", login},
                                             {"password", "password1"},
                                             {"id", "other"},
                                             {"full_name", "Someone Else"},
                                             {"timezone", "Asia/Tokyo"}}));
    ASSERT_EQ(reply.status, 200);
    // The id, name and timezone sent along are ignored: the reply carries what the account already
    // had.
    EXPECT_EQ(
        reply.body["user"],
        json::Value(
            {{"email", "a@x"}, {"full_name", "alice"}, {"id", alice.id}, {"login", "alice"}, {"timezone", "UTC"}}));
    EXPECT_NE(reply.body["access_token"], alice.access);
  }
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM local_users"), "1");
  EXPECT_EQ(query_text("SELECT last_login_at FROM local_users"), "2024-03-31T01:00:00+00:00");
}

// Whoever registers the login of an account without a password first must
// not take it over.
TEST_F(Registration, AccountWithoutHashCannotBeClaimed) {
  exec("INSERT INTO local_users (id, login, email, full_name, password_hash) VALUES ('u1', 'carol', '', 'C', NULL)");
  exec("INSERT INTO local_users (id, login, email, full_name, password_hash) VALUES ('u2', 'dave', '', 'D', '')");
  // A NULL hash and an empty one are both accounts without a password, and each must answer with a
  // conflict, not adopt the password sent.
  for (const char* login : {"carol", "dave"}) {
    SCOPED_TRACE(login);
    testing::Reply reply =
        call("POST", "/api/v1/auth/register", json::write({{"login", login}, {"password", "password1"}}));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body["error"]["code"], "conflict");
  }
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM local_users WHERE password_hash IS NULL OR password_hash = ''"), "2");
}

TEST_F(Registration, FailureLeavesNothingBehind) {
  Account alice = register_account("alice");
  // The login is new but the id is alice's, so the insert itself fails. The reply says only
  // "internal server error", without the cause.
  testing::Reply reply = call("POST", "/api/v1/auth/register",
                              json::write({{"login", "bob"}, {"password", "password1"}, {"id", alice.id}}));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body["error"]["code"], "internal");
  EXPECT_EQ(reply.body["error"]["message"], "internal server error");

  // A failure after the account insert (the token insert) rolls the account back too.
  exec("CREATE TRIGGER refuse_tokens BEFORE INSERT ON server_tokens BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  reply = call("POST", "/api/v1/auth/register", R"({"login":"carol","password":"password1"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body["error"]["message"], "internal server error");
  // RAISE(ABORT) undoes just the statement that fired the trigger. The rows written for carol
  // before it disappear only because the whole registration is one transaction, so each table is
  // left with alice's single row.
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM local_users"), "1");
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM workspaces"), "1");
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM workspace_members"), "1");
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM user_settings"), "1");
}

TEST_F(Registration, ExistingPersonalWorkspaceIsKept) {
  exec(
      "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, role, updated_at) "
      "VALUES ('w-old', 'u-new', 'Old name', 1, 1, 'owner', '2020-01-01T00:00:00+00:00')");
  // The settings point to a workspace other than 'w-old', so the last check can tell a kept choice
  // from one that was set again.
  exec("INSERT INTO user_settings (user_id, active_workspace_id) VALUES ('u-new', 'w-other')");
  testing::Reply reply =
      call("POST", "/api/v1/auth/register", R"({"login":"eve","password":"password1","id":"u-new"})");
  ASSERT_EQ(reply.status, 200) << reply.raw;
  // The existing personal workspace is taken over, not doubled. It keeps its name, gets a new
  // updated_at from the clock, and gains the owner membership it lacked.
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM workspaces WHERE user_id = 'u-new'"), "1");
  EXPECT_EQ(query_text("SELECT name || '|' || updated_at FROM workspaces WHERE user_id = 'u-new'"),
            "Old name|2024-03-31T01:00:00+00:00");
  EXPECT_EQ(query_text("SELECT role FROM workspace_members WHERE workspace_id = 'w-old' AND user_id = 'u-new'"),
            "owner");
  EXPECT_EQ(query_text("SELECT active_workspace_id FROM user_settings WHERE user_id = 'u-new'"), "w-other");
}

}  // namespace
}  // namespace th::server
