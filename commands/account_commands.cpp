// Sign-in, account and administrator commands: the sign-in path with its locks, the store's steps in the shell, the online ones in sync.
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/detail/handlers.hpp"
#include "commands/detail/kit.hpp"
#include "commands/detail/server_kit.hpp"
#include "commands/detail/sign_in.hpp"
#include "records/text/text.hpp"
#include "shell/accounts.hpp"
#include "state/config_file.hpp"
#include "state/credentials.hpp"
#include "store/local_users.hpp"
#include "store/workspaces.hpp"
#include "sync/online.hpp"
#include "sync/session.hpp"

namespace th::commands::detail {
namespace {

// A refusal of our own in the user's language.
std::unexpected<Error> refuse_key(std::string_view key) { return fail_text(state::tr(key)); }

// Whether the configuration names a server (false on a poisoned lock).
bool server_configured(state::AppState& state) {
  const Result<records::Config> config = config_snapshot(state);
  // A snapshot that could not be taken short-circuits to false, so the configuration is
  // dereferenced only when it is there.
  return config && shell::server_configured(*config);
}

// False covers three cases alike: no credential store, an entry that cannot be read, and no entry
// for this account. Callers use it to decide whether a session is worth restoring, so none of the
// three is an error.
bool refresh_token_stored(state::AppState& state, std::string_view user_id) {
  if (!state.keychain) return false;
  auto token = state.keychain->refresh_token(user_id);
  return token && token->has_value();
}

// Collapses a missing credential store, a failed read and a missing entry into one empty value.
// The successful result is itself an optional, hence the plain dereference at the end.
std::optional<std::string> stored_server_password(state::AppState& state, std::string_view user_id) {
  if (!state.keychain) return std::nullopt;
  auto password = state.keychain->server_password(user_id);
  if (!password) return std::nullopt;
  return *password;
}

// The services are callables that may be empty; an empty one makes this a no-op, so the sign-in
// path also works with no online side at all.
void restore_session(state::AppState& state, const OnlineServices& online, std::string_view user_id) {
  if (online.restore_session) online.restore_session(state, user_id);
}

// The outcome has three readings that callers must keep apart: an error ends the sign-in, an empty
// optional leaves the decision to the device, and a user means the server has accepted the
// account. With no online service the answer is the empty optional, never an error.
state::OnlineSignInOutcome sign_in_with_server(state::AppState& state, const OnlineServices& online,
                                               const state::OnlineAccount& account, std::string_view password) {
  if (!online.sign_in) return std::optional<records::LocalUser>();
  return online.sign_in(state, account, password);
}

// The administrator commands all name the acting account and a target.
struct AdminPair {
  // The account asking for the change; it is handed to the shell functions together with the
  // target, in this order.
  std::string actor_id;
  std::string target_id;
};

// Reads both ids while the command is being prepared, so a bad argument ends it before a body
// exists and before the store is touched.
Result<AdminPair> admin_pair(const Call& call) {
  AdminPair pair;
  pair.actor_id = TH_TRY(arg<std::string>(call, "actorId"));
  pair.target_id = TH_TRY(arg<std::string>(call, "targetId"));
  return pair;
}

}  // namespace

// --- the online steps ---

state::OnlineSignInOutcome online_sign_in(state::AppState& state, const state::OnlineAccount& account,
                                          std::string_view password) {
  // Works on a snapshot, so the request below runs outside with_config and with_store and other
  // threads need not wait on the network for either lock.
  const records::Config config = TH_TRY(config_snapshot(state));
  // No server configured is not a failure: the empty result sends the caller on to the check on
  // the device.
  if (records::is_unicode_blank(config.server_url)) return std::optional<records::LocalUser>();
  // The result is nested: the outer level tells whether the request went through, the inner one
  // whether tokens came back. The two are handled separately below.
  auto requested = sync::request_sign_in_tokens(state::api_base_url(config.server_url), account, password);
  if (!requested) {
    // An account this computer already has goes on here and syncs later; a
    // new one would become an account of this computer alone without a word,
    // so the person hears why and chooses.
    return with_store(state, [&](store::Connection& db) -> state::OnlineSignInOutcome {
      // The account is looked up by the candidate's id. Found, the empty result lets the device
      // decide; not found, the error text below stops the sign-in before an account is created
      // here.
      if (TH_TRY(store::load_local_user(db, account.id))) return std::optional<records::LocalUser>();
      return fail_text(state::tr("sync.server_full_sign_in"));
    });
  }
  // The request went through but brought no tokens, so nothing is stored and the device decides.
  if (!*requested) return std::optional<records::LocalUser>();
  const records::OnlineTokenResponse& tokens = **requested;
  // From here on the server's id counts, which may differ from account.id. This is a reference
  // into `requested`, which therefore has to stay alive and unmoved until the end of the function.
  const std::string& server_id = tokens.user.id;

  // The identity goes into the store before the credential store, the session and the
  // configuration refer to its id. If this step fails, the function returns with those three
  // untouched.
  sync::StoredIdentity stored = TH_TRY(with_store(
      state, [&](store::Connection& db) { return sync::store_server_identity(db, account, tokens, password); }));
  // When the store moved the account to the server's id, a configuration still naming the old id
  // would point at nothing, so the automatic sign-in setting is moved along.
  if (stored.account_moved) TH_TRY_VOID(follow_account_move(state, account.id, server_id));
  if (state.keychain) {
    (void)state.keychain->set_refresh_token(server_id, tokens.refresh_token);
    (void)state.keychain->set_server_password(server_id, password);
  }
  // The session is replaced as a whole, so id and access token always belong together. with_store
  // has returned by now; the locks are taken one after the other, not nested.
  TH_TRY_VOID(with_session(state, [&](std::optional<state::OnlineSession>& session) -> Status {
    session = state::OnlineSession{server_id, tokens.access_token};
    return {};
  }));
  TH_TRY_VOID(remember_last_user(state, server_id));
  // Woken last, so that the worker finds the stored identity and the session already in place.
  state.sync_wake->wake();
  return std::optional<records::LocalUser>(std::move(stored.user));
}

// Tries to bring back a session without a typed password. The sign-in names are passed as a lookup
// rather than a value, so the store is locked only if and when the sync code asks for them.
void restore_online_session(state::AppState& state, std::string_view user_id_view) {
  // An owned copy, because the lookup below captures it by reference and the store call takes it
  // as a string.
  const std::string user_id(user_id_view);
  const sync::LoginLookup names = [&state, &user_id]() -> std::optional<sync::SignInNames> {
    Result<std::optional<sync::SignInNames>> read = with_store(state, [&](store::Connection& db) {
      return Result<std::optional<sync::SignInNames>>(sync::read_sign_in_names(db, user_id));
    });
    // A store that cannot be read looks the same as an account without names; the restore is then
    // left to do what it can without them.
    return read ? *read : std::nullopt;
  };
  // The worker is woken only when a session was really restored; a caller that wants a wake-up in
  // either case does it itself, as restore_session_and_wake does.
  if (sync::restore_online_session(server_context(state), user_id, names)) state.sync_wake->wake();
}

state::ServerPasswordChange change_server_password(state::AppState& state, std::string_view user_id,
                                                   const std::optional<std::string>& current_password,
                                                   std::string_view new_password) {
  return sync::change_server_password(server_context(state), user_id, current_password, new_password);
}

// Fills in all three callables. The sign-in functions take them as a parameter instead of calling
// the online steps directly, and each one left empty is simply skipped.
OnlineServices online_services() {
  OnlineServices services;
  services.sign_in = online_sign_in;
  services.restore_session = restore_online_session;
  services.change_password = change_server_password;
  return services;
}

// Runs at the end of a sign-in and takes the store lock first, then the configuration's, one after
// the other. A failed workspace step is dropped, but a failed write of the configuration is
// returned to the caller.
Status remember_last_user(state::AppState& state, std::string_view user_id) {
  // The personal workspace is a convenience here; the sign-in stands without it.
  [[maybe_unused]] const Result<std::string> workspace =
      with_store(state, [&](store::Connection& db) { return store::ensure_personal_workspace(db, user_id); });
  // The paths are captured when the lambda is built, before with_config is entered. Changing the
  // field and writing the file inside one call keeps another thread from slipping its own change
  // in between.
  return with_config(state, [&, paths = state.paths()](records::Config& config) -> Status {
    config.last_user_id = std::string(user_id);
    return state::write_config(paths, config);
  });
}

// Moves the automatic sign-in from one id to another. With the setting on "a", a move from "a" to
// "b" leaves "b"; with it on "c" or unset, nothing changes and no file is written.
Status follow_account_move(state::AppState& state, std::string_view old_id, std::string_view new_id) {
  return with_config(state, [&, paths = state.paths()](records::Config& config) -> Status {
    // An unset optional compares unequal to any id, so no separate check for an empty setting is
    // needed.
    if (config.auto_login_user_id != old_id) return {};
    config.auto_login_user_id = std::string(new_id);
    if (auto written = state::write_config(paths, config); !written) {
      // Put back on a failed write, so that the configuration in memory goes on matching the file.
      config.auto_login_user_id = std::string(old_id);
      return fail(written.error());
    }
    return {};
  });
}

// The background half of an automatic sign-in: with a stored server password and a known account
// it signs in at the server in full, otherwise it tries to restore the earlier session. It takes
// its locks inside the calls it makes, so it must be called with none of them held.
void adopt_online_identity(state::AppState& state, state::AppShell* shell, const std::string& user_id) {
  std::optional<std::string> password = stored_server_password(state, user_id);
  std::optional<records::LocalUser> user;
  // A failed read leaves `user` empty and so leads to the session restore below instead of ending
  // the function.
  if (auto loaded = with_store(state, [&](store::Connection& db) { return store::load_local_user(db, user_id); })) {
    user = std::move(*loaded);
  }
  bool adopted = false;
  if (password && user) {
    // The server is given the login, or the e-mail when the login is blank; with both blank there
    // is no name to sign in with and the restore is used.
    const std::string name = records::is_unicode_blank(user->login) ? user->email : user->login;
    if (!records::is_unicode_blank(name)) {
      state::OnlineAccount account{user->id, name, user->email, user->full_name, user->timezone, user->is_admin};
      auto outcome = online_sign_in(state, account, *password);
      // Both an error and an empty outcome count as not adopted. Nobody is waiting for an answer
      // here, so the error text is not passed on.
      if (outcome && *outcome) {
        // Set before the shell is looked at: without a shell the identity is adopted all the same,
        // only no event is sent.
        adopted = true;
        if (shell) {
          // The event takes a JSON value while the record serialises to text, hence the round
          // trip. Should the parse fail, the event is left out but the sign-in stands.
          if (auto payload = json::parse(records::to_json_text(**outcome)))
            shell->emit(sync::kIdentityAdoptedEvent, *payload);
        }
      }
    }
  }
  // Only the fallback: after an adoption the session is already set from fresh tokens.
  if (!adopted) restore_online_session(state, user_id);
  // Reached on every normal path, so the worker takes its turn even when neither a sign-in nor a
  // restore succeeded.
  state.sync_wake->wake();
}

// The id is taken by value and moved into the closure, because the caller's string may be gone
// before the thread runs. `state` and `shell` are held by reference and pointer, so both must
// outlive the background work.
void start_auto_sign_in_thread(state::AppState& state, state::AppShell* shell, std::string user_id) {
  state.background.start("th-sign-in", [&state, shell, user_id = std::move(user_id)] {
    try {
      adopt_online_identity(state, shell, user_id);
    } catch (...) {
      // A background sign-in that fails leaves the device sign-in as it was.
    }
  });
}

// An empty id means there is no account to restore a session for; the worker is woken all the
// same.
void restore_session_and_wake(state::AppState& state, const std::string& user_id) {
  if (!user_id.empty()) restore_online_session(state, user_id);
  state.sync_wake->wake();
}

// As with the automatic sign-in, the closure owns the id and only refers to the state. The catch
// keeps an exception from leaving the thread's body.
void start_session_thread(state::AppState& state, std::string user_id) {
  state.background.start("th-session", [&state, user_id = std::move(user_id)] {
    try {
      restore_session_and_wake(state, user_id);
    } catch (...) {
      // A failed restore is tried again by the worker at its next turn.
    }
  });
}

// --- the sign-in path ---

Result<LoginResult> sign_in_online(state::AppState& state, const OnlineServices& online, std::string_view login,
                                   std::string_view password) {
  // Only the login is trimmed: " admin " is looked up as "admin", while a password's spaces are
  // part of it and go on as typed. A login of nothing but white space becomes empty and is refused
  // before the store is locked.
  const std::string typed_login(records::trim_unicode_white_space(login));
  if (typed_login.empty()) return refuse_key("error.enter_login");
  // The store prepares the account to offer the server, then releases its lock before the request.
  // An error here ends the sign-in without the server being asked.
  const state::OnlineAccount candidate = TH_TRY(
      with_store(state, [&](store::Connection& db) { return shell::sign_in_candidate(db, typed_login, password); }));

  // An error is final and does not fall through to the device check; only an empty result does.
  auto online_user = TH_TRY(sign_in_with_server(state, online, candidate, password));
  // The online path has already remembered the user and set the session, so nothing of the steps
  // below is repeated.
  if (online_user) return LoginResult{std::move(*online_user), true, false};

  // Decided on the device.
  records::LocalUser user = TH_TRY(
      with_store(state, [&](store::Connection& db) { return shell::sign_in_on_device(db, typed_login, password); }));
  // The server password is the one the server last accepted; an unconfirmed
  // password is kept only for an account that has none yet, so that it can be
  // linked later.
  if (state.keychain && !stored_server_password(state, user.id)) {
    (void)state.keychain->set_server_password(user.id, password);
  }
  TH_TRY_VOID(remember_last_user(state, user.id));
  // A restore is attempted only with a refresh token stored; an account that has none skips it.
  if (refresh_token_stored(state, user.id)) restore_session(state, online, user.id);
  // The second field is true only when the server signed the user in; the third, on this path,
  // tells whether a server is configured. Signed in on the device with a server set gives false,
  // true; with none set, false, false.
  return LoginResult{std::move(user), false, server_configured(state)};
}

// The PIN is checked on the device alone. Once it fits, the stored server password stands in for
// the one the user did not type, so that a PIN sign-in can open an online session too.
Result<LoginResult> sign_in_with_pin(state::AppState& state, const OnlineServices& online, std::string_view user_id,
                                     std::string_view pin) {
  records::LocalUser user =
      TH_TRY(with_store(state, [&](store::Connection& db) { return shell::sign_in_by_pin(db, user_id, pin); }));

  // Same choice of name as in adopt_online_identity: the login, or the e-mail when that is blank.
  const std::string server_login = records::is_unicode_blank(user.login) ? user.email : user.login;
  // Without a stored password or a usable name the server is not asked, and the sign-in goes on as
  // one of this device alone.
  if (auto password = stored_server_password(state, user.id); password && !records::is_unicode_blank(server_login)) {
    state::OnlineAccount account{user.id, server_login, user.email, user.full_name, user.timezone, user.is_admin};
    // An empty result falls through to the device steps, but an error ends the sign-in even though
    // the PIN was right.
    auto online_user = TH_TRY(sign_in_with_server(state, online, account, *password));
    if (online_user) return LoginResult{std::move(*online_user), true, false};
  }
  TH_TRY_VOID(remember_last_user(state, user.id));
  restore_session(state, online, user.id);
  return LoginResult{std::move(user), false, server_configured(state)};
}

// The order matters: length, current password on the device, server, store, credential store. Each
// step returns on failure, so a later one can rely on those before it.
Status change_password(state::AppState& state, const OnlineServices& online, std::string_view user_id,
                       const std::optional<std::string>& current_password, std::string_view new_password) {
  // Needs neither lock nor network, so a password that is too short is turned away first.
  if (!records::is_long_enough_password(new_password)) return refuse_key("error.password_short");
  // Checked in a store call of its own, which has returned before the server is contacted; the
  // write further down takes the lock anew.
  TH_TRY_VOID(with_store(
      state, [&](store::Connection& db) { return shell::check_current_password(db, user_id, current_password); }));

  // The server hears of the change first: a change it refuses changes nothing
  // here either, so device and server never drift apart unnoticed.
  state::ServerPasswordChange sent = state::ServerPasswordChange::not_sent;
  // With no online service the value stays not_sent, which the switch below treats as a change for
  // this device only.
  if (online.change_password) sent = online.change_password(state, user_id, current_password, new_password);
  // The four failures return their own message before the store is written. Only not_sent and
  // accepted go on to change the password here.
  switch (sent) {
    case state::ServerPasswordChange::refused: return refuse_key("error.invalid_current_password");
    case state::ServerPasswordChange::need_login: return refuse_key("sync.need_login");
    case state::ServerPasswordChange::unreachable: return refuse_key("sync.server_unreachable");
    case state::ServerPasswordChange::failed: return refuse_key("sync.server_error");
    case state::ServerPasswordChange::not_sent:
    case state::ServerPasswordChange::accepted: break;
  }

  TH_TRY_VOID(
      with_store(state, [&](store::Connection& db) { return shell::store_new_password(db, user_id, new_password); }));
  // Only a password the server has accepted replaces the stored one. After not_sent the old entry
  // stays, since it is still the one the server knows.
  if (sent == state::ServerPasswordChange::accepted && state.keychain) {
    (void)state.keychain->set_server_password(user_id, new_password);
  }
  restore_session(state, online, user_id);
  return {};
}

// An empty optional is a normal answer, nobody to sign in automatically; an error means the store
// or the configuration could not be used.
Result<std::optional<LoginResult>> find_auto_login_user(state::AppState& state) {
  // This lambda takes the configuration as well as the connection, so the setting and the account
  // are looked at in one with_store call.
  std::optional<records::LocalUser> user = TH_TRY(with_store(
      state, [](store::Connection& db, const records::Config& config) { return shell::auto_login_user(db, config); }));
  if (!user) return std::optional<LoginResult>();
  return std::optional<LoginResult>(LoginResult{std::move(*user), false, server_configured(state)});
}

// --- the commands ---

Result<Body> prepare_login_online(const Call& call) {
  // Arguments are read while the command is prepared, so a bad one is reported before any body
  // runs. The other commands here follow the same split.
  std::string login = TH_TRY(arg<std::string>(call, "login"));
  std::string password = TH_TRY(arg<std::string>(call, "password"));
  // The body may run after `call` is gone, so it owns its strings and refers only to the state.
  // The sign-in takes views into these captured strings, which live as long as the body.
  return Body([&state = call.state, login = std::move(login), password = std::move(password)] {
    return answer_result(sign_in_online(state, online_services(), login, password));
  });
}

Result<Body> prepare_login_pin(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string pin = TH_TRY(arg<std::string>(call, "pin"));
  return Body([&state = call.state, user_id = std::move(user_id), pin = std::move(pin)] {
    return answer_result(sign_in_with_pin(state, online_services(), user_id, pin));
  });
}

Result<Body> prepare_login_auto_enter(const Call& call) {
  return Body([&state = call.state, app = call.shell]() -> Answer {
    auto found = find_auto_login_user(state);
    // Two different ends: a failure is reported as an error, while no automatic user answers null
    // so that the caller can show the ordinary sign-in.
    if (!found) return failure(found.error());
    if (!*found) return answer_null();
    // The device sign-in is answered at once; the online identity follows in
    // the background and announces itself with "identity-adopted".
    start_auto_sign_in_thread(state, app, (*found)->user.id);
    // The thread was given its own copy of the id, so the result is still whole and can be
    // answered here.
    return answer(**found);
  });
}

Result<Body> prepare_set_password(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  // Optional on purpose: whether an account may change its password without giving the current one
  // is decided by the store check in change_password.
  auto current = TH_TRY(arg<std::optional<std::string>>(call, "currentPassword"));
  std::string next = TH_TRY(arg<std::string>(call, "newPassword"));
  return Body(
      [&state = call.state, user_id = std::move(user_id), current = std::move(current), next = std::move(next)] {
        return answer_result(change_password(state, online_services(), user_id, current, next));
      });
}

// Only the store's check is under the store lock; the setting is written after it.
Result<Body> prepare_set_auto_login(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  const bool enabled = TH_TRY(arg<bool>(call, "enabled"));
  return Body([&state = call.state, user_id = std::move(user_id), enabled]() -> Answer {
    const Status allowed = with_store(state, [&](store::Connection& db) -> Status {
      // Only switching on has a condition to meet; switching off succeeds without a look at the
      // account.
      return enabled ? shell::check_auto_login(db, user_id) : Status{};
    });
    // Returns before the configuration is touched, so a refused account leaves the previous
    // setting as it was.
    if (!allowed) return failure(allowed.error());
    return answer_result(with_config(state, [&, paths = state.paths()](records::Config& config) -> Status {
      // There is a single setting for the device: enabling it for one account replaces whichever
      // was set before, and disabling empties it.
      config.auto_login_user_id = enabled ? std::optional<std::string>(user_id) : std::nullopt;
      return state::write_config(paths, config);
    }));
  });
}

Result<Body> prepare_auth_status(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    // The answer is built inside the lambda, so the read and its conversion both happen under the
    // store lock and with_store hands back a finished answer.
    return with_store(state, [&](store::Connection& db) { return answer_result(shell::auth_status(db, user_id)); });
  });
}

