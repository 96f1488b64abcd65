// The authorised JSON request of the command bodies, the workspace cache refresh and the rename offer.
#include "sync/server_requests.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/text/text.hpp"
#include "state/messages.hpp"
#include "state/sync_worker.hpp"
#include "store/workspace_adoption.hpp"
#include "store/workspaces.hpp"
#include "sync/answers.hpp"
#include "sync/client.hpp"
#include "sync/http.hpp"

namespace th::sync {
namespace {

Method method_named(std::string_view method) {
  if (method == "PUT") return Method::put;
  if (method == "POST") return Method::post;
  if (method == "PATCH") return Method::patch;
  if (method == "DELETE") return Method::del;
  return Method::get;
}

// The one authorised send, on the command agent and without renewal.
Result<HttpResponse> send_command(const WorkerContext& context, HttpRequest request) {
  return send_authorised(context, *command_http_agent(), std::move(request), Renewal::never);
}

// The body of an answer read to its end, or why it was not.
Result<std::string> whole_body(const HttpResponse& answer) {
  if (answer.body_fault != BodyFault::none) return fail_text(answer.body_error);
  if (answer.body.size() > kMaxCommandAnswerBytes) {
    return fail_text(state::tr("sync.answer_too_large"));
  }
  return answer.body;
}

}  // namespace

Result<json::Value> server_request(const WorkerContext& context, std::string_view method, std::string_view path,
                                   const std::optional<json::Value>& body) {
  const std::string base = sync_api_base(context);
  if (base.empty()) return fail(Error::of_kind(ErrorKind::no_server, std::string(kNoServerText)));
  HttpRequest request = server_call(method_named(method), base + std::string(path), body);

  auto answer = send_command(context, std::move(request));
  if (!answer) return fail(std::move(answer).error());
  const std::string text = TH_TRY(whole_body(*answer));
  if (answer->status < 200 || answer->status > 299) return fail(refusal_error(answer->status, text));
  if (records::is_unicode_blank(text)) return json::Value(nullptr);
  auto parsed = json::parse(text);
  if (!parsed) return fail(std::move(parsed).error());
  return std::move(*parsed);
}

Result<records::WorkspaceList> request_workspaces(const WorkerContext& context) {
  const std::string base = sync_api_base(context);
  if (base.empty()) return fail(Error::of_kind(ErrorKind::no_server, "no server configured"));
  auto answer = send_command(context, server_call(Method::get, base + "/workspaces"));
  if (!answer) return fail(std::move(answer).error());
  if (!answer->success()) return fail(refusal_error(answer->status, answer->body));
  return read_json_answer<records::WorkspaceList>(*answer);
}

Result<std::vector<records::RemoteWorkspace>> adopt_workspaces(store::Connection& db, std::string_view user_id,
                                                               const records::WorkspaceList& list,
                                                               store::Guarded<records::SyncStatus>& sync_status) {
  auto earlier = store::load_workspaces(db, user_id);
  if (!earlier) return fail(std::move(earlier).error());
  if (auto adopted = store::adopt_into_personal_workspace(db, user_id, list.workspaces); !adopted) {
    return fail(std::move(adopted).error());
  }
  if (auto active = store::resolve_active_workspace(db, user_id); !active) {
    return fail(std::move(active).error());
  }
  auto cached = store::load_workspaces(db, user_id);
  if (!cached) return fail(std::move(cached).error());
  // A team that left the list here is removed as the sync cycle removes it: its
  // data goes and its name is reported. Left to the cycle, the cycle would no
  // longer see it leave, and the data would stay on the disk.
  std::set<std::string> kept;
  for (const records::RemoteWorkspace& workspace : *cached) kept.insert(workspace.id);
  std::vector<std::string> removed;
  std::vector<std::string> removed_from;
  json::Value moved = json::Value::array();
  for (const records::RemoteWorkspace& workspace : *earlier) {
    if (workspace.is_personal || kept.contains(workspace.id)) continue;
    removed.push_back(workspace.name);
    if (std::ranges::find(list.removed_from, workspace.id) != list.removed_from.end()) {
      removed_from.push_back(workspace.name);
    }
    auto own = store::remove_workspace_keeping_own_work(db, user_id, workspace.id);
    if (own && *own > 0) moved.push_back(json::Value{{"entries", *own}, {"workspace", workspace.name}});
  }
  if (!removed.empty()) {
    auto status = sync_status.lock();
    if (!status.poisoned()) {
      ++status->workspaces_rev;
      status->workspaces_removed = std::move(removed);
      status->workspaces_removed_from = std::move(removed_from);
      status->workspaces_kept = std::move(moved);
    }
  }
  return std::move(*cached);
}

bool patch_workspace_meta(const WorkerContext& context, std::string_view workspace_id, std::string_view name,
                          std::string_view color) {
  const std::string base = sync_api_base(context);
  if (base.empty()) return false;
  if (!session_access_token(context)) return false;
  json::Value body = json::Value::object();
  body["name"] = std::string(name);
  if (!color.empty()) body["color"] = std::string(color);
  HttpRequest request = server_call(Method::patch, base + "/workspaces/" + path_segment(workspace_id), body);
  auto answer = send_command(context, std::move(request));
  return answer && answer->success();
}

}  // namespace th::sync
