// Administration of a team workspace: members, invite codes and the
// per-observer visibility lists.
#pragma once

#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/state.hpp"

namespace th::server {

// Which of a route's two methods a shared handler serves.
enum class MethodKind { read_or_change, write_or_remove };

HttpResponse list_members_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
// PATCH (role change) with read_or_change, DELETE (removal) with write_or_remove.
HttpResponse change_member_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request,
                                   MethodKind kind);
// GET (list) with read_or_change, POST (create) with write_or_remove.
HttpResponse invites_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request, MethodKind kind);
HttpResponse revoke_invite_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
// GET (read) with read_or_change, PUT (replace) with write_or_remove.
HttpResponse visibility_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request,
                                MethodKind kind);

// "TH-XXXX-XXXX" from the 32 symbols without I, O, 0 and 1.
Result<std::string> new_invite_code();

}  // namespace th::server