Result<Body> prepare_list_device_users(const Call& call) {
  return Body([&state = call.state] {
    return with_store(state, [](store::Connection& db) { return answer_result(store::load_local_users(db)); });
  });
}

Result<Body> prepare_pin_users(const Call& call) {
  return Body([&state = call.state] {
    return with_store(state, [](store::Connection& db) { return answer_result(shell::pin_users(db)); });
  });
}

Result<Body> prepare_first_user_pending(const Call& call) {
  return Body([&state = call.state] {
    return with_store(state, [](store::Connection& db) { return answer_result(shell::first_user_pending(db)); });
  });
}

Result<Body> prepare_set_pin(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string pin = TH_TRY(arg<std::string>(call, "pin"));
  // Passed on as given; shell::set_pin decides whether the current password is needed.
  auto current = TH_TRY(arg<std::optional<std::string>>(call, "currentPassword"));
  return Body([&state = call.state, user_id = std::move(user_id), pin = std::move(pin), current = std::move(current)] {
    return with_store(state,
                      [&](store::Connection& db) { return answer_result(shell::set_pin(db, user_id, pin, current)); });
  });
}

Result<Body> prepare_remove_pin(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  // Password and PIN are both optional here. The pair goes to shell::remove_pin unjudged, which
  // decides what is enough as proof.
  auto current = TH_TRY(arg<std::optional<std::string>>(call, "currentPassword"));
  auto pin = TH_TRY(arg<std::optional<std::string>>(call, "pin"));
  return Body([&state = call.state, user_id = std::move(user_id), current = std::move(current), pin = std::move(pin)] {
    return with_store(
        state, [&](store::Connection& db) { return answer_result(shell::remove_pin(db, user_id, current, pin)); });
  });
}

