// Moving data made before the server's workspaces were known into the server's personal one, and removing a gone workspace.
//
// Both run on the caller's connection under the caller's lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/wire.hpp"
#include "store/database.hpp"

namespace th::store {

// With the server's (non-empty) workspace list: the user's rows without a
// workspace or in a personal workspace made here (or in an active workspace
// the server no longer lists) move to the server's personal workspace, with
// their queued operations, pending renames and the active workspace; they
// are queued again and the cache is replaced by the list. An empty list does
// nothing. Running it twice with the same list moves nothing the second time.
Status adopt_into_personal_workspace(Connection& db, std::string_view user_id,
                                     const std::vector<records::RemoteWorkspace>& workspaces);

// Removes, all or nothing, every local row of the user in the workspace, soft
// deleted ones too, and its members, cache rows, cursor and queued operations
// (named by the queue row or by the payload); nothing is queued for the server.
Status delete_workspace_data(Connection& db, std::string_view user_id, std::string_view workspace_id);
// Before a workspace the server no longer lists leaves this device: the
// user's own entries in it that the server has not taken yet (queued creates
// and edits of entries they made, not deleted) and their running timer, which
// keeps running there, are copied into their personal
// workspace under new ids and queued there, with copies of the clients,
// projects and tags of that workspace they refer to (a live one of the same
// name in the personal workspace is used instead). New ids, because the
// server may hold the old one in the gone workspace and never moves a row.
// Each copy keeps a link to its original (see
// fold_copies_into_returned_originals). Then the workspace's data goes as
// delete_workspace_data removes it; all or nothing. The number of entries
// kept; without a personal workspace none.
Result<std::int64_t> remove_workspace_keeping_own_work(Connection& db, std::string_view user_id,
                                                       std::string_view workspace_id);
// The same, then a VACUUM to give the space back; a failed VACUUM is returned
// after the data is gone.
Status delete_workspace_data_and_vacuum(Connection& db, std::string_view user_id, std::string_view workspace_id);

// A team where the user now only looks on: their own work the server has not
// taken (as remove_workspace_keeping_own_work keeps it, the running timer
// included) and their unsent clients,
// projects and tags of it are copied into their personal workspace under new
// ids and queued there. The originals, every queued change of the user's in
// the team, the others' entries held as the server sent them and the team's
// pull cursor go, so the next pull of the team brings
// its rows back as the server keeps them and nothing waits for a right the
// user no longer has. A timer of theirs that ran in the team runs on in the
// personal workspace. All or nothing. Without a personal workspace nothing
// changes and both counts are none.
struct WatchedTeamKeep {
  std::int64_t entries = 0;  // entries kept in the personal workspace
  std::int64_t undone = 0;   // queued deletes that went: the pull brings the server's rows back
  // The personal workspace, when a running timer moved there from the team
  // the view showed: the view is to follow it, as after a removal.
  std::optional<std::string> follow_timer_to{};
  bool operator==(const WatchedTeamKeep&) const = default;
};
Result<WatchedTeamKeep> keep_own_work_of_a_watched_team(Connection& db, std::string_view user_id,
                                                        std::string_view workspace_id);

// Removes, all or nothing, the time entries that others made (their author
// is not the user) and that the device holds as the server sent them, in the
// workspace (in every workspace when it is empty), with their tag links;
// nothing is queued. For a view the server has narrowed: what it sends
// afterwards is what the user may see.
Status drop_others_entries(Connection& db, std::string_view user_id, std::string_view workspace_id);

// Copies one live entry of a team that the user made, as this device holds
// it, with its references and tag links into their personal workspace under
// a new id, queued as a create; for a change of theirs the server no longer
// takes because the entry was handed to someone else. The name of the team
// it came from; none, with nothing changed, when the entry is not the user's,
// is gone, or lies in no team, or the user has no personal workspace.
Result<std::optional<std::string>> keep_entry_in_personal_workspace(Connection& db, std::string_view user_id,
                                                                    std::string_view entry_id);

// A copy kept at a workspace's removal meets its original again when the
// original is back on this device, live, in a team where the user may change
// it (re-invited, or re-sent by the owner to a server that went back): the
// work is to exist once, in the team. The copy is deleted here, queued; when
// it holds work the original lacks and is the newer (changed here after the
// copy, or copied from a change the server never took), that work is written
// onto the original first, queued, its references left as the team's. A
// running copy waits until it stops. The copies folded; all or nothing.
Result<std::int64_t> fold_copies_into_returned_originals(Connection& db, std::string_view user_id);
// The teams listed again, where the user may change their own entries, that
// an original of a live kept copy came from and that this device does not
// hold the original of: each is pulled, whichever workspace the view shows,
// until its originals are back.
Result<std::vector<std::string>> load_teams_awaiting_originals(Connection& db, std::string_view user_id);

}  // namespace th::store
