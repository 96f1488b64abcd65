// The sign-in, account and administrator commands' bodies over the shared state, as their command file runs them.
//
// Every command names its user in its arguments; what a sign-in leaves
// behind is last_user_id in config.json, last_login_at in the store, the
// user's personal workspace and, where the server was reached, an online
// session. The store's steps are the shell's (shell/accounts.hpp), the
// online ones the sync client's, handed in as state::OnlineServices so that
// a test can stand in for the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/accounts.hpp"
#include "records/results.hpp"
#include "shell/accounts.hpp"
#include "state/app_state.hpp"
#include "state/sign_in.hpp"

namespace th::commands::detail {

using shell::LoginResult;

Result<LoginResult> sign_in_online(state::AppState& state, const state::OnlineServices& online, std::string_view login,
                                   std::string_view password);
Result<LoginResult> sign_in_with_pin(state::AppState& state, const state::OnlineServices& online,
                                     std::string_view user_id, std::string_view pin);
Status change_password(state::AppState& state, const state::OnlineServices& online, std::string_view user_id,
                       const std::optional<std::string>& current_password, std::string_view new_password);
Status set_auto_login(state::AppState& state, std::string_view user_id, bool enabled);
// The automatic sign-in's account with its answer; none when it does not apply.
Result<std::optional<LoginResult>> find_auto_login_user(state::AppState& state);
// Ends the online session whoever it belonged to and forgets the user's
// refresh token; the stored server password stays.
void sign_out(state::AppState& state, std::string_view user_id);

Result<records::AuthStatus> auth_status(state::AppState& state, std::string_view user_id);
Result<std::vector<records::LocalUser>> list_device_users(state::AppState& state);
Result<std::vector<records::LocalUser>> pin_users(state::AppState& state);
Result<bool> first_user_pending(state::AppState& state);
Status set_pin(state::AppState& state, std::string_view user_id, std::string_view pin,
               const std::optional<std::string>& current_password);
Status remove_pin(state::AppState& state, std::string_view user_id, const std::optional<std::string>& current_password,
                  const std::optional<std::string>& pin);
Status remove_password(state::AppState& state, std::string_view user_id, std::string_view current_password);

Result<std::vector<records::UserOverview>> admin_users_overview(state::AppState& state, std::string_view actor_id);
Status admin_update_login(state::AppState& state, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_login);
Status admin_set_password(state::AppState& state, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_password);
Status admin_set_pin(state::AppState& state, std::string_view actor_id, std::string_view target_id,
                     std::string_view pin);
Status admin_remove_pin(state::AppState& state, std::string_view actor_id, std::string_view target_id);
// The account, its rows and its secrets; then last_user_id, when it named the target.
Status admin_delete_user(state::AppState& state, std::string_view actor_id, std::string_view target_id);

}  // namespace th::commands::detail
