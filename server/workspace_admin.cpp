// The owner's archive, restore and delete of a team workspace.
#include "server/auth.hpp"
#include "server/detail/member_stops.hpp"
#include "server/log.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"

namespace th::server {
namespace {

using store::Statement;

// The checks every one of these routes runs: the id, the owner, a team
// workspace. The answer when one fails, else none.
std::optional<HttpResponse> refuse(const LockedDatabase& db, const std::string& workspace_id,
                                   const std::string& caller) {
  if (auto owner = require_role(db.connection(), workspace_id, caller); !owner) {
    if (owner.error().kind() == ErrorKind::not_allowed) return refuse(Refusal::forbidden, owner.error().text());
    return internal(owner.error());
  }
  auto personal =
      Statement::prepare(db.connection(), "SELECT 1 FROM workspaces WHERE workspace_id = ?1 AND is_personal = 1");
  if (!personal) return internal(personal.error());
  if (auto bound = personal->bind(workspace_id); !bound) return internal(bound.error());
  auto row = personal->step();
  if (!row) return internal(row.error());
  if (*row) return refuse(Refusal::forbidden, "forbidden: the personal workspace cannot be changed this way");
  return std::nullopt;
}

std::optional<std::string> workspace_capture(const HttpRequest& request) { return path_param(request, "id"); }

}  // namespace

HttpResponse archive_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request,
                                       ArchiveAction action) {
  auto workspace_id = workspace_capture(request);
  if (!workspace_id) return refuse(Refusal::invalid_request, "workspace id is required");
  if (auto refused = refuse(db, *workspace_id, user.id)) return *refused;
  std::string now = db.state().now_text();
  auto statement = Statement::prepare(
      db.connection(), "UPDATE workspaces SET archived_at = ?2, updated_at = ?3 WHERE workspace_id = ?1");
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind_one(1, *workspace_id, store::BindLifetime::copy); !bound)
    return internal(bound.error());
  if (auto bound = statement->bind_one(3, now, store::BindLifetime::copy); !bound) return internal(bound.error());
  if (action == ArchiveAction::archive) {
    if (auto bound = statement->bind_at(2, store::BindLifetime::copy, now); !bound) return internal(bound.error());
  } else {
    if (auto bound = statement->bind_at(2, store::BindLifetime::copy, nullptr); !bound) return internal(bound.error());
  }
  if (auto done = statement->run(); !done) return internal(done.error());
  return empty_json_response(200);
}

HttpResponse delete_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  auto workspace_id = workspace_capture(request);
  if (!workspace_id) return refuse(Refusal::invalid_request, "workspace id is required");
  if (auto refused = refuse(db, *workspace_id, user.id)) return *refused;
  // Every member loses the workspace at once; its synced rows stay stored but
  // no account can read or write them any more.
  auto remove = [&]() -> Status {
    auto transaction = TH_TRY(store::Transaction::begin_write(db.connection()));
    // Nobody can stop a timer in a workspace that is gone: each member's
    // running entry ends as their removal would end it.
    const auto makers = TH_TRY(store::query_rows(
        db.connection(), "SELECT user_id FROM workspace_members WHERE workspace_id = ?1 ORDER BY user_id",
        [](const Statement& row) { return row.text(0); }, *workspace_id));
    for (const std::string& maker : makers) TH_TRY_VOID(detail::stop_running_entries(db, *workspace_id, maker));
    for (const char* sql :
         {"DELETE FROM workspace_members WHERE workspace_id = ?1", "DELETE FROM workspaces WHERE workspace_id = ?1",
          "DELETE FROM workspace_invites WHERE workspace_id = ?1",
          "DELETE FROM workspace_member_visibility WHERE workspace_id = ?1",
          "DELETE FROM workspace_member_invites WHERE workspace_id = ?1"}) {
      auto statement = TH_TRY(Statement::prepare(db.connection(), sql));
      TH_TRY_VOID(statement.bind(*workspace_id));
      TH_TRY_VOID(statement.run());
    }
    return transaction.commit();
  };
  if (auto done = remove(); !done) return internal(done.error());
  return empty_json_response(200);
}

}  // namespace th::server
