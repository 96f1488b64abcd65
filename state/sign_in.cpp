// The sign-in steps the local accounts and the online sign-in share.
#include "state/sign_in.hpp"

#include "state/config_file.hpp"
#include "state/credentials.hpp"
#include "state/messages.hpp"
#include "store/local_users.hpp"
#include "store/workspaces.hpp"

namespace th::state {

Status remember_last_user(AppState& state, std::string_view user_id) {
  {
    auto db = state.db.lock();
    // The personal workspace is a convenience here; the sign-in stands without it.
    if (!db.poisoned()) (void)store::ensure_personal_workspace(*db, user_id);
  }
  auto config = state.config.lock();
  if (config.poisoned()) return fail_text(poisoned_lock_text());
  config->last_user_id = std::string(user_id);
  if (auto written = write_config(state.paths(), *config); !written) return fail(written.error());
  return {};
}

Status follow_account_move(AppState& state, std::string_view old_id, std::string_view new_id) {
  auto config = state.config.lock();
  if (config.poisoned()) return fail_text(poisoned_lock_text());
  if (config->auto_login_user_id != old_id) return {};
  config->auto_login_user_id = std::string(new_id);
  if (auto written = write_config(state.paths(), *config); !written) {
    config->auto_login_user_id = std::string(old_id);
    return fail(written.error());
  }
  return {};
}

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