Result<Body> prepare_remove_password(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  // Required, unlike in the PIN commands: a call without it fails before the body is made.
  std::string current = TH_TRY(arg<std::string>(call, "currentPassword"));
  return Body([&state = call.state, user_id = std::move(user_id), current = std::move(current)] {
    return with_store(
        state, [&](store::Connection& db) { return answer_result(shell::remove_password(db, user_id, current)); });
  });
}

Result<Body> prepare_sign_out(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    // Once the refresh token is gone, a later sign-in on the device finds none and does not bring
    // the ended session back by it. A failed deletion does not stop the sign-out.
    if (state.keychain) (void)state.keychain->delete_refresh_token(user_id);
    // The session ends whoever it belonged to; the stored server password stays.
    [[maybe_unused]] const Status ended = with_session(state, [](std::optional<state::OnlineSession>& session) {
      session.reset();
      return Status{};
    });
    // The sync status has its own lock. If it is poisoned the flag is left alone and the sign-out
    // still answers normally, so the user is not held back by it.
    auto status = state.sync_status->lock();
    if (!status.poisoned()) status->online = false;
    return answer_null();
  });
}

Result<Body> prepare_admin_users_overview(const Call& call) {
  // The one administrator command without a target: it needs only the acting account, which the
  // shell function gets along with the connection.
  std::string actor_id = TH_TRY(arg<std::string>(call, "actorId"));
  return Body([&state = call.state, actor_id = std::move(actor_id)] {
    return with_store(state,
                      [&](store::Connection& db) { return answer_result(shell::admin_users_overview(db, actor_id)); });
  });
}

