// Online sign-in, session restore, the password change on the server and the sign-in threads.
#include "sync/online.hpp"

#include <thread>

#include "records/text.hpp"
#include "records/time.hpp"
#include "state/credentials.hpp"
#include "state/messages.hpp"
#include "state/sign_in.hpp"
#include "store/local_users.hpp"
#include "store/references.hpp"
#include "sync/answers.hpp"
#include "sync/server_requests.hpp"
#include "sync/session.hpp"

namespace th::sync {
namespace {

// The sign-in exchange on the command agent: tokens, or none for every kind
// of failure but a server whose disk is full, which is the error.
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
  const std::string_view name = store::trim_unicode_white_space(user.full_name);
  if (name.empty()) return registration_name;
  const bool only_the_login =
      name == store::trim_unicode_white_space(login) || name == store::trim_unicode_white_space(user.login);
  if (only_the_login && registration_name != login) return registration_name;
  return user.full_name;
}

std::optional<std::string> stored_secret(const Result<std::optional<std::string>>& read) {
  if (!read) return std::nullopt;
  return *read;
}

}  // namespace

state::OnlineSignInOutcome online_sign_in(state::AppState& state, const state::OnlineAccount& account,
                                          std::string_view password) {
  std::string server_url;
  {
    auto config = state.config.lock();
    if (config.poisoned()) return fail_text(state::poisoned_lock_text());
    server_url = config->server_url;
  }
  if (records::is_unicode_blank(server_url)) return std::optional<records::LocalUser>();
  const std::string base = state::api_base_url(server_url);
  const std::string registration_name =
      records::is_unicode_blank(account.full_name) ? account.login : account.full_name;

  auto requested = request_tokens(base, account, registration_name, password);
  if (!requested) {
    // An account this computer already has goes on here and syncs later; a
    // new one would become an account of this computer alone without a word,
    // so the person hears why and chooses.
    auto db = state.db.lock();
    if (db.poisoned()) return fail_text(state::poisoned_lock_text());
    auto known = store::load_local_user(*db, account.id);
    if (!known) return fail(known.error());
    if (*known) return std::optional<records::LocalUser>();
    return fail_text(state::tr("sync.server_full_sign_in"));
  }
  auto& tokens = *requested;
  if (!tokens) return std::optional<records::LocalUser>();
  const std::string& server_id = tokens->user.id;

  records::LocalUser record;
  record.id = server_id;
  record.login = account.login;
  record.email = tokens->user.email.empty() ? account.email : tokens->user.email;
  record.full_name = server_full_name_or(tokens->user, account.login, registration_name);
  record.timezone = tokens->user.timezone ? *tokens->user.timezone : account.timezone;
  record.created_at = records::current_timestamp();
  record.is_admin = account.is_admin;

  records::LocalUser stored;
  bool account_moved = false;
  {
    auto db = state.db.lock();
    if (db.poisoned()) return fail_text(state::poisoned_lock_text());
    auto store_failure = [](const Error& error) { return fail(error); };
    if (server_id != account.id) {
      // The grant names another local account: it is taken over only when
      // its own credential matches too, never on the server's word alone.
      auto matches = state::local_password_matches(*db, server_id, password);
      if (!matches) return std::unexpected(matches.error());
      auto existing = store::load_local_user(*db, server_id);
      if (!existing) return store_failure(existing.error());
      if (*existing && !*matches) return fail_text(state::tr("error.invalid_password"));
      auto own = store::load_local_user(*db, account.id);
      if (!own) return store_failure(own.error());
      if (*own) {
        if (auto moved = store::rename_user_id(*db, account.id, server_id); !moved) return store_failure(moved.error());
        account_moved = true;
      }
    }
    if (auto written = store::upsert_local_user(*db, record); !written) return store_failure(written.error());
    // The device password follows the server's, except on an account kept
    // to its PIN alone, which a password never opens.
    auto password_hash = store::load_password_hash(*db, server_id);
    auto pin_hash = store::load_pin_hash(*db, server_id);
    const bool pin_only = password_hash && !*password_hash && pin_hash && *pin_hash;
    if (!pin_only) {
      if (auto made = state::make_password_hash(password)) {
        (void)store::store_password_hash(*db, server_id, made->hash, made->salt);
      }
    }
    if (auto touched = store::touch_last_login(*db, server_id); !touched) return store_failure(touched.error());
    auto reloaded = store::load_local_user(*db, server_id);
    if (!reloaded) return store_failure(reloaded.error());
    stored = reloaded->value_or(record);
  }

  if (account_moved) {
    if (auto followed = state::follow_account_move(state, account.id, server_id); !followed) {
      return std::unexpected(followed.error());
    }
  }
  if (state.keychain) {
    (void)state.keychain->set_refresh_token(server_id, tokens->refresh_token);
    (void)state.keychain->set_server_password(server_id, password);
  }
  {
    auto session = state.session->lock();
    if (session.poisoned()) return fail_text(state::poisoned_lock_text());
    *session = state::OnlineSession{server_id, tokens->access_token};
  }
  if (auto remembered = state::remember_last_user(state, server_id); !remembered) {
    return std::unexpected(remembered.error());
  }
  state.sync_wake->wake();
  return std::optional<records::LocalUser>(std::move(stored));
}

