// Local sign-in, the account and administrator commands, signing out and the automatic sign-in check.
#include "shell/accounts.hpp"

#include <utility>

#include "records/detail/record_fields.hpp"
#include "records/ids.hpp"
#include "records/text.hpp"
#include "records/time.hpp"
#include "state/config_file.hpp"
#include "state/credentials.hpp"
#include "state/messages.hpp"
#include "store/local_users.hpp"
#include "store/references.hpp"
#include "store/workspaces.hpp"

namespace th::shell {
namespace {

// A refusal of our own in the user's language.
std::unexpected<Error> refuse_key(std::string_view key) { return fail_text(state::tr(key)); }
std::unexpected<Error> refuse_poisoned() { return fail_text(state::poisoned_lock_text()); }

std::string trimmed(std::string_view text) { return std::string(store::trim_unicode_white_space(text)); }

// A check of the stored password: true, false, or the parsing error.
Result<bool> password_matches(std::string_view candidate, const store::StoredHash& stored) {
  auto checked = state::check_password_hash(candidate, stored.hash);
  if (!checked) return fail(checked.error());
  return *checked;
}

Result<bool> pin_matches(std::string_view candidate, const store::StoredHash& stored) {
  auto checked = state::check_pin_hash(candidate, stored.hash);
  if (!checked) return fail(checked.error());
  return *checked;
}

Status store_new_password(store::Connection& db, std::string_view user_id, std::string_view password) {
  auto made = state::make_password_hash(password);
  if (!made) return fail(made.error());
  return store::store_password_hash(db, user_id, made->hash, made->salt);
}

Status store_new_pin(store::Connection& db, std::string_view user_id, std::string_view pin) {
  auto made = state::make_pin_hash(pin);
  if (!made) return fail(made.error());
  return store::store_pin_hash(db, user_id, made->hash, made->salt);
}

// A local check of the current password where the account has one; an
// account without a password needs no proof.
Status check_current_password(store::Connection& db, std::string_view user_id,
                              const std::optional<std::string>& current_password) {
  auto stored = TH_TRY(store::load_password_hash(db, user_id));
  if (!stored) return {};
  if (!TH_TRY(password_matches(current_password.value_or(std::string()), *stored))) {
    return refuse_key("error.invalid_current_password");
  }
  return {};
}

bool refresh_token_stored(state::AppState& state, std::string_view user_id) {
  if (!state.keychain) return false;
  auto token = state.keychain->refresh_token(user_id);
  return token && token->has_value();
}

std::optional<std::string> stored_server_password(state::AppState& state, std::string_view user_id) {
  if (!state.keychain) return std::nullopt;
  auto password = state.keychain->server_password(user_id);
  if (!password) return std::nullopt;
  return *password;
}

void restore_session(state::AppState& state, const state::OnlineServices& online, std::string_view user_id) {
  if (online.restore_session) online.restore_session(state, user_id);
}

state::OnlineSignInOutcome sign_in_with_server(state::AppState& state, const state::OnlineServices& online,
                                               const state::OnlineAccount& account, std::string_view password) {
  if (!online.sign_in) return std::optional<records::LocalUser>();
  return online.sign_in(state, account, password);
}

Result<records::LocalUser> load_existing(store::Connection& db, std::string_view user_id) {
  auto user = TH_TRY(store::load_local_user(db, user_id));
  if (!user) return refuse_key("error.user_not_found");
  return std::move(*user);
}

}  // namespace

using records::detail::field;
using records::detail::fields;

constexpr auto kLoginResultFields =
    fields(field("user", &LoginResult::user), field("has_refresh_token", &LoginResult::has_refresh_token),
           field("offline", &LoginResult::offline));

void write_json(json::Writer& writer, const LoginResult& result) {
  records::detail::write_object(writer, result, kLoginResultFields);
}

// --- shared pieces ---

Status require_admin(store::Connection& db, std::string_view actor_id) {
  auto actor = TH_TRY(store::load_local_user(db, actor_id));
  if (!actor) return refuse_key("error.user_not_found");
  if (!actor->is_admin) return refuse_key("error.admin_required");
  return {};
}

bool server_configured(state::AppState& state) {
  auto config = state.config.lock();
  if (config.poisoned()) return false;
  return !records::is_unicode_blank(config->server_url);
}

// --- sign-in ---

Result<LoginResult> sign_in_online(state::AppState& state, const state::OnlineServices& online, std::string_view login,
                                   std::string_view password) {
  const std::string typed_login = trimmed(login);
  if (typed_login.empty()) return refuse_key("error.enter_login");

  state::OnlineAccount candidate;
  {
    auto db = state.db.lock();
    if (db.poisoned()) return refuse_poisoned();
    auto found = TH_TRY(store::find_user_by_login_or_email(*db, typed_login));
    if (found) {
      // An existing account is entered only with its own credential, before the
      // server is asked: a server that knows this login under another password
      // must not take the account over.
      if (!TH_TRY(state::local_password_matches(*db, found->id, password))) return refuse_key("error.invalid_password");
      candidate = {found->id, found->login, found->email, found->full_name, found->timezone, found->is_admin};
    } else {
      const std::int64_t count = TH_TRY(store::count_local_users(*db));
      candidate = {records::new_record_id(), typed_login, "", typed_login, "UTC", count == 0};
    }
  }
  if (records::is_unicode_blank(candidate.login)) candidate.login = typed_login;

  auto online_user = TH_TRY(sign_in_with_server(state, online, candidate, password));
  if (online_user) return LoginResult{std::move(*online_user), true, false};

  // Decided on the device.
  records::LocalUser user;
  {
    auto db = state.db.lock();
    if (db.poisoned()) return refuse_poisoned();
    auto found = TH_TRY(store::find_user_by_login_or_email(*db, typed_login));
    std::string user_id;
    if (!found) {
      if (!state::is_long_enough_password(password)) return refuse_key("error.password_short");
      const std::int64_t count = TH_TRY(store::count_local_users(*db));
      records::LocalUser created;
      created.id = records::new_record_id();
      created.login = typed_login;
      created.full_name = typed_login;
      created.timezone = "UTC";
      created.is_admin = count == 0;
      created.created_at = records::current_timestamp();
      TH_TRY_VOID(store::upsert_local_user(*db, created));
      user_id = created.id;
    } else {
      user_id = found->id;
    }
    auto stored = TH_TRY(store::load_password_hash(*db, user_id));
    if (stored) {
      if (!TH_TRY(password_matches(password, *stored))) return refuse_key("error.invalid_password");
    } else {
      // Only an account without any credential takes the typed password as its
      // first one; a PIN-only account was refused above.
      if (TH_TRY(store::load_pin_hash(*db, user_id))) return refuse_key("error.invalid_password");
      if (!state::is_long_enough_password(password)) return refuse_key("error.password_short");
      TH_TRY_VOID(store_new_password(*db, user_id, password));
    }
    TH_TRY_VOID(store::touch_last_login(*db, user_id));
    user = TH_TRY(load_existing(*db, user_id));
  }

  // The server password is the one the server last accepted; an unconfirmed
  // password is kept only for an account that has none yet, so that it can be
  // linked later.
  if (state.keychain && !stored_server_password(state, user.id)) {
    (void)state.keychain->set_server_password(user.id, password);
  }
  TH_TRY_VOID(state::remember_last_user(state, user.id));
  if (refresh_token_stored(state, user.id)) restore_session(state, online, user.id);
  return LoginResult{std::move(user), false, server_configured(state)};
}

Result<LoginResult> sign_in_with_pin(state::AppState& state, const state::OnlineServices& online,
                                     std::string_view user_id, std::string_view pin) {
  records::LocalUser user;
  {
    auto db = state.db.lock();
    if (db.poisoned()) return refuse_poisoned();
    auto stored = TH_TRY(store::load_pin_hash(*db, user_id));
    if (!stored) return refuse_key("error.pin_not_set");
    if (!TH_TRY(pin_matches(pin, *stored))) return refuse_key("error.invalid_pin");
    user = TH_TRY(load_existing(*db, user_id));
    TH_TRY_VOID(store::touch_last_login(*db, user_id));
  }

  const std::string server_login = records::is_unicode_blank(user.login) ? user.email : user.login;
  if (auto password = stored_server_password(state, user.id); password && !records::is_unicode_blank(server_login)) {
    state::OnlineAccount account{user.id, server_login, user.email, user.full_name, user.timezone, user.is_admin};
    auto online_user = TH_TRY(sign_in_with_server(state, online, account, *password));
    if (online_user) return LoginResult{std::move(*online_user), true, false};
  }
  TH_TRY_VOID(state::remember_last_user(state, user.id));
  restore_session(state, online, user.id);
  return LoginResult{std::move(user), false, server_configured(state)};
}

Status change_password(state::AppState& state, const state::OnlineServices& online, std::string_view user_id,
                       const std::optional<std::string>& current_password, std::string_view new_password) {
  if (!state::is_long_enough_password(new_password)) return refuse_key("error.password_short");
  {
    auto db = state.db.lock();
    if (db.poisoned()) return refuse_poisoned();
    TH_TRY_VOID(check_current_password(*db, user_id, current_password));
  }

  // The server hears of the change first: a change it refuses changes nothing
  // here either, so device and server never drift apart unnoticed.
  state::ServerPasswordChange sent = state::ServerPasswordChange::not_sent;
  if (online.change_password) sent = online.change_password(state, user_id, current_password, new_password);
  switch (sent) {
    case state::ServerPasswordChange::refused: return refuse_key("error.invalid_current_password");
    case state::ServerPasswordChange::need_login: return refuse_key("sync.need_login");
    case state::ServerPasswordChange::unreachable: return refuse_key("sync.server_unreachable");
    case state::ServerPasswordChange::failed: return refuse_key("sync.server_error");
    case state::ServerPasswordChange::not_sent:
    case state::ServerPasswordChange::accepted: break;
  }

  {
    auto db = state.db.lock();
    if (db.poisoned()) return refuse_poisoned();
    TH_TRY_VOID(store_new_password(*db, user_id, new_password));
  }
  if (sent == state::ServerPasswordChange::accepted && state.keychain) {
    (void)state.keychain->set_server_password(user_id, new_password);
  }
  restore_session(state, online, user_id);
  return {};
}

Status set_auto_login(state::AppState& state, std::string_view user_id, bool enabled) {
  {
    auto db = state.db.lock();
    if (db.poisoned()) return refuse_poisoned();
    if (enabled) {
      if (TH_TRY(store::count_local_users(*db)) != 1) return refuse_key("error.multi_user");
      auto user = TH_TRY(store::load_local_user(*db, user_id));
      if (!user) return refuse_key("error.user_not_found");
      if (!user->is_admin) return refuse_key("error.auto_login_admin_only");
    }
  }
  auto config = state.config.lock();
  if (config.poisoned()) return refuse_poisoned();
  config->auto_login_user_id = enabled ? std::optional<std::string>(std::string(user_id)) : std::nullopt;
  if (auto written = state::write_config(state.paths(), *config); !written) return fail(written.error());
  return {};
}

Result<records::AuthStatus> auth_status(state::AppState& state, std::string_view user_id) {
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  records::AuthStatus status;
  status.has_password = TH_TRY(store::load_password_hash(*db, user_id)).has_value();
  status.has_pin = TH_TRY(store::load_pin_hash(*db, user_id)).has_value();
  status.user_count = TH_TRY(store::count_local_users(*db));
  return status;
}

Result<std::vector<records::LocalUser>> list_device_users(state::AppState& state) {
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  return store::load_local_users(*db);
}

Result<std::vector<records::LocalUser>> pin_users(state::AppState& state) {
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  std::vector<records::LocalUser> users = TH_TRY(store::load_local_users(*db));
  std::vector<records::LocalUser> with_pin;
  for (records::LocalUser& user : users) {
    if (TH_TRY(store::load_pin_hash(*db, user.id))) with_pin.push_back(std::move(user));
  }
  return with_pin;
}

Result<bool> first_user_pending(state::AppState& state) {
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  return TH_TRY(store::count_local_users(*db)) == 0;
}

Status set_pin(state::AppState& state, std::string_view user_id, std::string_view pin,
               const std::optional<std::string>& current_password) {
  if (!state::is_valid_pin(pin)) return refuse_key("error.pin_format");
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  TH_TRY_VOID(check_current_password(*db, user_id, current_password));
  return store_new_pin(*db, user_id, pin);
}

Status remove_pin(state::AppState& state, std::string_view user_id, const std::optional<std::string>& current_password,
                  const std::optional<std::string>& pin) {
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  auto stored_pin = TH_TRY(store::load_pin_hash(*db, user_id));
  if (!stored_pin) return refuse_key("error.pin_not_set_plain");
  auto stored_password = TH_TRY(store::load_password_hash(*db, user_id));
  if (stored_password) {
    if (!TH_TRY(password_matches(current_password.value_or(std::string()), *stored_password))) {
      return refuse_key("error.invalid_current_password");
    }
  } else if (!TH_TRY(pin_matches(pin.value_or(std::string()), *stored_pin))) {
    return refuse_key("error.invalid_pin");
  }
  return store::clear_pin_hash(*db, user_id);
}

Status remove_password(state::AppState& state, std::string_view user_id, std::string_view current_password) {
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  auto stored = TH_TRY(store::load_password_hash(*db, user_id));
  if (!stored) return refuse_key("error.password_not_set");
  if (!TH_TRY(password_matches(current_password, *stored))) return refuse_key("error.invalid_current_password");
  return store::clear_password_hash(*db, user_id);
}

void sign_out(state::AppState& state, std::string_view user_id) {
  if (state.keychain) (void)state.keychain->delete_refresh_token(user_id);
  {
    auto session = state.session->lock();
    if (!session.poisoned()) session->reset();
  }
  auto status = state.sync_status->lock();
  if (!status.poisoned()) status->online = false;
}

Result<std::optional<LoginResult>> find_auto_login_user(state::AppState& state) {
  records::LocalUser user;
  {
    auto db = state.db.lock();
    if (db.poisoned()) return refuse_poisoned();
    if (TH_TRY(store::count_local_users(*db)) != 1) return std::optional<LoginResult>();
    std::vector<records::LocalUser> users = TH_TRY(store::load_local_users(*db));
    if (users.empty() || !users.front().is_admin) return std::optional<LoginResult>();
    user = std::move(users.front());
    auto config = state.config.lock();
    if (config.poisoned()) return refuse_poisoned();
    if (!config->auto_login_user_id || *config->auto_login_user_id != user.id) return std::optional<LoginResult>();
  }
  return std::optional<LoginResult>(LoginResult{std::move(user), false, server_configured(state)});
}

// --- administrator commands ---

Result<std::vector<records::UserOverview>> admin_users_overview(state::AppState& state, std::string_view actor_id) {
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  TH_TRY_VOID(require_admin(*db, actor_id));
  return store::load_users_overview(*db);
}

Status admin_update_login(state::AppState& state, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_login) {
  const std::string login = trimmed(new_login);
  if (login.empty()) return refuse_key("error.login_empty");
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  TH_TRY_VOID(require_admin(*db, actor_id));
  if (TH_TRY(store::login_taken(*db, login, target_id))) return refuse_key("error.login_taken");
  return store::store_login(*db, target_id, login);
}

Status admin_set_password(state::AppState& state, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_password) {
  if (!state::is_long_enough_password(new_password)) return refuse_key("error.password_short");
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  TH_TRY_VOID(require_admin(*db, actor_id));
  return store_new_password(*db, target_id, new_password);
}

Status admin_set_pin(state::AppState& state, std::string_view actor_id, std::string_view target_id,
                     std::string_view pin) {
  if (!state::is_valid_pin(pin)) return refuse_key("error.pin_format");
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  TH_TRY_VOID(require_admin(*db, actor_id));
  return store_new_pin(*db, target_id, pin);
}

Status admin_remove_pin(state::AppState& state, std::string_view actor_id, std::string_view target_id) {
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  TH_TRY_VOID(require_admin(*db, actor_id));
  return store::clear_pin_hash(*db, target_id);
}

Status admin_delete_user(state::AppState& state, std::string_view actor_id, std::string_view target_id) {
  if (actor_id == target_id) return refuse_key("error.cannot_delete_self");
  auto db = state.db.lock();
  if (db.poisoned()) return refuse_poisoned();
  TH_TRY_VOID(require_admin(*db, actor_id));
  auto target = TH_TRY(store::load_local_user(*db, target_id));
  if (!target) return refuse_key("error.user_not_found");
  if (target->is_admin) return refuse_key("error.cannot_delete_admin");
  // One transaction: a failure leaves the account whole.
  TH_TRY_VOID(store::delete_user_data(*db, target_id));
  // A removed account keeps no secrets on the device; a failure here leaves
  // an orphaned entry but the account is gone, so it is not reported.
  if (state.keychain) {
    (void)state.keychain->delete_refresh_token(target_id);
    (void)state.keychain->delete_server_password(target_id);
  }
  auto config = state.config.lock();
  if (config.poisoned()) return refuse_poisoned();
  if (config->last_user_id && *config->last_user_id == target_id) {
    config->last_user_id.reset();
    if (auto written = state::write_config(state.paths(), *config); !written) return fail(written.error());
  }
  return {};
}

}  // namespace th::shell
