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

// A database the server can no longer keep (opened read-only, or its files
// removed or replaced and not yet put back) serves nothing: whatever a route
// wrote would be lost or refused, and an answer of 200 would tell the
// desktop its changes are safe.
bool is_storage_full(const HttpResponse& response) { return response.error_code == "storage_full"; }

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

// The opening every route with a sign-in shares: the database lock, then the
// bearer check, whose refusal is the answer; the handler is handed the locked
// database, the caller's account and the request, and does only its own work.
template <class Work>
Handler signed_in(const SharedState& state, Work work, NulScope scope = NulScope::whole_request) {
  return checked(
      state,
      [state, work](const HttpRequest& request) {
        const Bearer bearer = read_bearer(request);
        LockedDatabase db = state->lock();
        auto user = require_bearer(db, bearer);
        if (!user) return std::move(user.error());
        return work(db, *user, request);
      },
      scope);
}

// The same for a route that reads its request before the lock is taken, so
// the reading holds up no one: `work(db, user, request, read(request))`. The
// bearer is still checked first, so an unsigned request learns nothing of
// its body.
template <class Read, class Work>
Handler signed_in_after(const SharedState& state, Read read, Work work, NulScope scope) {
  return checked(
      state,
      [state, read, work](const HttpRequest& request) {
        auto prepared = read(request);
        const Bearer bearer = read_bearer(request);
        LockedDatabase db = state->lock();
        auto user = require_bearer(db, bearer);
        if (!user) return std::move(user.error());
        return work(db, *user, request, prepared);
      },
      scope);
}

// The two-method handlers: one function, the method's kind bound here.
template <class Kind>
Handler signed_in(const SharedState& state,
                  HttpResponse (*handler)(LockedDatabase&, const ServerUser&, const HttpRequest&, Kind), Kind kind) {
  return signed_in(state, [handler, kind](LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
    return handler(db, user, request, kind);
  });
}

}  // namespace

HttpResponse health_handler(ServerState& state) {
  std::int64_t users = 0;
  std::int64_t revision = 0;
  state.read_for_health([&](store::Connection& db) {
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
      .add_route("POST", "/api/v1/auth/logout", signed_in(state, logout_handler))
      .add_route("GET", "/api/v1/auth/profile", signed_in(state, profile_handler))
      .add_route("POST", "/api/v1/sync/push",
                 signed_in_after(state, read_push_request, push_handler, NulScope::path_and_query))
      .add_route("GET", "/api/v1/sync/pull", signed_in(state, pull_handler))
      .add_route("GET", "/api/v1/sync/origin", signed_in(state, origin_handler))
      .add_route("GET", "/api/v1/workspaces", signed_in(state, list_workspaces_handler))
      .add_route("POST", "/api/v1/workspaces", signed_in(state, create_workspace_handler))
      .add_route("POST", "/api/v1/workspaces/join", signed_in(state, join_workspace_handler))
      .add_route("GET", "/api/v1/workspaces/{id}/members", signed_in(state, list_members_handler))
      .add_route("PATCH", "/api/v1/workspaces/{id}/members/{user}",
                 signed_in(state, change_member_handler, MethodKind::read_or_change))
      .add_route("DELETE", "/api/v1/workspaces/{id}/members/{user}",
                 signed_in(state, change_member_handler, MethodKind::write_or_remove))
      .add_route("GET", "/api/v1/workspaces/{id}/invites",
                 signed_in(state, invites_handler, MethodKind::read_or_change))
      .add_route("POST", "/api/v1/workspaces/{id}/invites",
                 signed_in(state, invites_handler, MethodKind::write_or_remove))
      .add_route("DELETE", "/api/v1/workspaces/{id}/invites/{invite}", signed_in(state, revoke_invite_handler))
      .add_route("PATCH", "/api/v1/workspaces/{id}", signed_in(state, update_workspace_handler))
      .add_route("GET", "/api/v1/workspaces/{id}/visibility/{observer}",
                 signed_in(state, visibility_handler, MethodKind::read_or_change))
      .add_route("PUT", "/api/v1/workspaces/{id}/visibility/{observer}",
                 signed_in(state, visibility_handler, MethodKind::write_or_remove))
      .add_route("GET", "/api/v1/notifications", signed_in(state, list_notifications_handler))
      .add_route("POST", "/api/v1/notifications/ack", signed_in(state, ack_notifications_handler))
      .add_route("GET", "/api/v1/time-entries", signed_in(state, team_entries_handler))
      // Routes the desktop calls beyond the sync interface proper.
      .add_route("POST", "/api/v1/auth/password", signed_in(state, change_password_handler))
      .add_route("PATCH", "/api/v1/auth/profile", signed_in(state, update_profile_handler))
      .add_route("POST", "/api/v1/workspaces/{id}/archive",
                 signed_in(state, archive_workspace_handler, ArchiveAction::archive))
      .add_route("POST", "/api/v1/workspaces/{id}/restore",
                 signed_in(state, archive_workspace_handler, ArchiveAction::restore))
      .add_route("DELETE", "/api/v1/workspaces/{id}", signed_in(state, delete_workspace_handler))
      .add_route("PATCH", "/api/v1/time-entries/{id}/owner", signed_in(state, entry_owner_handler));
  return router;
}

}  // namespace th::server