Result<Body> prepare_admin_update_login(const Call& call) {
  // The pair is read before the new value, so a call with several bad arguments reports the ids
  // first.
  AdminPair pair = TH_TRY(admin_pair(call));
  std::string login = TH_TRY(arg<std::string>(call, "newLogin"));
  return Body([&state = call.state, pair = std::move(pair), login = std::move(login)] {
    return with_store(state, [&](store::Connection& db) {
      return answer_result(shell::admin_update_login(db, pair.actor_id, pair.target_id, login));
    });
  });
}

Result<Body> prepare_admin_set_password(const Call& call) {
  AdminPair pair = TH_TRY(admin_pair(call));
  std::string password = TH_TRY(arg<std::string>(call, "newPassword"));
  return Body([&state = call.state, pair = std::move(pair), password = std::move(password)] {
    return with_store(state, [&](store::Connection& db) {
      // Actor and target are both strings, so the compiler would not notice them swapped; the
      // actor comes first in all of these calls.
      return answer_result(shell::admin_set_password(db, pair.actor_id, pair.target_id, password));
    });
  });
}

Result<Body> prepare_admin_set_pin(const Call& call) {
  AdminPair pair = TH_TRY(admin_pair(call));
  std::string pin = TH_TRY(arg<std::string>(call, "pin"));
  return Body([&state = call.state, pair = std::move(pair), pin = std::move(pin)] {
    return with_store(state, [&](store::Connection& db) {
      return answer_result(shell::admin_set_pin(db, pair.actor_id, pair.target_id, pin));
    });
  });
}

