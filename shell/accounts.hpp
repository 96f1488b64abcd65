// Local accounts: sign-in by password, PIN or automatically, the account and administrator commands, signing out.
//
// Every command names its user in its arguments; what a sign-in leaves
// behind is last_user_id in config.json, last_login_at in the store, the
// user's personal workspace and, where the server was reached, an online
// session. The online steps belong to the sync client, which the program's
// main hands down as state::OnlineServices (the shell never reaches the network).
//
// Refusals are errors whose user's text is a table message, the store's
// error or the poisoned-lock text. No password, PIN or token is ever part of one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/accounts.hpp"
#include "records/error.hpp"
#include "records/json.hpp"
#include "records/results.hpp"
#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "state/sign_in.hpp"
#include "store/database.hpp"

namespace th::shell {

// The answer of every sign-in command.
struct LoginResult {
  records::LocalUser user;
  bool has_refresh_token = false;  // completed online against the server
  bool offline = false;            // decided on the device while a server is configured
};
void write_json(json::Writer& writer, const LoginResult& result);

// An error unless the account exists and is the administrator. Store lock held.
Status require_admin(store::Connection& db, std::string_view actor_id);
// Whether the configuration names a server (false on a poisoned lock).
bool server_configured(state::AppState& state);

// --- sign-in and account commands ---

Result<LoginResult> sign_in_online(state::AppState& state, const state::OnlineServices& online, std::string_view login,
                                   std::string_view password);
Result<LoginResult> sign_in_with_pin(state::AppState& state, const state::OnlineServices& online,
                                     std::string_view user_id, std::string_view pin);
Status change_password(state::AppState& state, const state::OnlineServices& online, std::string_view user_id,
                       const std::optional<std::string>& current_password, std::string_view new_password);
Status set_auto_login(state::AppState& state, std::string_view user_id, bool enabled);
Result<records::AuthStatus> auth_status(state::AppState& state, std::string_view user_id);
Result<std::vector<records::LocalUser>> list_device_users(state::AppState& state);
Result<std::vector<records::LocalUser>> pin_users(state::AppState& state);
Result<bool> first_user_pending(state::AppState& state);
Status set_pin(state::AppState& state, std::string_view user_id, std::string_view pin,
               const std::optional<std::string>& current_password);
Status remove_pin(state::AppState& state, std::string_view user_id,
                  const std::optional<std::string>& current_password, const std::optional<std::string>& pin);
Status remove_password(state::AppState& state, std::string_view user_id, std::string_view current_password);

// Ends the online session whoever it belonged to and forgets the user's
// refresh token; the stored server password stays.
void sign_out(state::AppState& state, std::string_view user_id);

// The automatic sign-in: exactly one account, the administrator, named by
// auto_login_user_id. None when it does not apply.
Result<std::optional<LoginResult>> find_auto_login_user(state::AppState& state);

// --- administrator commands ---

Result<std::vector<records::UserOverview>> admin_users_overview(state::AppState& state, std::string_view actor_id);
Status admin_update_login(state::AppState& state, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_login);
Status admin_set_password(state::AppState& state, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_password);
Status admin_set_pin(state::AppState& state, std::string_view actor_id, std::string_view target_id,
                     std::string_view pin);
Status admin_remove_pin(state::AppState& state, std::string_view actor_id, std::string_view target_id);
// Removes the account with all its rows in one transaction, then both of its
// credential-store entries, and clears last_user_id when it named the target.
Status admin_delete_user(state::AppState& state, std::string_view actor_id, std::string_view target_id);

}  // namespace th::shell
