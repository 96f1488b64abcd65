// Workspace commands: the cached list and the active choice work on the device; creating, editing, archiving, deleting and joining ask the server.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/detail/handlers.hpp"
#include "commands/detail/server_kit.hpp"
#include "state/sync_worker.hpp"
#include "store/workspace_adoption.hpp"
#include "store/workspaces.hpp"
#include "sync/client.hpp"

namespace th::commands::detail {
namespace {

// The cache commands answer a poisoned lock in the cache's own words, a store
// error by its kind.
constexpr std::string_view kDbLockText = "db lock";

// Runs `work` on the cache connection. The guard lives until `work` has returned, so everything
// `work` does happens under one hold of the lock; a poisoned lock is answered without calling it.
template <class Work>
Answer with_cache(state::AppState& state, Work&& work) {
  auto guard = state.db.lock();
  if (guard.poisoned()) return failure(std::string(kDbLockText));
  return work(*guard);
}

// Turns a store result into an answer: the error, null for a Result<void>, otherwise the value.
// The choice is made with if constexpr because `*result` has no value to give for void and that
// branch must not be instantiated.
template <class T>
Answer answer_of(const Result<T>& result) {
  if (!result) return failure(result.error());
  if constexpr (std::is_void_v<T>) {
    return answer_null();
  } else {
    return answer(*result);
  }
}

// Nudges the sync worker. Callers do this after their own store work has succeeded, so the worker
// finds the change in place.
void wake(state::AppState& state) { state.sync_wake->wake(); }

// Reloads the current user's workspace cache from the server and answers it.
Result<std::vector<records::RemoteWorkspace>> fetch_workspaces(state::AppState& state) {
  const std::string user_id = state::current_user_id(state);
  // Without a signed-in user there is nobody to keep a list for, so this ends before any request
  // is made.
  if (user_id.empty()) return fail(Error::of_kind(ErrorKind::need_login, "not signed in"));
  // The request finishes before with_store is entered, so a slow server does not keep the store
  // from other commands.
  const records::WorkspaceList list = TH_TRY(sync::request_workspaces(server_context(state)));
  return with_store(
      state, [&](store::Connection& db) { return sync::adopt_workspaces(db, user_id, list, *state.sync_status); });
}

// After a request the server accepted: the cache follows, and a failed refresh
// only leaves it for the next cycle to bring up to date.
void refresh_cache(state::AppState& state) { (void)fetch_workspaces(state); }

// Sends one change and answers with the server's own reply, not with the reloaded list. A refused
// request returns before the refresh, leaving the cache as it was.
Answer request_then_refresh(state::AppState& state, std::string_view method, const std::string& path,
                            const std::optional<json::Value>& body) {
  auto answered = sync::server_request(server_context(state), method, path, body);
  if (!answered) return failure(answered.error());
  refresh_cache(state);
  return answer(*answered);
}

// Callers append a further step after the id, so the id is passed through segment() on its own and
// the slashes around it stay as written.
std::string workspace_path(std::string_view workspace_id) { return "/workspaces/" + segment(workspace_id); }

// Deletes in a fixed order: the local check, the server, the local data, then the active choice. A
// failure in the first two returns with the local data still in place.
Answer delete_workspace(state::AppState& state, const std::string& workspace_id) {
  const std::string user_id = state::current_user_id(state);
  // Refuses a personal workspace from the cached list, sparing the request. An id the list does
  // not hold passes this check and is left to the server.
  const Answer deletable = with_store(state, [&](store::Connection& db) -> Answer {
    auto cached = store::load_workspaces(db, user_id);
    if (!cached) return failure(cached.error());
    for (const records::RemoteWorkspace& workspace : *cached) {
      if (workspace.id == workspace_id && workspace.is_personal)
        return failure(state::tr("error.cannot_delete_personal"));
    }
    // Null here only means "go on"; the caller never sees this answer.
    return answer_null();
  });
  if (!deletable) return deletable;
  // Asked between the two store calls, so the store is not held during the request. Local data
  // goes only once the server has accepted.
  auto deleted = sync::server_request(server_context(state), "DELETE", workspace_path(workspace_id));
  if (!deleted) return failure(deleted.error());
  const Answer removed = with_store(state, [&](store::Connection& db) -> Answer {
    if (auto gone = store::delete_workspace_data_and_vacuum(db, user_id, workspace_id); !gone) {
      return failure(gone.error());
    }
    // The active choice must not keep naming the deleted workspace. With "w2" active and deleted
    // and "w1" personal, "w1" is stored; had "w3" been active, it would stay.
    auto active = store::load_active_workspace_id(db, user_id);
    if (!active) return failure(active.error());
    if (*active == workspace_id) {
      auto personal = store::load_personal_workspace_id(db, user_id);
      if (!personal) return failure(personal.error());
      // With no personal workspace found, the choice is not rewritten and the deletion still
      // counts as done.
      if (*personal) {
        if (auto stored = store::store_active_workspace(db, user_id, **personal); !stored) {
          return failure(stored.error());
        }
      }
    }
    return answer_null();
  });
  if (!removed) return removed;
  refresh_cache(state);
  wake(state);
  return answer_null();
}

// Saves name and colour on the device first, then offers them to the server. Once the local store
// succeeds the answer is null, whether or not the server could be reached.
Answer save_workspace_meta(state::AppState& state, const std::string& workspace_id, const std::string& name,
                           const std::string& color) {
  const std::string user_id = state::current_user_id(state);
  const Answer stored = with_store(state, [&](store::Connection& db) {
    return answer_result(store::store_workspace_meta(db, user_id, workspace_id, name, color));
  });
  // Nothing is sent when the change could not be kept locally, since there would be no pending
  // copy to retry from.
  if (!stored) return stored;
  // Kept as pending until the server has it: the worker offers it again.
  if (sync::patch_workspace_meta(server_context(state), workspace_id, name, color)) {
    // The pending mark goes only after the server took the change. A failed drop is ignored: the
    // edit is saved on both sides, and a mark that remains just offers the same values again.
    [[maybe_unused]] const Status dropped = with_store(
        state, [&](store::Connection& db) { return store::drop_workspace_update(db, user_id, workspace_id); });
  }
  refresh_cache(state);
  // If the patch above failed, this wake gives the worker an early chance to offer the pending
  // change.
  wake(state);
  return answer_null();
}

}  // namespace

Result<Body> prepare_list_workspaces(const Call& call) {
  return Body([&state = call.state] {
    // The user is looked up when the Body runs, not when it is prepared, and before the cache lock
    // is taken. This command makes no request, so the list can be read offline.
    const std::string user_id = state::current_user_id(state);
    return with_cache(state, [&](store::Connection& db) { return answer_of(store::load_workspaces(db, user_id)); });
  });
}

Result<Body> prepare_refresh_workspaces(const Call& call) {
  return Body([&state = call.state]() -> Answer {
    // Here the reload is the command itself, so its error is answered, where refresh_cache would
    // discard it.
    auto list = fetch_workspaces(state);
    if (!list) return failure(list.error());
    return answer(*list);
  });
}

Result<Body> prepare_active_workspace(const Call& call) {
  return Body([&state = call.state] {
    const std::string user_id = state::current_user_id(state);
    return with_cache(state,
                      [&](store::Connection& db) { return answer_of(store::resolve_active_workspace(db, user_id)); });
  });
}

Result<Body> prepare_set_active_workspace(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  return Body([&state = call.state, workspace_id = std::move(workspace_id)] {
    const std::string user_id = state::current_user_id(state);
    Answer stored = with_cache(state, [&](store::Connection& db) {
      return answer_of(store::store_active_workspace(db, user_id, workspace_id));
    });
    // Only a stored choice wakes the worker; after a failure there is nothing new for it to act
    // on.
    if (stored) wake(state);
    return stored;
  });
}

Result<Body> prepare_create_workspace(const Call& call) {
  std::string name = TH_TRY(arg<std::string>(call, "name"));
  auto color = TH_TRY(arg<std::optional<std::string>>(call, "color"));
  json::Value body = json::Value::object();
  body["name"] = std::move(name);
  // A missing colour is sent as an empty string, so the key is present in every request.
  body["color"] = color.value_or(std::string());
  return Body([&state = call.state, body = std::move(body)] {
    return request_then_refresh(state, "POST", "/workspaces", body);
  });
}

Result<Body> prepare_update_workspace(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  std::string name = TH_TRY(arg<std::string>(call, "name"));
  auto color = TH_TRY(arg<std::optional<std::string>>(call, "color"));
  auto notifications = TH_TRY(arg<std::optional<json::Value>>(call, "notifications"));
  json::Value body = json::Value::object();
  body["name"] = std::move(name);
  body["color"] = color.value_or(std::string());
  // Unlike the colour, absent notifications are left out of the body altogether, so the request
  // does not mention them.
  if (notifications) body["notifications"] = std::move(*notifications);
  // The path is built while the Body is being made, so the Body carries the finished path and
  // needs no workspace id.
  return Body([&state = call.state, path = workspace_path(workspace_id), body = std::move(body)] {
    return request_then_refresh(state, "PATCH", path, body);
  });
}

Result<Body> prepare_save_workspace_meta(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  std::string name = TH_TRY(arg<std::string>(call, "name"));
  auto color = TH_TRY(arg<std::optional<std::string>>(call, "color"));
  // The path is not prepared here as in the update command, because the Body needs the plain id
  // for the store too. A missing colour is saved as an empty string.
  return Body(
      [&state = call.state, workspace_id = std::move(workspace_id), name = std::move(name),
       color = color.value_or(std::string())] { return save_workspace_meta(state, workspace_id, name, color); });
}

Result<Body> prepare_set_workspace_archived(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  const bool archived = TH_TRY(arg<bool>(call, "archived"));
  // The wanted state is carried by the path alone: for the id "w1", true ends in "/w1/archive" and
  // false in "/w1/restore". That is why the request below has no body.
  std::string path = workspace_path(workspace_id) + (archived ? "/archive" : "/restore");
  return Body([&state = call.state, path = std::move(path)] {
    return request_then_refresh(state, "POST", path, std::nullopt);
  });
}

Result<Body> prepare_delete_workspace(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  return Body(
      [&state = call.state, workspace_id = std::move(workspace_id)] { return delete_workspace(state, workspace_id); });
}

Result<Body> prepare_join_workspace(const Call& call) {
  std::string code = TH_TRY(arg<std::string>(call, "code"));
  json::Value body = json::Value::object();
  body["code"] = std::move(code);  // as typed: the server trims it and reads it in capitals
  return Body([&state = call.state, body = std::move(body)]() -> Answer {
    // Sent directly and not through request_then_refresh, because some refusals get their own
    // wording before they are answered.
    auto joined = sync::server_request(server_context(state), "POST", "/workspaces/join", body);
    if (!joined) {
      // A code the server does not know or will not take is the user's typo or an old invite.
      const std::string_view code = sync::refusal_code(joined.error());
      if (code == "invalid_request" || code == "not_found") return failure(state::tr("error.invite_invalid"));
      // The one refusal of a known code: its holder was removed after it was made.
      if (code == "forbidden") return failure(state::tr("error.invite_removed"));
      // Any other failure, such as a lost connection, keeps its own error, so the user is not told
      // the code is wrong.
      return failure(joined.error());
    }
    // Brings the joined workspace into the cached list before the answer goes out; should the
    // reload fail, the join is still answered as done.
    refresh_cache(state);
    return answer(*joined);
  });
}

}  // namespace th::commands::detail