Result<Body> prepare_admin_remove_pin(const Call& call) {
  // Nothing but the two ids is needed, so the whole command is the pair and one store call.
  AdminPair pair = TH_TRY(admin_pair(call));
  return Body([&state = call.state, pair = std::move(pair)] {
    return with_store(state, [&](store::Connection& db) {
      return answer_result(shell::admin_remove_pin(db, pair.actor_id, pair.target_id));
    });
  });
}

Result<Body> prepare_admin_delete_user(const Call& call) {
  AdminPair pair = TH_TRY(admin_pair(call));
  // The account goes under the store lock; last_user_id, when it named the
  // target, after it under the configuration's.
  return Body([&state = call.state, pair = std::move(pair)]() -> Answer {
    const Status deleted = with_store(state, [&](store::Connection& db) {
      // The raw pointer is only lent for the call and is null when there is no credential store.
      return shell::admin_delete_user(db, state.keychain.get(), pair.actor_id, pair.target_id);
    });
    // A refused or failed deletion must stop here; otherwise the configuration would forget an
    // account that still exists.
    if (!deleted) return failure(deleted.error());
    return answer_result(with_config(state, [&, paths = state.paths()](records::Config& config) -> Status {
      // Nothing to do when no user is remembered or another one is: that counts as success and
      // writes no file.
      if (!config.last_user_id || *config.last_user_id != pair.target_id) return {};
      config.last_user_id.reset();
      return state::write_config(paths, config);
    }));
  });
}

