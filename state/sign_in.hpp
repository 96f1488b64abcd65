// What the local sign-in and the online sign-in share: the online services' shape and the steps both take.
//
// The local accounts (shell) decide who signs in; the sync client signs the
// account in on the server. The program's main hands the sync client's
// services to the shell as OnlineServices, so neither includes the other.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/accounts.hpp"
#include "records/error.hpp"
#include "state/app_state.hpp"
#include "store/database.hpp"

namespace th::state {

// The account an online sign-in acts for.
struct OnlineAccount {
  std::string id;
  std::string login;  // the name sent to the server
  std::string email;
  std::string full_name;
  std::string timezone;
  bool is_admin = false;
};

// Outcome of an online sign-in: a refusal, none (no server configured or
// no session granted), or the account as stored on the device.
using OnlineSignInOutcome = Result<std::optional<records::LocalUser>>;

// What became of a password change sent to the server.
enum class ServerPasswordChange {
  not_sent,  // no server configured, or no session of this user
  accepted,
  refused,      // the server answered 403: the current password did not match there
  need_login,   // the session could not be renewed
  unreachable,  // no answer
  failed,       // another error status
};

// The sync client's side of sign-in. Unset members act as if no server were
// configured.
struct OnlineServices {
  std::function<OnlineSignInOutcome(AppState& state, const OnlineAccount& account, std::string_view password)> sign_in;
  std::function<void(AppState& state, std::string_view user_id)> restore_session;
  std::function<ServerPasswordChange(AppState& state, std::string_view user_id,
                                     const std::optional<std::string>& current_password, std::string_view new_password)>
      change_password;
};

// Makes sure of the personal workspace, then records the user as last_user_id
// in config.json. Takes the store lock, then the configuration lock, in turn.
Status remember_last_user(AppState& state, std::string_view user_id);

// After an account moved to its server id: the automatic sign-in that named
// the old id names the new one, so it keeps working. Takes the configuration
// lock; a failed write leaves the old setting.
Status follow_account_move(AppState& state, std::string_view old_id, std::string_view new_id);

// Whether `password` is the account's own device credential: its password
// when it has one; an account with only a PIN never matches a password; an
// account without either matches anything. A stored hash that cannot be
// parsed refuses with the parsing error. Store lock held.
Result<bool> local_password_matches(store::Connection& db, std::string_view user_id, std::string_view password);

}  // namespace th::state
