// The online steps of the sign-in: the token exchange, the server's identity stored on the device, the session restore and the password change on the server.
//
// The command layer runs them in order, with its locks, from one file
// (commands/account_commands.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/accounts.hpp"
#include "records/wire.hpp"
#include "state/sign_in.hpp"
#include "store/database.hpp"
#include "sync/client.hpp"
#include "sync/session.hpp"

namespace th::sync {

inline constexpr std::string_view kIdentityAdoptedEvent = "identity-adopted";

// The sign-in exchange on the command agent against `base`: tokens, or none
// for every kind of failure but a server whose disk is full, which is the
// error. The server's own message is never passed on.
Result<std::optional<records::OnlineTokenResponse>> request_sign_in_tokens(const std::string& base,
                                                                           const state::OnlineAccount& account,
                                                                           std::string_view password);

// What storing the server's identity of an account left.
struct StoredIdentity {
  records::LocalUser user;     // the account as stored under the server's id
  bool account_moved = false;  // the local account `account.id` moved to the server's id
};
// Stores the server's identity of the account the grant names. The caller
// has proven the account `account.id` (its password, its PIN, or the
// automatic sign-in); any other local account the grant would take over
// must match the password itself, else the sign-in is refused with the
// wrong-password text and nothing is stored. Store lock held.
Result<StoredIdentity> store_server_identity(store::Connection& db, const state::OnlineAccount& account,
                                             const records::OnlineTokenResponse& tokens, std::string_view password);

// A session from the stored refresh token, else the stored server password
// (the names from `sign_in_names`), when a server is configured and no
// session exists. Silent; true when a session was made.
bool restore_online_session(const WorkerContext& context, const std::string& user_id, const LoginLookup& sign_in_names);

// Sends the change when the current session is the user's. Without a typed
// current password the stored server password stands in for it. A 401 about
// the token renews the session once before the change is decided.
state::ServerPasswordChange change_server_password(const WorkerContext& context, std::string_view user_id,
                                                   const std::optional<std::string>& current_password,
                                                   std::string_view new_password);

}  // namespace th::sync