// Credential-store entries of ids in the registry that no local account has any more (an
// account deleted elsewhere, a data folder replaced by a restore); answers the number removed.
// The account list is read under the store lock, the credential store is asked after it.
Result<Body> prepare_cleanup_keychain_orphans(const Call& call) {
  return Body([&state = call.state]() -> Answer {
    // Elsewhere a missing credential store is skipped over, but here it is the very thing to be
    // worked on, so its absence is reported.
    if (!state.keychain)
      return failure(Error::of_kind(ErrorKind::credential_store, "keychain entry: no credential store"));
    // The transparent comparison lets `contains` take the string view handed to the callback below
    // without building a string for every id.
    std::set<std::string, std::less<>> live;
    Answer listed = with_store(state, [&](store::Connection& db) -> Answer {
      auto users = store::load_local_users(db);
      // A failed read must not pass for an empty list: with no live ids, every entry in the
      // registry would count as an orphan and be removed.
      if (!users) return failure(users.error());
      for (const records::LocalUser& user : *users) live.insert(user.id);
      return answer_null();
    });
    // On success this answer is only a marker that the ids were collected; on failure it is the
    // command's answer and nothing is removed.
    if (!listed) return listed;
    // The callback tells which ids to keep. With a, b and c in the registry and only a and c among
    // the local accounts, b is the orphan.
    return answer_result(state.keychain->remove_orphans([&](std::string_view id) { return live.contains(id); }));
  });
}

}  // namespace th::commands::detail
