// Every route that needs a sign-in refuses a request without a valid bearer
// token the same way, before it reads its body or its path's ids, and leaves
// the database as it was.
#include <gtest/gtest.h>

#include <string>

#include "test_support/team_client.hpp"

namespace th::server::itest {

using namespace th::test_support;
namespace {

// A request to a route that needs a sign-in. With an empty body it is sent without any body
// headers.
struct Route {
  const char* method;
  std::string path;
  std::string body;
};

// One way of failing the token check, with the exact message the refusal must hold.
struct Credential {
  const char* name;
  std::string authorization;  // the header line; empty for none
  const char* message;
};

// Writes the request out by hand so that the Authorization line can hold anything, a wrong scheme
// or a blank token included.
std::string request_with(const Route& route, const std::string& authorization) {
  std::string text = std::string(route.method) + " " + route.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) text += "Authorization: " + authorization + "\r\n";
  // The length counts bytes of the body: {"entries":[]} is announced as 14.
  if (!route.body.empty()) {
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(route.body.size()) + "\r\n";
  }
  // The empty line after this last header ends the head; the body follows it directly.
  return text + "Connection: close\r\n\r\n" + route.body;
}

// Sends every route with every credential to one server and expects the same 401 each time, then
// looks at the owner's data through a token that is still good.
TEST(BearerCheck, EveryAuthenticatedRouteRefusesAMissingOrBadTokenAlike) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  Account owner = register_account(server, "owner");
  const std::string team = create_team(server, owner, "Team");
  Account gone = register_account(server, "gone");
  // The sign-out must succeed, or the "signed-out token" rows would be sending a token that still
  // works.
  ASSERT_EQ(server.call("POST", "/api/v1/auth/logout", "", gone.token).status, 200);
  const std::string w = "/api/v1/workspaces/" + team;
  // A refresh token the server really issued, to show that being known to it is not enough: it
  // does not pass as an access token.
  RawReply login = server.call("POST", "/api/v1/auth/login", R"({"login":"owner","password":"password1"})");
  ASSERT_EQ(login.status, 200);
  const std::string refresh = login.json["refresh_token"];

  // Bodies a signed-in caller would have had answered, some of them wrong:
  // the token is looked at first either way.
  const Route routes[] = {
      {"POST", "/api/v1/auth/logout", ""},
      {"GET", "/api/v1/auth/profile", ""},
      {"PATCH", "/api/v1/auth/profile", R"({"full_name":"X"})"},
      {"POST", "/api/v1/auth/password", R"({"current_password":"password1","password":"password2"})"},
      {"POST", "/api/v1/sync/push", R"({"entries":[]})"},
      {"POST", "/api/v1/sync/push", R"({"entries":{}})"},
      {"GET", "/api/v1/sync/pull?since_revision=0", ""},
      {"GET", "/api/v1/sync/origin", ""},
      {"GET", "/api/v1/workspaces", ""},
      {"POST", "/api/v1/workspaces", R"({"name":"Other"})"},
      {"POST", "/api/v1/workspaces/join", R"({"code":"TH-NONE-NONE"})"},
      {"PATCH", w, R"({"name":"X"})"},
      {"DELETE", w, ""},
      {"POST", w + "/archive", ""},
      {"POST", w + "/restore", ""},
      {"GET", w + "/members", ""},
      {"PATCH", w + "/members/" + owner.id, R"({"role":"member"})"},
      {"DELETE", w + "/members/" + owner.id, ""},
      {"GET", w + "/invites", ""},
      {"POST", w + "/invites", R"({"role":"member"})"},
      {"DELETE", w + "/invites/none", ""},
      {"GET", w + "/visibility/" + owner.id, ""},
      {"PUT", w + "/visibility/" + owner.id, R"({"visible_user_ids":[]})"},
      {"GET", "/api/v1/notifications", ""},
      {"POST", "/api/v1/notifications/ack", R"({"ids":[]})"},
      {"GET", "/api/v1/time-entries", ""},
      {"PATCH", "/api/v1/time-entries/e1/owner", R"({"user_id":"x"})"},
  };
  // The first three present no bearer token and are told it is missing; the last three present one
  // that is not accepted. The server gives these three the same message, so a caller cannot tell
  // an unknown token from a signed-out one.
  const Credential credentials[] = {
      {"no header", "", "missing bearer token"},
      {"another scheme", "Basic b3duZXI6cGFzc3dvcmQx", "missing bearer token"},
      {"an empty bearer", "Bearer  ", "missing bearer token"},
      {"an unknown token", "Bearer " + std::string(64, 'a'), "invalid or expired token"},
      {"a refresh token", "Bearer " + refresh, "invalid or expired token"},
      {"a signed-out token", "Bearer " + gone.token, "invalid or expired token"},
  };

  for (const Route& route : routes) {
    for (const Credential& credential : credentials) {
      // The body is part of the trace because the push route stands in the table twice, with the
      // same method and path.
      SCOPED_TRACE(std::string(route.method) + " " + route.path + " " + route.body + " with " + credential.name);
      RawReply reply = server.raw(request_with(route, credential.authorization));
      EXPECT_EQ(reply.status, 401);
      // Compares the whole body as text, so an added member, another key order or extra white
      // space fails too.
      EXPECT_EQ(reply.body,
                std::string(R"({"error":{"code":"unauthorized","message":")") + credential.message + R"("}})");
    }
  }
  // Nothing was changed on the way: the owner still has the team, and the
  // account's name and password are what they were.
  RawReply profile = server.call("GET", "/api/v1/auth/profile", "", owner.token);
  ASSERT_EQ(profile.status, 200);
  // "X" is the name the refused profile change carried.
  EXPECT_NE(profile.json["full_name"], "X");
  RawReply list = server.call("GET", "/api/v1/workspaces", "", owner.token);
  ASSERT_EQ(list.status, 200);
  // The two are the owner's personal workspace and the team. A create that got through would make
  // three, a delete one.
  EXPECT_EQ(list.json["workspaces"].size(), 2u) << list.body;
  // Signing in with password1 shows that the refused change to password2 did not take hold.
  EXPECT_EQ(server.call("POST", "/api/v1/auth/login", R"({"login":"owner","password":"password1"})").status, 200);
}

}  // namespace
}  // namespace th::server::itest
