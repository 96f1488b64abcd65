// The workspace cache, the pending renames, the member cache and the active workspace.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/wire.hpp"
#include "store/database.hpp"

namespace th::store {

// The pair every scoped list and look-up binds into its condition
// "(?a IS NULL OR workspace_id = ?a OR (?b = 1 AND workspace_id IS NULL))".
struct WorkspaceScope {
  std::optional<std::string> workspace_id;  // none: every row of the user
  std::int64_t personal = 0;                // 1: rows without a workspace count too

  bool operator==(const WorkspaceScope&) const = default;
};

// A rename or recolouring made here that the server has not accepted yet.
struct PendingWorkspaceUpdate {
  std::string workspace_id;
  std::string name;   // NULL reads as the empty text
  std::string color;  // NULL reads as the empty text

  bool operator==(const PendingWorkspaceUpdate&) const = default;
};

// What the reports need of a member.
struct MemberDetails {
  std::string label;
  std::optional<std::string> color;
  bool removed = false;  // the stored status is exactly "removed"
  std::string email;

  bool operator==(const MemberDetails&) const = default;
};

Result<std::vector<records::RemoteWorkspace>> load_workspaces(Connection& db, std::string_view user_id);
// An empty stored text comes back as it is; no row and NULL give none.
Result<std::optional<std::string>> load_active_workspace_id(Connection& db, std::string_view user_id);
Result<WorkspaceScope> active_workspace_scope(Connection& db, std::string_view user_id);
// Creates the settings row when missing; the id is not checked against the cache.
Status store_active_workspace(Connection& db, std::string_view user_id, std::string_view workspace_id);
// The valid active workspace, falling back (and storing the fallback) when the
// stored one is not cached. An empty cache never clears a stored id.
Result<std::optional<std::string>> resolve_active_workspace(Connection& db, std::string_view user_id);
Result<std::optional<std::string>> load_personal_workspace_id(Connection& db, std::string_view user_id);
// The personal workspace, made locally (new id, the user's name) when none is cached.
Result<std::string> ensure_personal_workspace(Connection& db, std::string_view user_id);
// Replaces the user's cache with the server's list in one transaction; pending
// renames stay applied over the server's names.
Status replace_workspaces_cache(Connection& db, std::string_view user_id,
                                const std::vector<records::RemoteWorkspace>& workspaces);
// Not atomic: a failure leaves the members stored before it.
Status replace_workspace_members(Connection& db, std::string_view workspace_id,
                                 const std::vector<records::RemoteMember>& members);
Result<std::map<std::string, MemberDetails>> load_workspace_members(Connection& db, std::string_view workspace_id);
// Records a rename made here (outbox and cache together); an empty id does nothing.
Status store_workspace_meta(Connection& db, std::string_view user_id, std::string_view workspace_id,
                            std::string_view name, std::string_view color);
Result<std::vector<PendingWorkspaceUpdate>> load_workspace_updates(Connection& db, std::string_view user_id);
Status drop_workspace_update(Connection& db, std::string_view user_id, std::string_view workspace_id);

}  // namespace th::store
