// What the local sign-in and the online sign-in share: the account it acts for, its outcomes, the device credential check.
//
// The local accounts (shell) decide who signs in; the sync client signs the
// account in on the server; the command layer runs the two in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/accounts.hpp"
#include "records/base/error.hpp"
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

// Whether `password` is the account's own device credential: its password
// when it has one; an account with only a PIN never matches a password; an
// account without either matches anything. A stored hash that cannot be
// parsed refuses with the parsing error. Store lock held.
Result<bool> local_password_matches(store::Connection& db, std::string_view user_id, std::string_view password);

}  // namespace th::state
