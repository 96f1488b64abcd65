// The route table of the sync interface, in the order of registration.
#include "server/routes.hpp"

#include "server/auth.hpp"
#include "server/database.hpp"
#include "server/members.hpp"
#include "server/notifications.hpp"
#include "server/sync.hpp"
#include "server/workspaces.hpp"

namespace th::server {
namespace {

using StateHandler = HttpResponse (*)(ServerState&, const HttpRequest&);

// SQLite cuts a text at a NUL or refuses it with its own words; the server
// refuses such a request itself, before any handler reads it. The push checks
// its body per operation (a refusal there rejects only that operation).
std::optional<HttpResponse> refuse_nul(const HttpRequest& request, NulScope scope) {
  if (!holds_nul_text(request, scope)) return std::nullopt;
  return json_error(400, "invalid_request", "a text holds a NUL character");
}

// A database the server can no longer keep (its file removed or replaced,
// opened read-only) serves nothing: whatever a route wrote would be lost or
// refused, and an answer of 200 would tell the desktop its changes are safe.
bool is_storage_full(const HttpResponse& response) {
  auto body = json::parse(response.body);
  if (!body || !body->is_object() || !body->contains("error")) return false;
  const json::Value& error = (*body)["error"];
  return error.is_object() && error.contains("code") && error["code"] == "storage_full";
}

Handler checked(const SharedState& state, Handler handler, NulScope scope = NulScope::whole_request) {
  return [state, handler = std::move(handler), scope](const HttpRequest& request) {
    if (auto trouble = state->database_trouble()) return json_error(503, "unavailable", *trouble);
    if (auto refused = refuse_nul(request, scope)) return *refused;
    HttpResponse response = handler(request);
    // The disk's own trouble, not an account's budget.
    if (response.status == 507 && is_storage_full(response)) state->note_storage_full();
    return response;
  };
}

Handler bind(const SharedState& state, StateHandler handler) {
  return checked(state, [state, handler](const HttpRequest& request) { return handler(*state, request); });
}

using LockedHandler = HttpResponse (*)(const LockedDatabase&, const HttpRequest&, MethodKind);

// The two-method handlers get the connection already locked.
Handler bind_locked(const SharedState& state, LockedHandler handler, MethodKind kind) {
  return checked(state, [state, handler, kind](const HttpRequest& request) {
    auto db = state->lock();
    return handler(db, request, kind);
  });
}

}  // namespace

HttpResponse health_handler(ServerState& state) {
  std::int64_t users = 0;
  std::int64_t revision = 0;
  state.read_for_health([&](sqlite3* db) {
    users = count_users(db).value_or(0);
    if (auto text = get_meta(db, "revision")) revision = parse_signed_decimal(*text).value_or(0);
  });
  // Not only readable: still the file in the data folder, and taking writes.
  const bool sound = state.database_sound();
  // A write that met a full disk a moment ago: writes fail, whatever the
  // probe's small write managed.
  const bool full = sound && state.storage_full_recently();
  json::Value answer = json::Value::object();
  answer["database"] = !sound ? "error" : full ? "storage full" : "ok";
  answer["revision"] = revision;
  answer["schema"] = kServerSchema;
  answer["service"] = "tallyhour-server";
  answer["status"] = sound && !full ? "ok" : "error";
  answer["users"] = users;
  return json_response(!sound ? 503 : full ? 507 : 200, answer);
}

Router build_router(const SharedState& state) {
  Router router;
  router.add_route("GET", "/health", [state](const HttpRequest&) { return health_handler(*state); })
      .add_route("POST", "/api/v1/auth/register", bind(state, register_handler))
      .add_route("POST", "/api/v1/auth/login", bind(state, login_handler))
      .add_route("POST", "/api/v1/auth/refresh", bind(state, refresh_handler))
      .add_route("POST", "/api/v1/auth/logout", bind(state, logout_handler))
      .add_route("GET", "/api/v1/auth/profile", bind(state, profile_handler))
      .add_route("POST", "/api/v1/sync/push",
                 checked(
                     state, [state](const HttpRequest& request) { return push_handler(*state, request); },
                     NulScope::path_and_query))
      .add_route("GET", "/api/v1/sync/pull", bind(state, pull_handler))
      .add_route("GET", "/api/v1/sync/origin", bind(state, origin_handler))
      .add_route("GET", "/api/v1/workspaces", bind(state, list_workspaces_handler))
      .add_route("POST", "/api/v1/workspaces", bind(state, create_workspace_handler))
      .add_route("POST", "/api/v1/workspaces/join", bind(state, join_workspace_handler))
      .add_route("GET", "/api/v1/workspaces/{id}/members", bind(state, list_members_handler))
      .add_route("PATCH", "/api/v1/workspaces/{id}/members/{user}",
                 bind_locked(state, change_member_handler, MethodKind::read_or_change))
      .add_route("DELETE", "/api/v1/workspaces/{id}/members/{user}",
                 bind_locked(state, change_member_handler, MethodKind::write_or_remove))
      .add_route("GET", "/api/v1/workspaces/{id}/invites",
                 bind_locked(state, invites_handler, MethodKind::read_or_change))
      .add_route("POST", "/api/v1/workspaces/{id}/invites",
                 bind_locked(state, invites_handler, MethodKind::write_or_remove))
      .add_route("DELETE", "/api/v1/workspaces/{id}/invites/{invite}", bind(state, revoke_invite_handler))
      .add_route("PATCH", "/api/v1/workspaces/{id}", bind(state, update_workspace_handler))
      .add_route("GET", "/api/v1/workspaces/{id}/visibility/{observer}",
                 bind_locked(state, visibility_handler, MethodKind::read_or_change))
      .add_route("PUT", "/api/v1/workspaces/{id}/visibility/{observer}",
                 bind_locked(state, visibility_handler, MethodKind::write_or_remove))
      .add_route("GET", "/api/v1/notifications", bind(state, list_notifications_handler))
      .add_route("POST", "/api/v1/notifications/ack", bind(state, ack_notifications_handler))
      .add_route("GET", "/api/v1/time-entries", bind(state, team_entries_handler))
      // Routes the desktop calls beyond the sync interface proper.
      .add_route("POST", "/api/v1/auth/password", bind(state, change_password_handler))
      .add_route("PATCH", "/api/v1/auth/profile", bind(state, update_profile_handler))
      .add_route("POST", "/api/v1/workspaces/{id}/archive",
                 checked(state,
                         [state](const HttpRequest& request) {
                           return archive_workspace_handler(*state, request, ArchiveAction::archive);
                         }))
      .add_route("POST", "/api/v1/workspaces/{id}/restore",
                 checked(state,
                         [state](const HttpRequest& request) {
                           return archive_workspace_handler(*state, request, ArchiveAction::restore);
                         }))
      .add_route("DELETE", "/api/v1/workspaces/{id}", bind(state, delete_workspace_handler))
      .add_route("PATCH", "/api/v1/time-entries/{id}/owner", bind(state, entry_owner_handler));
  return router;
}

}  // namespace th::server
