// The sign-in path over the shared state: its locks in turn, its online steps, and the session threads.
//
// These take more than one lock in turn and wait on the server between them,
// so they are no store step; the account commands run them, the device and
// server commands start the session thread.
//
// Every command names its user in its arguments; what a sign-in leaves
// behind is last_user_id in config.json, last_login_at in the store, the
// user's personal workspace and, where the server was reached, an online
// session. The store's steps are the shell's (shell/accounts.hpp), the
// online ones the sync client's (sync/online.hpp), handed in as
// OnlineServices so that a test can stand in for the server.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/accounts.hpp"
#include "records/results.hpp"
#include "shell/accounts.hpp"
#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "state/sign_in.hpp"

namespace th::commands::detail {

using shell::LoginResult;

// The online side of sign-in. Unset members act as if no server were configured.
struct OnlineServices {
  std::function<state::OnlineSignInOutcome(state::AppState& state, const state::OnlineAccount& account,
                                           std::string_view password)>
      sign_in;
  std::function<void(state::AppState& state, std::string_view user_id)> restore_session;
  std::function<state::ServerPasswordChange(state::AppState& state, std::string_view user_id,
                                            const std::optional<std::string>& current_password,
                                            std::string_view new_password)>
      change_password;
};

// --- the online steps, with their locks ---

// Signs the account in on the server (registering it there on a 401) and
// stores the server's identity of it on the device (sync::store_server_identity).
// None when no server is configured or the server granted nothing.
state::OnlineSignInOutcome online_sign_in(state::AppState& state, const state::OnlineAccount& account,
                                          std::string_view password);
// A session from the stored secrets when none exists, then a wake of the worker when one was made.
void restore_online_session(state::AppState& state, std::string_view user_id);
state::ServerPasswordChange change_server_password(state::AppState& state, std::string_view user_id,
                                                   const std::optional<std::string>& current_password,
                                                   std::string_view new_password);
// The three above.
OnlineServices online_services();

// Makes sure of the personal workspace, then records the user as last_user_id
// in config.json. Takes the store lock, then the configuration lock, in turn.
Status remember_last_user(state::AppState& state, std::string_view user_id);
// After an account moved to its server id: the automatic sign-in that named
// the old id names the new one, so it keeps working. A failed write leaves the old setting.
Status follow_account_move(state::AppState& state, std::string_view old_id, std::string_view new_id);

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

// --- the sign-in path ---

Result<LoginResult> sign_in_online(state::AppState& state, const OnlineServices& online, std::string_view login,
                                   std::string_view password);
Result<LoginResult> sign_in_with_pin(state::AppState& state, const OnlineServices& online, std::string_view user_id,
                                     std::string_view pin);
Status change_password(state::AppState& state, const OnlineServices& online, std::string_view user_id,
                       const std::optional<std::string>& current_password, std::string_view new_password);
// The automatic sign-in's account with its answer; none when it does not apply.
Result<std::optional<LoginResult>> find_auto_login_user(state::AppState& state);

}  // namespace th::commands::detail
