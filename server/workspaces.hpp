// Team workspaces and roles: the owner check, the membership test, the readable
// workspaces, the per-user rows and the four workspace routes.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "records/error.hpp"
#include "server/http.hpp"
#include "server/state.hpp"

namespace th::server {

enum class WorkspaceKind { team, personal };

// Success only for the workspace's owner; otherwise an error whose text is the
// refusal ("forbidden: ...") or the database's message. Callers answer 403.
Status require_role(sqlite3* db, std::string_view workspace_id, std::string_view user_id);
// Any role counts, observers included.
Result<bool> is_workspace_member(sqlite3* db, std::string_view workspace_id, std::string_view user_id);
// The workspaces the user may read: memberships with an unarchived per-user
// row first, then personal rows without one, each group by id.
Result<std::vector<std::string>> accessible_workspaces(store::Connection& db, std::string_view user_id);
// True when some account's row marks the workspace personal.
Result<bool> is_personal_workspace(sqlite3* db, std::string_view workspace_id);
// Inserts the user's row, or updates only name, role and time of an existing one.
Status upsert_workspace_row(sqlite3* db, std::string_view workspace_id, std::string_view user_id,
                            std::string_view name, std::string_view role, WorkspaceKind kind,
                            std::string_view now_text);

HttpResponse list_workspaces_handler(ServerState& state, const HttpRequest& request);
HttpResponse create_workspace_handler(ServerState& state, const HttpRequest& request);
HttpResponse update_workspace_handler(ServerState& state, const HttpRequest& request);
HttpResponse join_workspace_handler(ServerState& state, const HttpRequest& request);
// Owner only, team workspaces only: archive or restore every member's row,
// or remove the workspace with its memberships, invites and visibility lists.
enum class ArchiveAction { archive, restore };
HttpResponse archive_workspace_handler(ServerState& state, const HttpRequest& request, ArchiveAction action);
HttpResponse delete_workspace_handler(ServerState& state, const HttpRequest& request);

}  // namespace th::server
