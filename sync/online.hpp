// Online sign-in against the sync server, session restore, the server password change and the background sign-in threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "state/sign_in.hpp"

namespace th::sync {

inline constexpr std::string_view kIdentityAdoptedEvent = "identity-adopted";

// Signs the account in on the server (registering it there on a 401) and
// stores the server's identity of it on the device. The caller has proven
// the account `account.id` (its password, its PIN, or the automatic
// sign-in); any other local account the grant would take over must match
// the password itself, else the sign-in is refused with the wrong-password
// text and nothing is stored. None when no server is configured or the
// server granted nothing; the server's own message is never passed on.
state::OnlineSignInOutcome online_sign_in(state::AppState& state, const state::OnlineAccount& account,
                                          std::string_view password);

// A session from the stored refresh token, else the stored server password,
// when a server is configured and no session exists. Silent.
void restore_online_session(state::AppState& state, std::string_view user_id);

// Sends the change when the current session is the user's. Without a typed
// current password the stored server password stands in for it. A 401 about
// the token renews the session once before the change is decided.
state::ServerPasswordChange change_server_password(state::AppState& state, std::string_view user_id,
                                                   const std::optional<std::string>& current_password,
                                                   std::string_view new_password);

// The three above, as the shell's sign-in commands take them.
state::OnlineServices online_services();

// The two start functions below start their thread in the state's set
// (AppState::background), which joins it at the state's end.
//
// Thread body of the automatic sign-in: online with the stored server
// password (announcing "identity-adopted" with the account), else a restore;
// then wakes the worker. `shell` may be null (headless).
void adopt_online_identity(state::AppState& state, state::AppShell* shell, const std::string& user_id);
void start_auto_sign_in_thread(state::AppState& state, state::AppShell* shell, std::string user_id);

// Thread body of the session thread: a restore when the id is not empty, then a wake.
void restore_session_and_wake(state::AppState& state, const std::string& user_id);
void start_session_thread(state::AppState& state, std::string user_id);

}  // namespace th::sync
