// Accounts and tokens through the real routes, on a real file with a pinned clock.
#include <gtest/gtest.h>

#include "server/auth.hpp"
#include "server/detail/secrets.hpp"
#include "server/tests/server_fixture.hpp"

namespace th::server {
namespace {

using namespace std::chrono_literals;

// Drives registration, login, refresh, logout and profile through the server's routes and checks
// the answers, looking into the tables where an answer alone would not prove the effect. Tests
// start from a registered account, whose access and refresh tokens feed the later calls, and move
// `now_` by hand when a rule depends on time. `exec` puts rows into states the routes would not
// produce, and `query_text` reads back what was stored. The last test leaves the server out and
// calls the password functions directly.
class Accounts : public testing::ServerFixture {
 protected:
  // Sends the header value exactly as given, so a test can present a wrong word, extra blanks or
  // no token at all.
  testing::Reply with_authorization(const std::string& value, const std::string& path = "/api/v1/auth/profile") {
    HttpRequest request;
    request.method = "GET";
    request.path = path;
    request.headers["authorization"] = value;
    return send(request);
  }
  std::string error_message(const testing::Reply& reply) { return reply.body["error"]["message"]; }
};

TEST_F(Accounts, BearerHeaderForms) {
  Account alice = register_account("alice");
  // The two messages separate a header from which no token could be read from a token that was
  // read but not accepted. A null `message` leaves the body unchecked.
  struct Case {
    const char* name;
    std::string header;
    std::uint16_t status;
    const char* message;
  } cases[] = {
      {"exact", "Bearer " + alice.access, 200, nullptr},
      {"blanks around the token", "Bearer   " + alice.access + "  ", 200, nullptr},
      {"lower-case word", "bearer " + alice.access, 401, "missing bearer token"},
      {"word alone", "Bearer", 401, "missing bearer token"},
      {"word and blanks", "Bearer    ", 401, "missing bearer token"},
      {"unknown token", "Bearer " + std::string(64, 'a'), 401, "invalid or expired token"},
      {"refresh token", "Bearer " + alice.refresh, 401, "invalid or expired token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = with_authorization(c.header);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    if (c.message) {
      // The whole raw body is compared, so an added field or a changed key order fails here too.
      EXPECT_EQ(reply.raw, std::string(R"({"error":{"code":"unauthorized","message":")") + c.message + "\"}}");
    }
  }
  EXPECT_EQ(call("GET", "/api/v1/auth/profile").status, 401);
  // The refresh token presented as a bearer token is still there afterwards.
  EXPECT_EQ(call("POST", "/api/v1/auth/refresh", json::write({{"refresh_token", alice.refresh}})).status, 200);
}

TEST_F(Accounts, TokensAreStoredOnlyAsDigests) {
  Account alice = register_account("alice");
  // Looks for the plain access token. The count below cannot stand in for this, since token and
  // digest have the same shape: 64 lower-case hex digits.
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM server_tokens WHERE token = '" + alice.access + "'"), "0");
  // The GLOB pattern matches a text with at least one character outside 0-9a-f, so its negation
  // leaves pure lower-case hex. Two rows are expected from one registration: the access and the
  // refresh token.
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM server_tokens WHERE length(token) = 64 AND token NOT GLOB '*[^0-9a-f]*'"),
            "2");
  EXPECT_EQ(alice.access.size(), 64u);
  EXPECT_EQ(alice.access.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(Accounts, AccessTokenExpiry) {
  Account alice = register_account("alice");
  now_ += kAccessLifetime;  // expires_at equals now: still valid
  EXPECT_EQ(call("GET", "/api/v1/auth/profile", "", alice.access).status, 200);
  // The smallest step past the limit: expiry is a strict comparison, valid at `expires_at` and
  // refused one nanosecond later.
  now_ += 1ns;
  testing::Reply reply = call("GET", "/api/v1/auth/profile", "", alice.access);
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(error_message(reply), "invalid or expired token");
  // The expired access token's row is gone once it has been refused, while the refresh row stays,
  // so the device can still renew without a password.
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM server_tokens WHERE kind = 'access'"), "0");
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM server_tokens WHERE kind = 'refresh'"), "1");
}

TEST_F(Accounts, RefreshReplacesThePair) {
  Account alice = register_account("alice");
  testing::Reply renewed = call("POST", "/api/v1/auth/refresh", json::write({{"refresh_token", alice.refresh}}));
  ASSERT_EQ(renewed.status, 200);
  // Unlike the login answer, a refresh answer carries no user.
  EXPECT_EQ(renewed.raw.find("\"user\""), std::string::npos);
  EXPECT_EQ(call("GET", "/api/v1/auth/profile", "", renewed.body["access_token"]).status, 200);
  // The old access token stays valid until it expires.
  EXPECT_EQ(call("GET", "/api/v1/auth/profile", "", alice.access).status, 200);

  // `alice.refresh` was spent by the request above, so the first case is its second use. The
  // access token still works as a bearer but must not pass as a refresh token. A malformed or
  // empty body gets the same 401 as a bad token.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"used twice", json::write({{"refresh_token", alice.refresh}})},
      {"access token", json::write({{"refresh_token", alice.access}})},
      {"not a string", R"({"refresh_token": 5})"},
      {"empty body", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = call("POST", "/api/v1/auth/refresh", c.body);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(error_message(reply), "invalid refresh token");
  }
}

TEST_F(Accounts, FailedRefreshKeepsTheOldToken) {
  Account alice = register_account("alice");
  // Every insert into server_tokens fails from now on.
  exec("CREATE TRIGGER refuse_tokens BEFORE INSERT ON server_tokens BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The new pair cannot be stored, so the spending of the old token must be undone with it;
  // otherwise the device would be left with no usable refresh token.
  testing::Reply failed = call("POST", "/api/v1/auth/refresh", json::write({{"refresh_token", alice.refresh}}));
  EXPECT_EQ(failed.status, 500);
  // The database's own text goes to the log, not to the client.
  EXPECT_EQ(failed.raw, R"({"error":{"code":"internal","message":"internal server error"}})");
  exec("DROP TRIGGER refuse_tokens");
  // A refresh token works once, so this 200 proves the failed attempt did not use it up.
  EXPECT_EQ(call("POST", "/api/v1/auth/refresh", json::write({{"refresh_token", alice.refresh}})).status, 200);
}

TEST_F(Accounts, LogoutEndsEveryDevice) {
  Account alice = register_account("alice");
  // A second login gives alice a second pair, standing for another device. The logout below uses
  // only the first pair's access token, yet must end both.
  testing::Reply second = call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})");
  ASSERT_EQ(second.status, 200);
  Account bob = register_account("bob");
  testing::Reply out = call("POST", "/api/v1/auth/logout", "", alice.access);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.raw, "{}");
  // The JSON value is converted to a string because a braced list in a range-for needs elements of
  // one type.
  for (const std::string& token : {alice.access, std::string(second.body["access_token"])}) {
    EXPECT_EQ(call("GET", "/api/v1/auth/profile", "", token).status, 401);
  }
  for (const std::string& token : {alice.refresh, std::string(second.body["refresh_token"])}) {
    EXPECT_EQ(call("POST", "/api/v1/auth/refresh", json::write({{"refresh_token", token}})).status, 401);
  }
  // Bob is the control: the logout must remove one account's tokens, not the whole table.
  EXPECT_EQ(call("GET", "/api/v1/auth/profile", "", bob.access).status, 200);
}

TEST_F(Accounts, LoginMatches) {
  register_account("alice");
  exec("UPDATE local_users SET email = 'Alice@Example.org' WHERE login = 'alice'");
  exec("INSERT INTO local_users (id, login, email, full_name, password_hash) VALUES ('u-e', 'émile', '', 'E', NULL)");
  struct Case {
    const char* name;
    std::string body;
    std::uint16_t status;
  } cases[] = {
      {"login", R"({"login":"alice","password":"password1"})", 200},
      {"upper-case login", R"({"login":"ALICE","password":"password1"})", 200},
      {"e-mail any case", R"({"login":"alice@EXAMPLE.org","password":"password1"})", 200},
      {"blanks trimmed", R"({"login":"  alice ","password":"password1"})", 200},
      {"wrong password", R"({"login":"alice","password":"password2"})", 401},
      {"password not trimmed", R"({"login":"alice","password":" password1"})", 401},
      {"unknown login", R"({"login":"carol","password":"password1"})", 401},
      {"non-ascii letters keep their case", R"({"login":"ÉMILE","password":"password1"})", 401},
      {"no hash stored", R"({"login":"émile","password":"password1"})", 401},
      // A blank login would otherwise reach the account whose e-mail is empty.
      {"blank login", R"({"login":"  ","password":"password1"})", 401},
      {"empty body", "", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = call("POST", "/api/v1/auth/login", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    // Every refusal reads the same, so the answer does not tell whether a login exists or only the
    // password was wrong.
    if (c.status == 401) {
      EXPECT_EQ(error_message(reply), "invalid login or password");
    }
  }
}

TEST_F(Accounts, LoginAnswerAndLastLogin) {
  register_account("alice");
  // Moves the clock off the registration time, so the 02:00:00 expected below can only come from
  // this login.
  now_ += 1h;
  testing::Reply reply = call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["user"]["login"], "alice");
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.body.items()) keys.push_back(key);
  // Comparing the full list also fails on an extra top-level key.
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "user"}));
  EXPECT_EQ(query_text("SELECT last_login_at FROM local_users"), "2024-03-31T02:00:00+00:00");
}

