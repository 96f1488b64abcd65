// The store's steps of the sign-in, account and administrator commands.
#include "shell/accounts.hpp"

#include <utility>

#include "records/base/ids.hpp"
#include "records/json/field_table.hpp"
#include "records/text/text.hpp"
#include "records/time/time.hpp"
#include "state/credentials.hpp"
#include "state/messages.hpp"
#include "store/local_users.hpp"
#include "store/references.hpp"
#include "store/workspaces.hpp"

namespace th::shell {
namespace {

// A refusal of our own in the user's language.
std::unexpected<Error> refuse_key(std::string_view key) { return fail_text(state::tr(key)); }

// A check of the stored password: true, false, or the parsing error.
Result<bool> password_matches(std::string_view candidate, const store::StoredHash& stored) {
  auto checked = state::check_password_hash(candidate, stored.hash);
  if (!checked) return fail(checked.error());
  return *checked;
}

// A stored hash that cannot be parsed comes back as an error, not as false, so callers report the
// damaged record instead of telling the user the PIN is wrong.
Result<bool> pin_matches(std::string_view candidate, const store::StoredHash& stored) {
  auto checked = state::check_pin_hash(candidate, stored.hash);
  if (!checked) return fail(checked.error());
  return *checked;
}

// Checks no format itself: set_pin and admin_set_pin test the PIN with is_valid_pin before they
// get here. Hash and salt come from the same call and must be stored as a pair, or later checks
// would not match.
Status store_new_pin(store::Connection& db, std::string_view user_id, std::string_view pin) {
  auto made = state::make_pin_hash(pin);
  if (!made) return fail(made.error());
  return store::store_pin_hash(db, user_id, made->hash, made->salt);
}

// Turns a missing account into a refusal, so callers get either a full record or an error and need
// no test for an empty optional.
Result<records::LocalUser> load_existing(store::Connection& db, std::string_view user_id) {
  auto user = TH_TRY(store::load_local_user(db, user_id));
  if (!user) return refuse_key("error.user_not_found");
  return std::move(*user);
}

}  // namespace

using json::field_table::field;
using json::field_table::fields;

// The quoted names are the keys in the written JSON, each tied to the member that supplies its
// value. Renaming one changes what readers of the output must look for.
constexpr auto kLoginResultFields =
    fields(field("user", &LoginResult::user), field("has_refresh_token", &LoginResult::has_refresh_token),
           field("offline", &LoginResult::offline));

void write_json(json::Writer& writer, const LoginResult& result) {
  json::field_table::write_object(writer, result, kLoginResultFields);
}

// --- shared pieces ---

Status require_admin(store::Connection& db, std::string_view actor_id) {
  // The actor's record is read from the store on each call, so a withdrawn administrator flag
  // counts from the next command on. An unknown actor gets a different refusal from a known one
  // without the flag.
  auto actor = TH_TRY(store::load_local_user(db, actor_id));
  if (!actor) return refuse_key("error.user_not_found");
  if (!actor->is_admin) return refuse_key("error.admin_required");
  return {};
}

// An address made only of white space counts as no server, the same as an empty one.
bool server_configured(const records::Config& config) { return !records::is_unicode_blank(config.server_url); }

// --- the sign-in steps ---

Result<state::OnlineAccount> sign_in_candidate(store::Connection& db, std::string_view typed_login,
                                               std::string_view password) {
  // Builds the account to present for an online sign-in and writes nothing itself. A known login
  // or email yields the stored account after its credential check; an unknown one yields a fresh
  // record that exists only in the returned value.
  const std::string login(records::trim_unicode_white_space(typed_login));
  state::OnlineAccount candidate;
  auto found = TH_TRY(store::find_user_by_login_or_email(db, login));
  if (found) {
    // An existing account is entered only with its own credential, before the
    // server is asked: a server that knows this login under another password
    // must not take the account over.
    if (!TH_TRY(state::local_password_matches(db, found->id, password))) return refuse_key("error.invalid_password");
    // Positional order matters here: id, login, email, full name, time zone, administrator flag.
    // Several neighbours are strings, so a swap would compile unnoticed.
    candidate = {found->id, found->login, found->email, found->full_name, found->timezone, found->is_admin};
  } else {
    // With no accounts on the device the count is 0 and the candidate is an administrator; with
    // one or more it is not. The typed login doubles as the full name and the email stays empty.
    const std::int64_t count = TH_TRY(store::count_local_users(db));
    candidate = {records::new_record_id(), login, "", login, "UTC", count == 0};
  }
  // A stored account can be found by its email while its own login is blank; the typed text then
  // stands in, so the candidate does not carry a blank login.
  if (records::is_unicode_blank(candidate.login)) candidate.login = login;
  return candidate;
}

// Signs in against the device's own store, creating the account when the login is unknown. A new
// account has no hash yet, so it passes through the same branch as an existing account without
// credentials and gets its first password there.
Result<records::LocalUser> sign_in_on_device(store::Connection& db, std::string_view typed_login,
                                             std::string_view password) {
  const std::string login(records::trim_unicode_white_space(typed_login));
  auto found = TH_TRY(store::find_user_by_login_or_email(db, login));
  std::string user_id;
  if (!found) {
    // Tested before the insert, so a password that is too short leaves no account row behind.
    if (!records::is_long_enough_password(password)) return refuse_key("error.password_short");
    // Must be counted before the new row is written: the first account sees 0 and becomes
    // administrator, while counting afterwards would give 1 and leave the device without one.
    const std::int64_t count = TH_TRY(store::count_local_users(db));
    records::LocalUser created;
    created.id = records::new_record_id();
    created.login = login;
    created.full_name = login;
    created.timezone = "UTC";
    created.is_admin = count == 0;
    created.created_at = records::current_timestamp();
    TH_TRY_VOID(store::upsert_local_user(db, created));
    user_id = created.id;
  } else {
    user_id = found->id;
  }
  auto stored = TH_TRY(store::load_password_hash(db, user_id));
  if (stored) {
    if (!TH_TRY(password_matches(password, *stored))) return refuse_key("error.invalid_password");
  } else {
    // Only an account without any credential takes the typed password as its
    // first one; a PIN-only account was refused above.
    if (TH_TRY(store::load_pin_hash(db, user_id))) return refuse_key("error.invalid_password");
    // Repeated for existing accounts without a credential, which did not pass the length test in
    // the creation branch.
    if (!records::is_long_enough_password(password)) return refuse_key("error.password_short");
    TH_TRY_VOID(store_new_password(db, user_id, password));
  }
  // Reached only after the password matched or was newly stored, so refused attempts do not change
  // the last sign-in. The record is read afterwards, from the store and not from the local copy.
  TH_TRY_VOID(store::touch_last_login(db, user_id));
  return load_existing(db, user_id);
}

Result<records::LocalUser> sign_in_by_pin(store::Connection& db, std::string_view user_id, std::string_view pin) {
  auto stored = TH_TRY(store::load_pin_hash(db, user_id));
  if (!stored) return refuse_key("error.pin_not_set");
  if (!TH_TRY(pin_matches(pin, *stored))) return refuse_key("error.invalid_pin");
  // Loaded before the sign-in is recorded, so a missing account is refused without touching
  // anything.
  records::LocalUser user = TH_TRY(load_existing(db, user_id));
  TH_TRY_VOID(store::touch_last_login(db, user_id));
  return user;
}

// An account without a password passes whatever is supplied, even nothing. Where a password
// exists, an absent value is checked as an empty string and goes through the ordinary comparison.
Status check_current_password(store::Connection& db, std::string_view user_id,
                              const std::optional<std::string>& current_password) {
  auto stored = TH_TRY(store::load_password_hash(db, user_id));
  if (!stored) return {};
  if (!TH_TRY(password_matches(current_password.value_or(std::string()), *stored))) {
    return refuse_key("error.invalid_current_password");
  }
  return {};
}

// Applies no length rule; sign_in_on_device and admin_set_password test the length before calling.
Status store_new_password(store::Connection& db, std::string_view user_id, std::string_view password) {
  auto made = state::make_password_hash(password);
  if (!made) return fail(made.error());
  return store::store_password_hash(db, user_id, made->hash, made->salt);
}

// Decides whether automatic sign-in may apply to this user: the device must hold exactly one
// account, and it must be this one and an administrator. Each failed condition has its own
// message.
Status check_auto_login(store::Connection& db, std::string_view user_id) {
  if (TH_TRY(store::count_local_users(db)) != 1) return refuse_key("error.multi_user");
  auto user = TH_TRY(store::load_local_user(db, user_id));
  if (!user) return refuse_key("error.user_not_found");
  if (!user->is_admin) return refuse_key("error.auto_login_admin_only");
  return {};
}

// Finds the account to enter without a credential. Any unmet condition gives an empty result
// rather than a refusal, and only store failures are errors. Adding a second account makes the
// count 2 and stops automatic sign-in even if the configuration still names the first.
Result<std::optional<records::LocalUser>> auto_login_user(store::Connection& db, const records::Config& config) {
  if (TH_TRY(store::count_local_users(db)) != 1) return std::optional<records::LocalUser>();
  std::vector<records::LocalUser> users = TH_TRY(store::load_local_users(db));
  // The list comes from a second query, so emptiness is tested before front() is used.
  if (users.empty() || !users.front().is_admin) return std::optional<records::LocalUser>();
  if (!config.auto_login_user_id || *config.auto_login_user_id != users.front().id) {
    return std::optional<records::LocalUser>();
  }
  return std::optional<records::LocalUser>(std::move(users.front()));
}

// --- account commands ---

Result<records::AuthStatus> auth_status(store::Connection& db, std::string_view user_id) {
  records::AuthStatus status;
  status.has_password = TH_TRY(store::load_password_hash(db, user_id)).has_value();
  status.has_pin = TH_TRY(store::load_pin_hash(db, user_id)).has_value();
  status.user_count = TH_TRY(store::count_local_users(db));
  return status;
}

// Keeps the store's order. One failed PIN lookup fails the whole call instead of returning a
// shorter list.
Result<std::vector<records::LocalUser>> pin_users(store::Connection& db) {
  std::vector<records::LocalUser> users = TH_TRY(store::load_local_users(db));
  std::vector<records::LocalUser> with_pin;
  for (records::LocalUser& user : users) {
    if (TH_TRY(store::load_pin_hash(db, user.id))) with_pin.push_back(std::move(user));
  }
  return with_pin;
}

// Uses the same zero count by which both sign-in paths make a new account administrator.
Result<bool> first_user_pending(store::Connection& db) { return TH_TRY(store::count_local_users(db)) == 0; }

// The format is tested first, then the current password, and only then is the old PIN hash
// replaced.
Status set_pin(store::Connection& db, std::string_view user_id, std::string_view pin,
               const std::optional<std::string>& current_password) {
  if (!state::is_valid_pin(pin)) return refuse_key("error.pin_format");
  TH_TRY_VOID(check_current_password(db, user_id, current_password));
  return store_new_pin(db, user_id, pin);
}

Status remove_pin(store::Connection& db, std::string_view user_id, const std::optional<std::string>& current_password,
                  const std::optional<std::string>& pin) {
  // A stored password takes precedence: it must be confirmed and the supplied PIN is ignored. Only
  // an account without a password confirms with the PIN itself.
  auto stored_pin = TH_TRY(store::load_pin_hash(db, user_id));
  if (!stored_pin) return refuse_key("error.pin_not_set_plain");
  auto stored_password = TH_TRY(store::load_password_hash(db, user_id));
  if (stored_password) {
    if (!TH_TRY(password_matches(current_password.value_or(std::string()), *stored_password))) {
      return refuse_key("error.invalid_current_password");
    }
  } else if (!TH_TRY(pin_matches(pin.value_or(std::string()), *stored_pin))) {
    return refuse_key("error.invalid_pin");
  }
  return store::clear_pin_hash(db, user_id);
}

// Only the password hash is cleared; a PIN stays in place. Unlike check_current_password, a
// missing password is a refusal here, since there is nothing to remove.
Status remove_password(store::Connection& db, std::string_view user_id, std::string_view current_password) {
  auto stored = TH_TRY(store::load_password_hash(db, user_id));
  if (!stored) return refuse_key("error.password_not_set");
  if (!TH_TRY(password_matches(current_password, *stored))) return refuse_key("error.invalid_current_password");
  return store::clear_password_hash(db, user_id);
}

// --- administrator commands ---

Result<std::vector<records::UserOverview>> admin_users_overview(store::Connection& db, std::string_view actor_id) {
  TH_TRY_VOID(require_admin(db, actor_id));
  return store::load_users_overview(db);
}

Status admin_update_login(store::Connection& db, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_login) {
  // Trimmed before the empty test and the lookup, so " ann " is checked and stored as "ann", the
  // form in which the sign-in steps search.
  const std::string login(records::trim_unicode_white_space(new_login));
  if (login.empty()) return refuse_key("error.login_empty");
  TH_TRY_VOID(require_admin(db, actor_id));
  if (TH_TRY(store::login_taken(db, login, target_id))) return refuse_key("error.login_taken");
  return store::store_login(db, target_id, login);
}

Status admin_set_password(store::Connection& db, std::string_view actor_id, std::string_view target_id,
                          std::string_view new_password) {
  // Replaces the target's password without asking for the old one; the actor's administrator flag
  // is the authority.
  if (!records::is_long_enough_password(new_password)) return refuse_key("error.password_short");
  TH_TRY_VOID(require_admin(db, actor_id));
  return store_new_password(db, target_id, new_password);
}

Status admin_set_pin(store::Connection& db, std::string_view actor_id, std::string_view target_id,
                     std::string_view pin) {
  if (!state::is_valid_pin(pin)) return refuse_key("error.pin_format");
  TH_TRY_VOID(require_admin(db, actor_id));
  return store_new_pin(db, target_id, pin);
}

Status admin_remove_pin(store::Connection& db, std::string_view actor_id, std::string_view target_id) {
  TH_TRY_VOID(require_admin(db, actor_id));
  return store::clear_pin_hash(db, target_id);
}

Status admin_delete_user(store::Connection& db, const state::Keychain* keychain, std::string_view actor_id,
                         std::string_view target_id) {
  // Comes first so that administrators get this message for their own account; the later test on
  // the target would refuse them too, but with the wording for administrators in general. Together
  // the two tests mean a deletion leaves at least the acting administrator.
  if (actor_id == target_id) return refuse_key("error.cannot_delete_self");
  TH_TRY_VOID(require_admin(db, actor_id));
  auto target = TH_TRY(store::load_local_user(db, target_id));
  if (!target) return refuse_key("error.user_not_found");
  if (target->is_admin) return refuse_key("error.cannot_delete_admin");
  // One transaction: a failure leaves the account whole.
  TH_TRY_VOID(store::delete_user_data(db, target_id));
  // A removed account keeps no secrets on the device; a failure here leaves
  // an orphaned entry but the account is gone, so it is not reported.
  if (keychain != nullptr) {
    (void)keychain->delete_refresh_token(target_id);
    (void)keychain->delete_server_password(target_id);
  }
  return {};
}

}  // namespace th::shell
