// The route table: lookups, placeholders, OPTIONS, 404, and recovery after a fault.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/tests/server_fixture.hpp"

namespace th::server {
namespace {

// The whole table of the sync interface, each handler answering its own name.
Router tagged_router() {
  // No method has both a fixed segment and a placeholder at the same place. "join" after
  // workspaces is fixed for POST only, so PATCH on that path falls to {id}, and GET finds nothing
  // because no GET route ends there.
  const std::pair<const char*, const char*> table[] = {
      {"GET", "/health"},
      {"POST", "/api/v1/auth/register"},
      {"POST", "/api/v1/auth/login"},
      {"POST", "/api/v1/auth/refresh"},
      {"POST", "/api/v1/auth/logout"},
      {"GET", "/api/v1/auth/profile"},
      {"POST", "/api/v1/sync/push"},
      {"GET", "/api/v1/sync/pull"},
      {"GET", "/api/v1/workspaces"},
      {"POST", "/api/v1/workspaces"},
      {"POST", "/api/v1/workspaces/join"},
      {"GET", "/api/v1/workspaces/{id}/members"},
      {"PATCH", "/api/v1/workspaces/{id}/members/{user}"},
      {"DELETE", "/api/v1/workspaces/{id}/members/{user}"},
      {"GET", "/api/v1/workspaces/{id}/invites"},
      {"POST", "/api/v1/workspaces/{id}/invites"},
      {"DELETE", "/api/v1/workspaces/{id}/invites/{invite}"},
      {"PATCH", "/api/v1/workspaces/{id}"},
      {"GET", "/api/v1/workspaces/{id}/visibility/{observer}"},
      {"PUT", "/api/v1/workspaces/{id}/visibility/{observer}"},
      {"GET", "/api/v1/notifications"},
      {"POST", "/api/v1/notifications/ack"},
      {"GET", "/api/v1/time-entries"},
  };
  Router router;
  for (const auto& [method, pattern] : table) {
    // The handler captures this string by value, since it is gone after each turn of the loop
    // while the handler runs much later.
    std::string name = std::string(method) + " " + pattern;
    router.add_route(method, pattern, [name](const HttpRequest& request) {
      // Echoes the route and the params found in the request, so a test can see both which pattern
      // matched and what dispatch filled in.
      json::Value body = {{"route", name}, {"params", request.params}};
      return json_response(200, body);
    });
  }
  return router;
}

TEST(Router, FindsRoutesAndPlaceholders) {
  using Params = std::map<std::string, std::string>;
  // The cases fix how paths are split. Empty segments at either end are dropped, so "//health//"
  // finds /health, but one in the middle counts: "/workspaces//members" matches with an empty id.
  // Segments are not decoded, so "a%20b" arrives as it was sent.
  struct Case {
    const char* method;
    const char* path;
    const char* route;  // nullptr: no route
    Params params;
  } cases[] = {
      {"GET", "/api/v1/workspaces/w1/members", "GET /api/v1/workspaces/{id}/members", {{"id", "w1"}}},
      {"DELETE",
       "/api/v1/workspaces/w1/invites/i1",
       "DELETE /api/v1/workspaces/{id}/invites/{invite}",
       {{"id", "w1"}, {"invite", "i1"}}},
      {"DELETE",
       "/api/v1/workspaces/w1/members/u1",
       "DELETE /api/v1/workspaces/{id}/members/{user}",
       {{"id", "w1"}, {"user", "u1"}}},
      {"PATCH", "/api/v1/workspaces/join", "PATCH /api/v1/workspaces/{id}", {{"id", "join"}}},
      {"POST", "/api/v1/workspaces/join", "POST /api/v1/workspaces/join", {}},
      {"GET", "/api/v1/workspaces/join", nullptr, {}},
      {"GET", "/health/", "GET /health", {}},
      {"GET", "//health//", "GET /health", {}},
      {"GET", "/api/v1/workspaces/", "GET /api/v1/workspaces", {}},
      {"GET", "/api/v1/workspaces//members", "GET /api/v1/workspaces/{id}/members", {{"id", ""}}},
      {"GET", "/api/v1/workspaces/a%20b/members", "GET /api/v1/workspaces/{id}/members", {{"id", "a%20b"}}},
      {"POST", "/health", nullptr, {}},
      {"get", "/health", nullptr, {}},
      {"GET", "/nothing", nullptr, {}},
      {"GET", "/", nullptr, {}},
  };
  SharedRouter router(tagged_router());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    auto response = router.dispatch_request(request);
    // An unknown route is still answered, with a 404. Having no response at all is the outcome of
    // a handler that throws, as the fault test below shows.
    ASSERT_TRUE(response.has_value());
    json::Value body = parse_json_body(response->body);
    if (c.route) {
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(body["route"], c.route);
      EXPECT_EQ(body["params"].get<Params>(), c.params);
    } else {
      // A known path under another method gives the same 404 as an unknown path, as POST /health
      // shows. Methods are compared by case, so "get" misses as well.
      EXPECT_EQ(response->status, 404);
      EXPECT_EQ(response->body, R"({"error":{"code":"not_found","message":"unknown endpoint"}})");
    }
  }
}

// OPTIONS gets 204 for any path tried here, even an unknown or empty one, so the answer cannot
// come from the table.
TEST(Router, OptionsAnswersWithoutLookup) {
  SharedRouter router(tagged_router());
  for (const char* path : {"/health", "/no/such/route", ""}) {
    SCOPED_TRACE(path);
    HttpRequest request;
    request.method = "OPTIONS";
    request.path = path;
    auto response = router.dispatch_request(request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 204);
  }
  // Only the upper-case spelling is special. "options" goes through the normal lookup, and no
  // route has that method.
  HttpRequest lower;
  lower.method = "options";
  lower.path = "/health";
  EXPECT_EQ(router.dispatch_request(lower)->status, 404);
}

// Adding a route upper-cases its method, so "get" and "GET" with the same pattern share one entry
// and the later handler takes the place of the earlier. Lookups do not change the case of the
// request's method.
TEST(Router, AddRouteUpperCasesAndReplaces) {
  Router router;
  router.add_route("get", "/x", [](const HttpRequest&) { return empty_json_response(200); });
  router.add_route("GET", "/x", [](const HttpRequest&) { return empty_json_response(201); });
  ASSERT_EQ(router.size(), 1u);
  auto match = router.find_route("GET", "/x");
  ASSERT_TRUE(match.has_value());
  // 201 is the status of the second handler, which proves the replacement; a size of 1 alone would
  // also fit if the second call had been ignored.
  EXPECT_EQ((*match->handler)(HttpRequest{}).status, 201);
}

using RouterWithState = testing::ServerFixture;

TEST_F(RouterWithState, TableHoldsTheBuiltRoutes) {
  using Key = std::pair<std::string, std::string>;
  // The 23 routes of the sync interface and the six the desktop also calls.
  std::vector<Key> expected = {
      {"DELETE", "/api/v1/workspaces/{id}"},
      {"DELETE", "/api/v1/workspaces/{id}/invites/{invite}"},
      {"DELETE", "/api/v1/workspaces/{id}/members/{user}"},
      {"GET", "/api/v1/auth/profile"},
      {"GET", "/api/v1/notifications"},
      {"GET", "/api/v1/sync/origin"},
      {"GET", "/api/v1/sync/pull"},
      {"GET", "/api/v1/time-entries"},
      {"GET", "/api/v1/workspaces"},
      {"GET", "/api/v1/workspaces/{id}/invites"},
      {"GET", "/api/v1/workspaces/{id}/members"},
      {"GET", "/api/v1/workspaces/{id}/visibility/{observer}"},
      {"GET", "/health"},
      {"PATCH", "/api/v1/auth/profile"},
      {"PATCH", "/api/v1/time-entries/{id}/owner"},
      {"PATCH", "/api/v1/workspaces/{id}"},
      {"PATCH", "/api/v1/workspaces/{id}/members/{user}"},
      {"POST", "/api/v1/auth/login"},
      {"POST", "/api/v1/auth/logout"},
      {"POST", "/api/v1/auth/password"},
      {"POST", "/api/v1/auth/refresh"},
      {"POST", "/api/v1/auth/register"},
      {"POST", "/api/v1/notifications/ack"},
      {"POST", "/api/v1/sync/push"},
      {"POST", "/api/v1/workspaces"},
      {"POST", "/api/v1/workspaces/join"},
      {"POST", "/api/v1/workspaces/{id}/archive"},
      {"POST", "/api/v1/workspaces/{id}/invites"},
      {"POST", "/api/v1/workspaces/{id}/restore"},
      {"PUT", "/api/v1/workspaces/{id}/visibility/{observer}"},
  };
  // The vectors are compared in order, and the list is sorted by method and then by pattern. A new
  // route must be entered at its sorted place.
  EXPECT_EQ(build_router(state_).routes(), expected);
}

TEST_F(RouterWithState, HealthOnAFreshDatabase) {
  testing::Reply reply = call("GET", "/health");
  EXPECT_EQ(reply.status, 200);
  // Compares the raw text, so the order of the keys and the lack of blanks count too.
  EXPECT_EQ(reply.raw,
            R"({"database":"ok","revision":0,"schema":1,"service":"tallyhour-server","status":"ok","users":0})");
  // The revision is stored as text. Text that is no number must read as 0 and leave the endpoint
  // working, while "-7" is a valid number and is reported unchanged.
  exec("UPDATE server_meta SET value = 'junk' WHERE key = 'revision'");
  EXPECT_EQ(call("GET", "/health").body["revision"], 0);
  exec("UPDATE server_meta SET value = '-7' WHERE key = 'revision'");
  EXPECT_EQ(call("GET", "/health").body["revision"], -7);
}

// A handler that throws halfway through a transaction: its request gets no
// answer, the transaction is rolled back, and the next request is served.
TEST_F(RouterWithState, FaultEndsOnlyItsOwnRequest) {
  // The faulty route is added to the real table, so the health request further down runs against
  // the same state and connection.
  Router router = build_router(state_);
  // The return type has to be spelled out: the body only throws, so it would otherwise be deduced
  // as void.
  router.add_route("POST", "/fault", [state = state_](const HttpRequest&) -> HttpResponse {
    auto db = state->lock();
    (void)store::execute_batch(db.connection(), "BEGIN; UPDATE server_meta SET value = '99' WHERE key = 'revision'");
    throw std::runtime_error("handler fault");
  });
  SharedRouter shared(std::move(router));
  HttpRequest fault;
  fault.method = "POST";
  fault.path = "/fault";
  // The exception must not leave dispatch_request; it shows only as a missing response.
  EXPECT_FALSE(shared.dispatch_request(fault).has_value());

  HttpRequest health;
  health.method = "GET";
  health.path = "/health";
  auto after = shared.dispatch_request(health);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200);
  // A 99 here would mean that the handler's uncommitted write was still visible on the shared
  // connection.
  EXPECT_EQ(parse_json_body(after->body)["revision"], 0);
  auto db = state_->lock();
  // SQLite reports autocommit as off between BEGIN and the end of the transaction, so a true value
  // shows that none was left open.
  EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
}

