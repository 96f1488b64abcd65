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

namespace {

// Equal apart from the time of the last change, which moves without anything the user sees.
bool same_but_stamp(records::RemoteWorkspace a, const records::RemoteWorkspace& b) {
  a.updated_at = b.updated_at;
  return a == b;
}

}  // namespace

Result<WorkspaceListChange> take_workspace_list(store::Connection& db, std::string_view user_id,
                                                const std::vector<records::RemoteWorkspace>& before,
                                                const records::WorkspaceList& list) {
  TH_TRY_VOID(store::adopt_into_personal_workspace(db, user_id, list.workspaces));
  // Without a second read nothing is deleted on its account.
  const std::vector<records::RemoteWorkspace> after = TH_TRY(store::load_workspaces(db, user_id));
  WorkspaceListChange change;
  std::set<std::string> after_ids;
  for (const records::RemoteWorkspace& workspace : after) {
    after_ids.insert(workspace.id);
    // A role, name, colour, archive or settings change is a change of the list
    // too: the interface takes the user's role and the rights it shows from it.
    auto earlier = std::ranges::find(before, workspace.id, &records::RemoteWorkspace::id);
    if (earlier == before.end() || !same_but_stamp(*earlier, workspace)) change.changed = true;
    // Made an observer: what was theirs to send goes on in their personal
    // workspace, as after a removal, instead of waiting for a right they lost.
    if (earlier != before.end() && !workspace.is_personal && earlier->role != "observer" &&
        workspace.role == "observer") {
      auto kept = store::keep_own_work_of_a_watched_team(db, user_id, workspace.id);
      if (!kept) continue;
      change.dropped = true;
      if (kept->entries > 0)
        change.kept.push_back(json::Value{{"entries", kept->entries}, {"workspace", workspace.name}});
      change.undone += kept->undone;
      if (kept->follow_timer_to) change.follow_timer_to = kept->follow_timer_to;
    }
  }
  for (const records::RemoteWorkspace& workspace : before) {
    if (after_ids.contains(workspace.id)) continue;
    change.changed = true;
    if (workspace.is_personal) continue;  // a personal workspace's data is never deleted here
    change.removed.push_back(workspace.name);
    if (std::ranges::find(list.removed_from, workspace.id) != list.removed_from.end()) {
      change.removed_from.push_back(workspace.name);
    }
    // A failure leaves the workspace's rows as they are, the user's own work among them.
    auto kept = store::remove_workspace_keeping_own_work(db, user_id, workspace.id);
    if (kept) change.dropped = true;
    if (kept && *kept > 0) change.kept.push_back(json::Value{{"entries", *kept}, {"workspace", workspace.name}});
  }
  return change;
}

void tell_workspace_change(records::SyncStatus& status, WorkspaceListChange change) {
  ++status.workspaces_rev;
  if (change.dropped) ++status.pull_merged_rev;
  status.workspaces_removed = std::move(change.removed);
  status.workspaces_removed_from = std::move(change.removed_from);
  status.workspaces_kept = std::move(change.kept);
}

Result<std::vector<records::RemoteWorkspace>> adopt_workspaces(store::Connection& db, std::string_view user_id,
                                                               const records::WorkspaceList& list,
                                                               store::Guarded<records::SyncStatus>& sync_status) {
  const std::vector<records::RemoteWorkspace> before = TH_TRY(store::load_workspaces(db, user_id));
  WorkspaceListChange change = TH_TRY(take_workspace_list(db, user_id, before, list));
  // The timer runs on where it went: the view follows it, as the cycle's does.
  if (change.follow_timer_to) TH_TRY_VOID(store::store_active_workspace(db, user_id, *change.follow_timer_to));
  TH_TRY(store::resolve_active_workspace(db, user_id));
  auto cached = TH_TRY(store::load_workspaces(db, user_id));
  // Told here as the cycle tells it: left to the cycle, it would no longer
  // see the change, and nothing would be said.
  if (!change.removed.empty() || !change.kept.empty() || change.follow_timer_to || change.dropped) {
    auto status = sync_status.lock();
    if (!status.poisoned()) tell_workspace_change(*status, std::move(change));
  }
  return cached;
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
