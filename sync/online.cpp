// The online steps of the sign-in, the session restore and the password change on the server.
#include "sync/online.hpp"

#include "records/text/text.hpp"
#include "records/time/time.hpp"
#include "state/credentials.hpp"
#include "state/messages.hpp"
#include "store/local_users.hpp"
#include "store/references.hpp"
#include "sync/answers.hpp"
#include "sync/server_requests.hpp"
#include "sync/session.hpp"

namespace th::sync {
namespace {

// The name a registration sends: the account's full name, else its login.
std::string registration_name_of(const state::OnlineAccount& account) {
  return records::is_unicode_blank(account.full_name) ? account.login : account.full_name;
}

Result<std::optional<records::OnlineTokenResponse>> request_tokens(const std::string& base,
                                                                   const state::OnlineAccount& account,
                                                                   const std::string& registration_name,
                                                                   std::string_view password) {
  const Registration registration{account.id,    account.login,     std::string(password),
                                  account.email, registration_name, account.timezone};
  auto granted = sign_in_exchange(*command_http_agent(), base, registration);
  if (!granted && refusal_code(granted.error()) == "storage_full") return fail(granted.error());
  if (!granted || !*granted) return std::nullopt;
  auto tokens = read_json_answer<records::OnlineTokenResponse>(**granted);
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

// The server's full name, unless it is empty or only the login where the
// device holds a name of its own: an account registered with its login in
// place of a name must not take a typed name away.
std::string server_full_name_or(const records::OnlineUser& user, std::string_view login,
                                const std::string& registration_name) {
  const std::string_view name = records::trim_unicode_white_space(user.full_name);
  if (name.empty()) return registration_name;
  const bool only_the_login =
      name == records::trim_unicode_white_space(login) || name == records::trim_unicode_white_space(user.login);
  if (only_the_login && registration_name != login) return registration_name;
  return user.full_name;
}

std::optional<std::string> stored_secret(const Result<std::optional<std::string>>& read) {
  if (!read) return std::nullopt;
  return *read;
}

}  // namespace

Result<std::optional<records::OnlineTokenResponse>> request_sign_in_tokens(const std::string& base,
                                                                           const state::OnlineAccount& account,
                                                                           std::string_view password) {
  return request_tokens(base, account, registration_name_of(account), password);
}

Result<StoredIdentity> store_server_identity(store::Connection& db, const state::OnlineAccount& account,
                                             const records::OnlineTokenResponse& tokens, std::string_view password) {
  const std::string& server_id = tokens.user.id;
  records::LocalUser record;
  record.id = server_id;
  record.login = account.login;
  record.email = tokens.user.email.empty() ? account.email : tokens.user.email;
  record.full_name = server_full_name_or(tokens.user, account.login, registration_name_of(account));
  record.timezone = tokens.user.timezone ? *tokens.user.timezone : account.timezone;
  record.created_at = records::current_timestamp();
  record.is_admin = account.is_admin;

  StoredIdentity stored;
  if (server_id != account.id) {
    // The grant names another local account: it is taken over only when
    // its own credential matches too, never on the server's word alone.
    const bool matches = TH_TRY(state::local_password_matches(db, server_id, password));
    const std::optional<records::LocalUser> existing = TH_TRY(store::load_local_user(db, server_id));
    if (existing && !matches) return fail_text(state::tr("error.invalid_password"));
    const std::optional<records::LocalUser> own = TH_TRY(store::load_local_user(db, account.id));
    if (own) {
      TH_TRY_VOID(store::rename_user_id(db, account.id, server_id));
      stored.account_moved = true;
    }
  }
  TH_TRY_VOID(store::upsert_local_user(db, record));
  // The device password follows the server's, except on an account kept
  // to its PIN alone, which a password never opens.
  auto password_hash = store::load_password_hash(db, server_id);
  auto pin_hash = store::load_pin_hash(db, server_id);
  const bool pin_only = password_hash && !*password_hash && pin_hash && *pin_hash;
  if (!pin_only) {
    if (auto made = state::make_password_hash(password)) {
      (void)store::store_password_hash(db, server_id, made->hash, made->salt);
    }
  }
  TH_TRY_VOID(store::touch_last_login(db, server_id));
  const std::optional<records::LocalUser> reloaded = TH_TRY(store::load_local_user(db, server_id));
  stored.user = reloaded.value_or(record);
  return stored;
}

bool restore_online_session(const WorkerContext& context, const std::string& user_id,
                            const LoginLookup& sign_in_names) {
  const std::string base = sync_api_base(context);
  if (base.empty()) return false;
  if (context.session) {
    auto session = context.session->lock();
    if (!session.poisoned() && session->has_value()) return false;
  }
  if (!context.keychain) return false;
  return renew_session_for(context, base, user_id, sign_in_names, RegistrationName::login).renewed;
}

state::ServerPasswordChange change_server_password(const WorkerContext& context, std::string_view user_id,
                                                   const std::optional<std::string>& current_password,
                                                   std::string_view new_password) {
  const std::string base = sync_api_base(context);
  if (base.empty()) return state::ServerPasswordChange::not_sent;
  if (!context.session) return state::ServerPasswordChange::not_sent;
  {
    auto session = context.session->lock();
    if (session.poisoned() || !session->has_value() || (*session)->user_id != user_id) {
      return state::ServerPasswordChange::not_sent;
    }
  }
  std::string current = current_password.value_or(std::string());
  if (current.empty() && context.keychain) {
    if (auto stored = stored_secret(context.keychain->server_password(user_id))) current = *stored;
  }
  json::Value body = json::Value::object();
  body["current_password"] = current;
  body["password"] = std::string(new_password);
  // An expired token is renewed first: only the server's word on the password
  // itself (403) refuses the change, never a 401 about the token.
  HttpRequest request = server_call(Method::post, base + "/auth/password", body);
  auto sent = sorted(send_authorised(context, *sync_http_agent(), std::move(request), Renewal::once_on_401));
  if (sent) return state::ServerPasswordChange::accepted;
  switch (failure_kind(sent.error())) {
    case FailureKind::unreachable: return state::ServerPasswordChange::unreachable;
    case FailureKind::need_login: return state::ServerPasswordChange::need_login;
    case FailureKind::forbidden: return state::ServerPasswordChange::refused;
    case FailureKind::server_error: break;
  }
  return state::ServerPasswordChange::failed;
}

}  // namespace th::sync
