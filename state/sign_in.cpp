// The sign-in steps the local accounts and the online sign-in share.
#include "state/sign_in.hpp"

#include "state/credentials.hpp"
#include "store/local_users.hpp"

namespace th::state {

Result<bool> local_password_matches(store::Connection& db, std::string_view user_id, std::string_view password) {
  auto stored = TH_TRY(store::load_password_hash(db, user_id));
  if (stored) {
    auto checked = check_password_hash(password, stored->hash);
    if (!checked) return fail(checked.error());
    return *checked;
  }
  // A PIN-only account is entered with its PIN: a typed password proves nothing.
  auto pin = TH_TRY(store::load_pin_hash(db, user_id));
  return !pin.has_value();
}

}  // namespace th::state
