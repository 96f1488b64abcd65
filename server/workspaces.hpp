// Team workspaces and roles: the owner check, the membership test, the readable
// workspaces, the per-user rows and the four workspace routes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/state.hpp"
#include "store/database.hpp"

namespace th::server {

enum class WorkspaceKind { team, personal };

// Success only for the workspace's owner; otherwise a refusal of kind
// not_allowed (callers answer 403 with its text) or the database's error.
Status require_role(store::Connection& db, std::string_view workspace_id, std::string_view user_id);
// Any role counts, observers included.
Result<bool> is_workspace_member(store::Connection& db, std::string_view workspace_id, std::string_view user_id);
// The workspaces the user may read: memberships with an unarchived per-user
// row first, then personal rows without one, each group by id.
Result<std::vector<std::string>> accessible_workspaces(store::Connection& db, std::string_view user_id);
// True when some account's row marks the workspace personal.
Result<bool> is_personal_workspace(store::Connection& db, std::string_view workspace_id);
// Inserts the user's row, or updates only name, role and time of an existing one.
Status upsert_workspace_row(store::Connection& db, std::string_view workspace_id, std::string_view user_id,
                            std::string_view name, std::string_view role, WorkspaceKind kind,
                            std::string_view now_text);

// Visibility lists: an observer whose list in a workspace names anyone sees
// there only their own entries and those of the members it names; with no
// list (or an empty one) they see every entry, as any member does.
// True when the user is such an observer in some workspace.
Result<bool> has_narrowed_view(store::Connection& db, std::string_view user_id);
// The condition that keeps the time entries of `time_entries` the user may
// see, the user's id bound at parameter `user_parameter`.
std::string visible_entries_condition(int user_parameter);
// True when the user's role or visibility list in one of the workspaces
// changed after the change number `since`: what their desktop holds of those
// workspaces may no longer be what they may see.
Result<bool> visibility_changed_since(store::Connection& db, std::string_view user_id,
                                      const std::vector<std::string>& scope, std::int64_t since);

HttpResponse list_workspaces_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
HttpResponse create_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
HttpResponse update_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
HttpResponse join_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
// Owner only, team workspaces only: archive or restore every member's row,
// or remove the workspace with its memberships, invites and visibility lists.
enum class ArchiveAction { archive, restore };
HttpResponse archive_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request,
                                       ArchiveAction action);
HttpResponse delete_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);

}  // namespace th::server