// The change numbers of one push follow each other over the written
// operations only, and the counter ends at the last one taken.
TEST_F(RouterWithState, ChangeNumbersOfAPushAreConsecutiveOverTheWrittenRows) {
  auto owner = register_account("owner");
  // Read after the registration and used as the base for all later checks, so it does not matter
  // whether registering moves the counter.
  const std::string before = query_text("SELECT value FROM server_meta WHERE key = 'revision'");
  const std::int64_t start = std::stoll(before);
  auto client = [](const char* id, const char* stamp) {
    return json::Value{{"id", id}, {"name", id}, {"updated_at", stamp}};
  };
  // Four operations of which two are written. The second is an hour older than the first for the
  // same client, and the third has a payload with neither id nor stamp.
  json::Value entries = json::Value::array();
  entries.push_back({{"id", "1"},
                     {"entity_type", "client"},
                     {"action", "create"},
                     {"payload", client("c1", "2024-03-01T10:00:00+00:00")}});
  entries.push_back({{"id", "2"},
                     {"entity_type", "client"},
                     {"action", "update"},
                     {"payload", client("c1", "2024-03-01T09:00:00+00:00")}});  // stale
  entries.push_back({{"id", "3"}, {"entity_type", "client"}, {"action", "create"}, {"payload", {{"name", "x"}}}});
  entries.push_back({{"id", "4"},
                     {"entity_type", "client"},
                     {"action", "create"},
                     {"payload", client("c2", "2024-03-01T10:00:00+00:00")}});
  testing::Reply reply =
      call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", entries}}), owner.access);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  // Lists the ids of the entries, not of the clients, and leaves out the stale and the incomplete
  // one while the push as a whole still gives 200.
  EXPECT_EQ(reply.body["applied"], (json::Value{"1", "4"}));
  // Skipped operations use up no number. From a start of 0, c1 gets 1 and c2 gets 2, although c2
  // came fourth in the push.
  EXPECT_EQ(query_text("SELECT revision FROM clients WHERE id = 'c1'"), std::to_string(start + 1));
  EXPECT_EQ(query_text("SELECT revision FROM clients WHERE id = 'c2'"), std::to_string(start + 2));
  EXPECT_EQ(query_text("SELECT value FROM server_meta WHERE key = 'revision'"), std::to_string(start + 2));

  // The next push goes on from there.
  json::Value next = json::Value::array();
  // The stamp is an hour later than the one stored for c2, so this update is not stale and takes a
  // number.
  next.push_back({{"id", "5"},
                  {"entity_type", "client"},
                  {"action", "update"},
                  {"payload", client("c2", "2024-03-01T11:00:00+00:00")}});
  reply = call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", next}}), owner.access);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  // The row now carries the number of its latest write, one above the last number of the first
  // push.
  EXPECT_EQ(query_text("SELECT revision FROM clients WHERE id = 'c2'"), std::to_string(start + 3));
  EXPECT_EQ(query_text("SELECT value FROM server_meta WHERE key = 'revision'"), std::to_string(start + 3));
}

}  // namespace
}  // namespace th::server