void restore_online_session(state::AppState& state, std::string_view user_id_view) {
  const std::string user_id(user_id_view);
  const std::string base = configured_api_base(state);
  if (base.empty()) return;
  {
    auto session = state.session->lock();
    if (!session.poisoned() && session->has_value()) return;
  }
  if (!state.keychain) return;
  auto shared_store = [&state, &user_id]() -> std::optional<SignInNames> {
    auto db = state.db.lock();
    if (db.poisoned()) return std::nullopt;
    return read_sign_in_names(*db, user_id);
  };
  if (renew_session_for(worker_context(state), base, user_id, shared_store, RegistrationName::login)) {
    state.sync_wake->wake();
  }
}

state::ServerPasswordChange change_server_password(state::AppState& state, std::string_view user_id,
                                                   const std::optional<std::string>& current_password,
                                                   std::string_view new_password) {
  const std::string base = configured_api_base(state);
  if (base.empty()) return state::ServerPasswordChange::not_sent;
  {
    auto session = state.session->lock();
    if (session.poisoned() || !session->has_value() || (*session)->user_id != user_id) {
      return state::ServerPasswordChange::not_sent;
    }
  }
  std::string current = current_password.value_or(std::string());
  if (current.empty() && state.keychain) {
    if (auto stored = stored_secret(state.keychain->server_password(user_id))) current = *stored;
  }
  json::Value body = json::Value::object();
  body["current_password"] = current;
  body["password"] = std::string(new_password);
  // An expired token is renewed first: only the server's word on the password
  // itself (403) refuses the change, never a 401 about the token.
  HttpRequest request = server_call(Method::post, base + "/auth/password", body);
  auto sent =
      sorted(send_authorised(worker_context(state), *sync_http_agent(), std::move(request), Renewal::once_on_401));
  if (sent) return state::ServerPasswordChange::accepted;
  switch (failure_kind(sent.error())) {
    case FailureKind::unreachable: return state::ServerPasswordChange::unreachable;
    case FailureKind::need_login: return state::ServerPasswordChange::need_login;
    case FailureKind::forbidden: return state::ServerPasswordChange::refused;
    case FailureKind::server_error: break;
  }
  return state::ServerPasswordChange::failed;
}

state::OnlineServices online_services() {
  state::OnlineServices services;
  services.sign_in = online_sign_in;
  services.restore_session = restore_online_session;
  services.change_password = change_server_password;
  return services;
}

void adopt_online_identity(state::AppState& state, state::AppShell* shell, const std::string& user_id) {
  std::optional<std::string> password;
  if (state.keychain) password = stored_secret(state.keychain->server_password(user_id));
  std::optional<records::LocalUser> user;
  {
    auto db = state.db.lock();
    if (!db.poisoned()) {
      if (auto loaded = store::load_local_user(*db, user_id)) user = std::move(*loaded);
    }
  }
  bool adopted = false;
  if (password && user) {
    const std::string name = records::is_unicode_blank(user->login) ? user->email : user->login;
    if (!records::is_unicode_blank(name)) {
      state::OnlineAccount account{user->id, name, user->email, user->full_name, user->timezone, user->is_admin};
      auto outcome = online_sign_in(state, account, *password);
      if (outcome && *outcome) {
        adopted = true;
        if (shell) {
          if (auto payload = json::parse(records::to_json_text(**outcome)))
            shell->emit(kIdentityAdoptedEvent, *payload);
        }
      }
    }
  }
  if (!adopted) restore_online_session(state, user_id);
  state.sync_wake->wake();
}

void start_auto_sign_in_thread(state::AppState& state, state::AppShell* shell, std::string user_id) {
  std::thread([&state, shell, user_id = std::move(user_id)] {
    try {
      adopt_online_identity(state, shell, user_id);
    } catch (...) {
      // A background sign-in that fails leaves the device sign-in as it was.
    }
  }).detach();
}

void restore_session_and_wake(state::AppState& state, const std::string& user_id) {
  if (!user_id.empty()) restore_online_session(state, user_id);
  state.sync_wake->wake();
}

void start_session_thread(state::AppState& state, std::string user_id) {
  std::thread([&state, user_id = std::move(user_id)] {
    try {
      restore_session_and_wake(state, user_id);
    } catch (...) {
      // Nothing waits for this thread; the worker tries again at its next turn.
    }
  }).detach();
}

}  // namespace th::sync
