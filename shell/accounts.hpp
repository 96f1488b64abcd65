// Local accounts: the store's steps of the sign-in, account and administrator commands.
//
// The sign-in path itself, with its locks, the online steps and what it
// leaves in config.json, is the command layer's (commands/account_commands.cpp);
// each step here runs with the store lock held and is handed what it uses.
//
// Refusals are errors whose user's text is a table message or the store's
// error. No password, PIN or token is ever part of one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/accounts.hpp"
#include "records/base/error.hpp"
#include "records/config.hpp"
#include "records/json/json.hpp"
#include "records/results.hpp"
#include "state/app_shell.hpp"
#include "state/credential_store.hpp"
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

// An error unless the account exists and is the administrator.
Status require_admin(store::Connection& db, std::string_view actor_id);
// Whether the configuration names a server.
bool server_configured(const records::Config& config);

// --- the sign-in steps ---

// The account a password sign-in acts for, before the server is asked: an
// existing one (by login or e-mail) only with its own credential, else a new
// one under the typed login, the administrator when it is the first.
Result<state::OnlineAccount> sign_in_candidate(store::Connection& db, std::string_view typed_login,
                                               std::string_view password);
// The password sign-in decided on the device: the account is made when
// missing; one without any credential takes the password as its first.
// Answers the account as stored, its last login touched.
Result<records::LocalUser> sign_in_on_device(store::Connection& db, std::string_view typed_login,
                                             std::string_view password);
// The PIN sign-in on the device: the account, its last login touched.
Result<records::LocalUser> sign_in_by_pin(store::Connection& db, std::string_view user_id, std::string_view pin);
// The current password where the account has one; an account without a password needs no proof.
Status check_current_password(store::Connection& db, std::string_view user_id,
                              const std::optional<std::string>& current_password);
Status store_new_password(store::Connection& db, std::string_view user_id, std::string_view password);
// Whether the automatic sign-in may name the account: the one account of the device, its administrator.
Status check_auto_login(store::Connection& db, std::string_view user_id);
// The automatic sign-in's account: exactly one account, the administrator,
// named by the configuration's auto_login_user_id. None when it does not apply.
Result<std::optional<records::LocalUser>> auto_login_user(store::Connection& db, const records::Config& config);

// --- account commands ---

Result<records::AuthStatus> auth_status(store::Connection& db, std::string_view user_id);
Result<std::vector<records::LocalUser>> pin_users(store::Connection& db);
Result<bool> first_user_pending(store::Connection& db);
Status set_pin(store::Connection& db, std::string_view user_id, std::string_view pin,
               const std::optional<std::string>& current_password);
Status remove_pin(store::Connection& db, std::string_view user_id, const std::optional<std::string>& current_password,
                  const std::optional<std::string>& pin);
Status remove_password(store::Connection& db, std::string_view user_id, std::string_view current_password);

// --- administrator commands ---

Result<std::vector<records::UserOverview>> admin_users_overview(store::Connection& db, std::string_view actor_id);
Status admin_update_login(store::Connection& db, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_login);
Status admin_set_password(store::Connection& db, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_password);
Status admin_set_pin(store::Connection& db, std::string_view actor_id, std::string_view target_id,
                     std::string_view pin);
Status admin_remove_pin(store::Connection& db, std::string_view actor_id, std::string_view target_id);
// Removes the account with all its rows in one transaction, then both of its
// credential-store entries (none without a keychain). The caller clears
// last_user_id when it named the target.
Status admin_delete_user(store::Connection& db, const state::Keychain* keychain, std::string_view actor_id,
                         std::string_view target_id);

}  // namespace th::shell