TEST_F(Accounts, LastSeenWrittenAtMostEvery45Seconds) {
  Account alice = register_account("alice");
  auto seen = [&] { return query_text("SELECT last_seen_at FROM local_users WHERE id = '" + alice.id + "'"); };
  // Registering alone does not count as being seen; the first request with the token does.
  EXPECT_EQ(seen(), "<null>");
  call("GET", "/api/v1/auth/profile", "", alice.access);
  EXPECT_EQ(seen(), "2024-03-31T01:00:00+00:00");
  now_ += 10s;
  call("GET", "/api/v1/auth/profile", "", alice.access);
  EXPECT_EQ(seen(), "2024-03-31T01:00:00+00:00");
  // The stored time is now 10 + 40 = 50 seconds old, past the 45, so the next request writes
  // 01:00:50. At 10 seconds it was left alone.
  now_ += 40s;
  call("GET", "/api/v1/auth/profile", "", alice.access);
  EXPECT_EQ(seen(), "2024-03-31T01:00:50+00:00");
}

// The touch is skipped when the stored time is already recent; it must
// decide as the update's own text comparison does, whatever is stored.
TEST_F(Accounts, LastSeenTouchComparesTheStoredValue) {
  Account alice = register_account("alice");
  // With the clock at 01:00:00 the cut-off is 00:59:15, and only a text sorting strictly before it
  // is replaced. "never" and "5" sort after "2024..." and so stay, and the form ending in Z is
  // already decided at the seconds digit.
  struct Case {
    const char* name;
    const char* stored;  // an SQL value
    const char* after;
  } cases[] = {
      {"older", "'2024-03-31T00:59:14+00:00'", "2024-03-31T01:00:00+00:00"},
      {"at the cut-off", "'2024-03-31T00:59:15+00:00'", "2024-03-31T00:59:15+00:00"},
      {"in the clock's future", "'2024-04-02T00:00:00+00:00'", "2024-04-02T00:00:00+00:00"},
      {"an older instant written in another form", "'2024-03-31T00:59:14Z'", "2024-03-31T01:00:00+00:00"},
      {"a text that is no time", "'never'", "never"},
      {"empty", "''", "2024-03-31T01:00:00+00:00"},
      {"a number, stored as its text", "5", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(std::string("UPDATE local_users SET last_seen_at = ") + c.stored);
    EXPECT_EQ(call("GET", "/api/v1/auth/profile", "", alice.access).status, 200);
    EXPECT_EQ(query_text("SELECT last_seen_at FROM local_users"), c.after);
  }
  // SQLite sorts a blob after any text, so it never counts as older than the cut-off: the request
  // succeeds and the blob stays.
  exec("UPDATE local_users SET last_seen_at = x'00'");
  EXPECT_EQ(call("GET", "/api/v1/auth/profile", "", alice.access).status, 200);
  EXPECT_EQ(query_text("SELECT typeof(last_seen_at) FROM local_users"), "blob");
}

TEST_F(Accounts, ProfileReadsNullsAsDefaults) {
  Account alice = register_account("alice");
  // A null time zone reads as "UTC", the other null columns as empty text.
  exec("UPDATE local_users SET timezone = NULL, login = NULL, full_name = NULL");
  testing::Reply reply = call("GET", "/api/v1/auth/profile", "", alice.access);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.raw, R"({"email":"","full_name":"","id":")" + alice.id + R"(","login":"","timezone":"UTC"})");
  // The token outlives its account's row: the answer is "unknown user", not the message for an
  // invalid token.
  exec("DELETE FROM local_users");
  reply = call("GET", "/api/v1/auth/profile", "", alice.access);
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(error_message(reply), "unknown user");
}

TEST(Passwords, HashAndVerify) {
  auto hash = detail::hash_password("correct horse");
  // Stops the test here on failure, since the lines below dereference the hash.
  ASSERT_TRUE(hash) << hash.error().text();
  // Pins the cost settings written into the hash: 19456 KiB (19 MiB) of memory, two passes, one
  // lane. Changing them in the hashing code means changing this line.
  EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_TRUE(detail::verify_password("correct horse", *hash));
  EXPECT_FALSE(detail::verify_password("correct horsf", *hash));
  EXPECT_NE(*detail::hash_password("correct horse"), *hash);  // fresh salt
  // Stored texts that are no well-formed hash of this kind must read as a wrong password, not as a
  // match.
  for (const char* stored : {"", "plain", "$argon2id$broken", "$bcrypt$x"}) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(detail::verify_password("correct horse", stored));
  }
}

}  // namespace
}  // namespace th::server
