// Member, invite and visibility commands: one authorised request each, answered as the server answered; the member list is also cached.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/detail/handlers.hpp"
#include "commands/detail/server_kit.hpp"
#include "records/wire.hpp"
#include "store/workspaces.hpp"

namespace th::commands::detail {
namespace {

std::string team_path(std::string_view workspace_id, std::string_view rest) {
  return "/workspaces/" + segment(workspace_id) + std::string(rest);
}

Result<Body> one_request(const Call& call, std::string method, std::string path,
                         std::optional<json::Value> body = std::nullopt) {
  return Body([&state = call.state, method = std::move(method), path = std::move(path), body = std::move(body)] {
    return answer_server(sync::server_request(server_context(state), method, path, body));
  });
}

// The members of an answer: none when it is no object or has no list.
Result<std::vector<records::RemoteMember>> members_of(const json::Value& answer) {
  if (!answer.is_object()) return std::vector<records::RemoteMember>{};
  auto found = answer.find("members");
  if (found == answer.end()) return std::vector<records::RemoteMember>{};
  return json::reader_for<records::RemoteMember>().read_list(*found);
}

}  // namespace

Result<Body> prepare_list_workspace_members(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  return Body([&state = call.state, workspace_id = std::move(workspace_id)]() -> Answer {
    auto answered = sync::server_request(server_context(state), "GET", team_path(workspace_id, "/members"));
    if (!answered) return failure(answered.error());
    auto members = members_of(*answered);
    if (!members) return failure(members.error().text());
    // The reports' member names come from this cache; a cache that cannot be
    // written keeps its older list and the answer stands.
    [[maybe_unused]] const Status cached = with_store(
        state, [&](store::Connection& db) { return store::replace_workspace_members(db, workspace_id, *members); });
    return answer(*members);
  });
}

Result<Body> prepare_update_member(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string role = TH_TRY(arg<std::string>(call, "role"));
  auto color = TH_TRY(arg<std::optional<std::string>>(call, "color"));
  auto display_name = TH_TRY(arg<std::optional<std::string>>(call, "displayName"));
  json::Value body = json::Value::object();
  body["color"] = color.value_or(std::string());
  body["display_name"] = display_name.value_or(std::string());
  body["role"] = std::move(role);
  return one_request(call, "PATCH", team_path(workspace_id, "/members/" + segment(user_id)), std::move(body));
}

Result<Body> prepare_remove_member(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return one_request(call, "DELETE", team_path(workspace_id, "/members/" + segment(user_id)));
}

Result<Body> prepare_create_invite(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  std::string role = TH_TRY(arg<std::string>(call, "role"));
  json::Value body = json::Value::object();
  body["role"] = std::move(role);
  return one_request(call, "POST", team_path(workspace_id, "/invites"), std::move(body));
}

Result<Body> prepare_list_invites(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  return one_request(call, "GET", team_path(workspace_id, "/invites"));
}

Result<Body> prepare_revoke_invite(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  std::string invite_id = TH_TRY(arg<std::string>(call, "inviteId"));
  return one_request(call, "DELETE", team_path(workspace_id, "/invites/" + segment(invite_id)));
}

Result<Body> prepare_get_visibility(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  std::string observer = TH_TRY(arg<std::string>(call, "observer"));
  return Body([&state = call.state, path = team_path(workspace_id, "/visibility/" + segment(observer))]() -> Answer {
    auto answered = sync::server_request(server_context(state), "GET", path);
    if (!answered) return failure(answered.error());
    // The server names the list `visible_user_ids`; the interface reads it as
    // `subjects`. Both are answered, so neither side reads an empty list.
    json::Value reply = *answered;
    if (reply.is_object() && !reply.contains("subjects")) {
      auto list = reply.find("visible_user_ids");
      reply["subjects"] = list != reply.end() && list->is_array() ? *list : json::Value::array();
    }
    return answer(reply);
  });
}

Result<Body> prepare_set_visibility(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  std::string observer = TH_TRY(arg<std::string>(call, "observer"));
  auto subjects = TH_TRY(arg<std::vector<std::string>>(call, "subjects"));
  // The server reads the list under this key; under the interface's own name
  // it would empty the observer's list instead.
  json::Value body = json::Value::object();
  body["visible_user_ids"] = json::Value::array();
  for (std::string& subject : subjects) body["visible_user_ids"].push_back(std::move(subject));
  return one_request(call, "PUT", team_path(workspace_id, "/visibility/" + segment(observer)), std::move(body));
}

}  // namespace th::commands::detail
