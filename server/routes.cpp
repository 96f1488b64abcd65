// The route table of the sync interface, in the order of registration.
#include "server/routes.hpp"

#include "server/auth.hpp"
#include "server/database.hpp"
#include "server/workspaces.hpp"

namespace th::server {
namespace {

using StateHandler = HttpResponse (*)(ServerState&, const HttpRequest&);

Handler bind(const SharedState& state, StateHandler handler) {
  return [state, handler](const HttpRequest& request) { return handler(*state, request); };
}

}  // namespace

HttpResponse health_handler(ServerState& state) {
  auto db = state.lock();
  std::int64_t users = count_users(db.handle()).value_or(0);
  std::int64_t revision = 0;
  if (auto text = get_meta(db.handle(), "revision")) revision = parse_signed_decimal(*text).value_or(0);
  json::Value answer = json::Value::object();
  answer["database"] = "ok";
  answer["revision"] = revision;
  answer["schema"] = kServerSchema;
  answer["service"] = "tallyhour-server";
  answer["status"] = "ok";
  answer["users"] = users;
  return json_response(200, answer);
}

Router build_router(const SharedState& state) {
  Router router;
  router.add_route("GET", "/health", [state](const HttpRequest&) { return health_handler(*state); })
      .add_route("POST", "/api/v1/auth/register", bind(state, register_handler))
      .add_route("POST", "/api/v1/auth/login", bind(state, login_handler))
      .add_route("POST", "/api/v1/auth/refresh", bind(state, refresh_handler))
      .add_route("POST", "/api/v1/auth/logout", bind(state, logout_handler))
      .add_route("GET", "/api/v1/auth/profile", bind(state, profile_handler))
      .add_route("GET", "/api/v1/workspaces", bind(state, list_workspaces_handler))
      .add_route("POST", "/api/v1/workspaces", bind(state, create_workspace_handler))
      .add_route("POST", "/api/v1/workspaces/join", bind(state, join_workspace_handler))
      .add_route("PATCH", "/api/v1/workspaces/{id}", bind(state, update_workspace_handler));
  // Push, pull, members, invites, visibility, notifications and the team feed
  // join this table as their handlers land.
  return router;
}

}  // namespace th::server
