// The sync worker's requests on the one client, notifications, the session renewal and the token requests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/wire.hpp"
#include "store/database.hpp"
#include "sync/client.hpp"
#include "sync/http.hpp"

namespace th::sync {

// POST of a JSON body with the bearer header on the sync agent.
RequestResult sync_post_json(const WorkerContext& context, const std::string& url, const json::Value& body);

// The worker's request: sent once; a 401 renews the session (ensure_session)
// and sends once more with the new token. Never a third send. Failures carry
// the sync_error_key text, or the need-login text of a failed renewal.
Result<HttpResponse> send_with_renewal(const WorkerContext& context, HttpRequest request);

Result<std::vector<records::TaskNotification>> fetch_notifications(const WorkerContext& context);
// Nothing is sent for an empty list; no renewal; the client's own text on failure.
Status ack_notifications(const WorkerContext& context, const std::vector<std::string>& ids);

// A new session from the stored refresh token, else from the stored server
// password. A refusal is the need-login text; a server that cannot be reached
// or answers 5xx gives its trouble's text instead. The session stays as it was then.
Status ensure_session(const WorkerContext& context);
struct RenewOutcome;
// The same renewal, telling a refusal from a server in trouble.
RenewOutcome renew_session(const WorkerContext& context);

// What a sign-in with the stored password sends of the account.
struct SignInNames {
  std::string login;
  std::string email;
  std::string full_name;
};
// None for an unknown account, a failed read, or a NULL login or e-mail.
std::optional<SignInNames> read_sign_in_names(store::Connection& db, std::string_view user_id);

// The renewal ladder for one user: the stored refresh token, else a sign-in
// with the stored server password (the names from `sign_in_names`; registered
// with the account's full name, or, where it is blank, an empty one or the
// login). On success the new refresh token is stored and the session
// replaced; on failure nothing changes. A server in trouble (unreachable, or
// answering 5xx) is no refusal of the credentials: the ladder stops there and
// says so, and the session is kept for when the server is back.
using LoginLookup = std::function<std::optional<SignInNames>()>;
enum class RegistrationName { empty, login };
struct RenewOutcome {
  bool renewed = false;
  std::optional<RequestFailure> trouble;  // why the server could not answer, when that ended it
  explicit operator bool() const { return renewed; }
};
RenewOutcome renew_session_for(const WorkerContext& context, std::string_view base, const std::string& user_id,
                               const LoginLookup& sign_in_names, RegistrationName name);

// What a sign-in sends: the login and password, and the rest for a registration.
struct Registration {
  std::string user_id;
  std::string login;
  std::string password;
  std::string email;
  std::string full_name;
  std::string timezone;
};
// The one sign-in exchange, on `agent`: POST base/auth/login, and on 401
// base/auth/register. The answer that granted the tokens; none when the
// registration meets 409; any other failure carries the sync_error_key text.
Result<std::optional<HttpResponse>> sign_in_exchange(Transport& agent, std::string_view api_base,
                                                     const Registration& account);
// The exchange on the sync agent, read as tokens. None when the
// registration meets 409 (the login exists with another password).
Result<std::optional<records::RefreshResponse>> login_or_register(std::string_view api_base, std::string_view user_id,
                                                                  std::string_view login, std::string_view password,
                                                                  std::string_view email, std::string_view full_name,
                                                                  std::string_view timezone);

// The base with every trailing "/" removed, as the token requests use it.
std::string without_trailing_slashes(std::string_view base);

}  // namespace th::sync
