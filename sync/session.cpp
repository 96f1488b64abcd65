// The worker's requests and the single session renewal.
#include "sync/session.hpp"

#include "records/text/text.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/references.hpp"
#include "sync/answers.hpp"

namespace th::sync {
namespace {

// Sends the worker's authorised requests and gets a new session when the old one no longer holds.
// A renewal starts from the user id in the shared session, tries the refresh token from the
// keychain, then signs in with the stored password, registering the account if the sign-in meets
// 401. Success writes the new refresh token to the keychain and then replaces the session under
// its lock. Three endings are kept apart throughout: granted, refused (no tokens and no trouble),
// and trouble, which carries the request's failure. Only a refusal becomes the need-login error
// built here.
Error need_login() { return Error::of_kind(ErrorKind::need_login, state::tr("sync.need_login")); }

// The user id and token change together under one lock, so a reader never sees one user's id with
// another's token. `context.session` must not be null here; renew_session checks it, and other
// callers of renew_session_for must bring one.
void replace_session(const WorkerContext& context, const std::string& user_id, const std::string& access_token) {
  auto session = context.session->lock();
  if (session.poisoned()) return;
  *session = state::OnlineSession{user_id, access_token};
}

void store_refresh_token(const WorkerContext& context, std::string_view user_id, std::string_view token) {
  // A token that cannot be kept only costs a sign-in after the next restart.
  if (context.keychain) (void)context.keychain->set_refresh_token(user_id, token);
}

}  // namespace

RequestResult sync_post_json(const WorkerContext& context, const std::string& url, const json::Value& body) {
  // With Renewal::never a 401 comes back as a failure like the rest, and the session stays
  // untouched.
  return sorted(send_authorised(context, *sync_http_agent(), server_call(Method::post, url, body), Renewal::never));
}

Result<HttpResponse> send_with_renewal(const WorkerContext& context, HttpRequest request) {
  auto sent = sorted(send_authorised(context, *sync_http_agent(), std::move(request), Renewal::once_on_401));
  if (!sent) return fail(http_failure_error(sent.error()));
  return std::move(*sent);
}

Result<std::vector<records::TaskNotification>> fetch_notifications(const WorkerContext& context) {
  HttpRequest request;
  request.url = sync_api_base(context) + "/notifications";
  // Without a base the line above leaves the bare path "/notifications"; an empty URL marks the
  // missing server instead, as in ack_notifications.
  if (sync_api_base(context).empty()) request.url.clear();
  HttpResponse answer = TH_TRY(send_with_renewal(context, std::move(request)));
  records::NotificationList list = TH_TRY(read_json_answer<records::NotificationList>(answer));
  return std::move(list.notifications);
}

Status ack_notifications(const WorkerContext& context, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  json::Value body = json::Value::object();
  body["ids"] = json::Value::array();
  for (const std::string& id : ids) body["ids"].push_back(id);
  const std::string base = sync_api_base(context);
  auto sent = sync_post_json(context, base.empty() ? std::string() : base + "/notifications/ack", body);
  if (!sent) return fail_message(client_failure_text(sent.error()));
  return {};
}

// An empty outcome, as for a missing server, a missing session or a poisoned lock, means neither
// renewed nor in trouble, so ensure_session reports it as need-login.
RenewOutcome renew_session(const WorkerContext& context) {
  const std::string base = sync_api_base(context);
  if (base.empty()) return {};
  std::string user_id;
  {
    if (!context.session) return {};
    // Only the user id is copied out before the lock goes: replace_session takes the same lock at
    // the end, and readers must not wait for the requests in between.
    auto session = context.session->lock();
    if (session.poisoned() || !session->has_value()) return {};
    user_id = (*session)->user_id;
  }

  // Runs only if the ladder gets as far as the password, so a renewal by refresh token never opens
  // the database. Capturing by reference holds because renew_session_for calls it before
  // returning.
  auto own_store = [&context, &user_id]() -> std::optional<SignInNames> {
    auto db = store::open_database(context.db_path);
    if (!db) return std::nullopt;
    return read_sign_in_names(*db, user_id);
  };
  return renew_session_for(context, base, user_id, own_store, RegistrationName::empty);
}

Status ensure_session(const WorkerContext& context) {
  RenewOutcome renewed = renew_session(context);
  // Trouble is asked first: such an outcome also tests false, so in the other order a server
  // answering 503 would send the user to sign in.
  if (renewed.trouble) {
    // The kind of the trouble goes up; the text is made where it is shown.
    return fail(http_failure_error(*renewed.trouble));
  }
  if (!renewed) return fail(need_login());
  return {};
}

std::optional<SignInNames> read_sign_in_names(store::Connection& db, std::string_view user_id) {
  auto found = store::load_login_and_email(db, user_id);
  if (!found || !*found) return std::nullopt;
  SignInNames names{std::move((*found)->first), std::move((*found)->second), {}};
  // The full name is optional: if it cannot be read it stays empty and the sign-in goes ahead with
  // login and e-mail.
  if (auto user = store::load_local_user(db, user_id); user && *user) names.full_name = std::move((*user)->full_name);
  return names;
}

namespace {

// The sign-in exchange with its failure as the request left it (status, kind, code).
std::expected<std::optional<HttpResponse>, RequestFailure> sign_in_attempt(Transport& agent, std::string_view api_base,
                                                                           const Registration& account) {
  const std::string base = without_trailing_slashes(api_base);
  // A base of "/" is empty once trimmed. It must be a failure, since an empty optional would tell
  // the caller that the credentials were refused.
  if (base.empty()) return std::unexpected(RequestFailure{});
  json::Value credentials = json::Value::object();
  credentials["login"] = account.login;
  credentials["password"] = account.password;
  auto signed_in = send_request(agent, server_call(Method::post, base + "/auth/login", credentials));
  if (signed_in) return std::optional(std::move(*signed_in));
  // A request without an answer has no status, which also differs from 401, so it leaves here.
  // Only a 401 goes on to register; a 503 or a lost connection must not create an account.
  if (signed_in.error().status != 401) return std::unexpected(std::move(signed_in.error()));

  json::Value registration = credentials;
  registration["id"] = account.user_id;
  registration["email"] = account.email;
  registration["full_name"] = account.full_name;
  registration["timezone"] = account.timezone;
  auto registered = send_request(agent, server_call(Method::post, base + "/auth/register", registration));
  if (registered) return std::optional(std::move(*registered));
  // The login is taken, so the 401 above was about the password: a refusal, given as success
  // without an answer.
  if (registered.error().status == 409) return std::optional<HttpResponse>();
  return std::unexpected(std::move(registered.error()));
}

}  // namespace

RenewOutcome renew_session_for(const WorkerContext& context, std::string_view base, const std::string& user_id,
                               const LoginLookup& sign_in_names, RegistrationName name) {
  std::optional<std::string> refresh_token;
  if (context.keychain) {
    // A failed read leaves the token unset, and the ladder goes on to the password.
    if (auto read = context.keychain->refresh_token(user_id)) refresh_token = *read;
  }
  if (refresh_token) {
    json::Value body = json::Value::object();
    body["refresh_token"] = *refresh_token;
    const std::string trimmed = without_trailing_slashes(base);
    // Sent without the context, so the old session token stays out of it and a 401 here cannot
    // start another renewal.
    auto sent =
        send_request(*sync_http_agent(),
                     server_call(Method::post, trimmed.empty() ? std::string() : trimmed + "/auth/refresh", body));
    // An unreadable answer or a status below 500, such as 401, falls through to the password; no
    // status, or 500 and above, returns at once.
    if (sent) {
      if (auto renewed = read_json_answer<records::RefreshResponse>(*sent)) {
        store_refresh_token(context, user_id, renewed->refresh_token);
        replace_session(context, user_id, renewed->access_token);
        return RenewOutcome{true, std::nullopt};
      }
    } else if (!sent.error().status) {
      // Unreachable: the refresh token may well be good; nothing is given up over it.
      return RenewOutcome{false, sent.error()};
    } else if (*sent.error().status >= 500) {
      // In trouble of its own (a full disk, say): the same.
      return RenewOutcome{false, sent.error()};
    }
  }

  std::optional<std::string> password;
  if (context.keychain) {
    if (auto read = context.keychain->server_password(user_id)) password = *read;
  }
  if (!password) return {};
  auto found = sign_in_names();
  if (!found) return {};
  // A registration names the account as the device does: with the login in
  // its place the server would hand the login back as the full name.
  std::string full_name = found->full_name;
  // Trimming only decides whether the name is blank. With login "ann", a name of two spaces
  // becomes "ann" or "" depending on `name`, while " Ann " goes out with its spaces.
  if (records::trim_unicode_white_space(full_name).empty()) {
    full_name = name == RegistrationName::login ? found->login : std::string();
  }
  // Everything beyond login and password, "UTC" included, is sent only if the exchange reaches the
  // registration.
  const Registration account{user_id, found->login, *password, found->email, full_name, "UTC"};
  auto granted = sign_in_attempt(*sync_http_agent(), base, account);
  // The sign-in's own refusals come back as no tokens; a failure is the
  // server's trouble or no answer at all, kept as the request made it.
  if (!granted) return RenewOutcome{false, std::move(granted.error())};
  if (!*granted) return {};
  auto tokens = read_json_answer<records::RefreshResponse>(**granted);
  // The credentials were accepted here, so an unreadable answer counts as the server's trouble and
  // not as a refusal.
  if (!tokens) return RenewOutcome{false, no_answer_failure(tokens.error())};
  store_refresh_token(context, user_id, tokens->refresh_token);
  replace_session(context, user_id, tokens->access_token);
  return RenewOutcome{true, std::nullopt};
}

std::string without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

Result<std::optional<HttpResponse>> sign_in_exchange(Transport& agent, std::string_view api_base,
                                                     const Registration& account) {
  auto granted = sign_in_attempt(agent, api_base, account);
  // Here the status is folded into an error; renew_session_for calls sign_in_attempt directly
  // because its outcome carries the raw failure.
  if (!granted) return fail(http_failure_error(granted.error()));
  return std::move(*granted);
}

// Only hands the tokens back: neither the keychain nor the session is touched, so keeping them is
// up to the caller.
Result<std::optional<records::RefreshResponse>> login_or_register(std::string_view api_base, std::string_view user_id,
                                                                  std::string_view login, std::string_view password,
                                                                  std::string_view email, std::string_view full_name,
                                                                  std::string_view timezone) {
  const Registration account{std::string(user_id), std::string(login),     std::string(password),
                             std::string(email),   std::string(full_name), std::string(timezone)};
  std::optional<HttpResponse> granted = TH_TRY(sign_in_exchange(*sync_http_agent(), api_base, account));
  if (!granted) return std::optional<records::RefreshResponse>();
  return std::optional(TH_TRY(read_json_answer<records::RefreshResponse>(*granted)));
}

}  // namespace th::sync
