// Keeping the records' is_synced flags and the sync queue in step: full re-sync, back-fill, marking sent.
//
// Every unsent record should be queued exactly once. None of these opens a
// transaction except clear_sync_data: after a failure the work done so far
// stays, and a later run picks up the rest, since the back-fills skip what is
// already queued. A soft-deleted record is always queued as a "delete" that
// carries its deleted_at, never as a "create" that would make the server
// store it live.
#pragma once

#include <string_view>

#include "records/base/error.hpp"
#include "store/database.hpp"

namespace th::store {

// Prepares a full re-sync of the user: forgets the queue and the push and
// pull stamps (the pull cursors stay), flags every record unsent and queues
// them all again, references first, then entries, then the settings with a
// stamp of now.
Status requeue_everything(Connection& db, std::string_view user_id);

// The server went back (put back from a copy, or replaced): forgets the
// user's pull cursors and queues, unless already queued, every time entry the
// user may change (see EntryRights: in a team they own, everyone's), their
// clients, projects and tags (those they made, and all of their personal
// workspace and of teams they own) and their settings with the stored stamp.
// Re-sending what the server holds is harmless: the last write wins. All or
// nothing.
Status requeue_for_server_that_went_back(Connection& db, std::string_view user_id);

// Queues every client, project and tag of the user that is flagged unsent and
// has no queued operation: "create" with the row's fields, or "delete" with
// them and its deleted_at when the row is soft-deleted.
Status queue_unsynced_references(Connection& db, std::string_view user_id);
// The same for the user's unsent time entries, with the entry's full payload,
// but only those the user may change (see EntryRights), as the full re-sync.
Status queue_unsynced_entries(Connection& db, std::string_view user_id);

// Flags the user's clients, projects and tags as sent once no queued
// operation for them is left. Time entries are not handled here.
Status mark_pushed_references_synced(Connection& db, std::string_view user_id);

// Flags one client unsent again (the server refused a project for lacking
// it), so that the next back-fill queues it. Note the argument order.
Status flag_client_unsynced(Connection& db, std::string_view client_ref_id, std::string_view user_id);

// Forgets what the store learned from a server for the user (cursors, stamps,
// the team workspaces and the member cache, an active workspace no longer
// cached), all or nothing. The personal workspace, queued operations and the
// records stay.
Status clear_sync_data(Connection& db, std::string_view user_id);

}  // namespace th::store
