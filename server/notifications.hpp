// Notifications of shared workspaces and the team's time-entry feed.
#pragma once

#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/state.hpp"

namespace th::server {

// At most this many unseen notifications per answer, newest first.
inline constexpr int kNotificationPage = 100;
// At most this many entries in the team feed, latest start first.
inline constexpr int kTeamFeedRows = 1000;

HttpResponse list_notifications_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
HttpResponse ack_notifications_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
HttpResponse team_entries_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
// PATCH /api/v1/time-entries/{id}/owner: the workspace's owner names another
// member as the entry's creator.
HttpResponse entry_owner_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);

}  // namespace th::server
