// The request context, the bearer header, the send with its single renewal and the reading of a failure.
#include "sync/client.hpp"

#include <mutex>
#include <utility>

#include "records/text/text.hpp"
#include "state/messages.hpp"
#include "store/references.hpp"
#include "sync/session.hpp"

namespace th::sync {
namespace {

void set_bearer(HttpRequest& request, const std::optional<std::string>& token) {
  std::erase_if(request.headers, [](const auto& header) { return header.first == "Authorization"; });
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
}

Result<HttpResponse> send_once(Transport& transport, const HttpRequest& request) {
  if (request.url.empty()) return fail(Error::of_kind(ErrorKind::no_server, "no server address"));
  return transport.send(request);
}

// Renewals run one at a time: the server rotates the refresh token, so two
// at once would spend it twice and sign the device out.
std::mutex& renewal_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A new session after a 401 met with the token `sent`. When another request
// renewed while this one was out, its new token is taken as it is.
RenewOutcome renew_after_401(const WorkerContext& context, const std::optional<std::string>& sent) {
  std::lock_guard lock(renewal_mutex());
  const std::optional<std::string> now = session_access_token(context);
  if (now && now != sent) return RenewOutcome{true, std::nullopt};
  return renew_session(context);
}

// The `code` of a refusal body `{"error":{"code":…}}`, empty when there is none.
std::string body_code(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object() || !parsed->contains("error")) return {};
  const json::Value& error = (*parsed)["error"];
  if (!error.is_object() || !error.contains("code") || !error["code"].is_string()) return {};
  return error["code"].get<std::string>();
}

// The whole seconds a 429 asks to wait (its error's `retry_after`), none
// when the body does not say.
std::optional<std::int64_t> body_retry_after(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object() || !parsed->contains("error")) return std::nullopt;
  const json::Value& error = (*parsed)["error"];
  if (!error.is_object() || !error.contains("retry_after") || !error["retry_after"].is_number_integer()) {
    return std::nullopt;
  }
  const std::int64_t seconds = error["retry_after"].get<std::int64_t>();
  if (seconds < 1) return std::nullopt;
  return seconds;
}

}  // namespace

RequestFailure status_failure(int status, std::string body) {
  ErrorKind kind = ErrorKind::server_refused;
  if (status == 401) kind = ErrorKind::need_login;
  if (status == 403) kind = ErrorKind::not_allowed;
  std::string code = body_code(body);
  return RequestFailure{status, std::move(body), kind, std::move(code)};
}

RequestFailure no_answer_failure(const Error& error) {
  // A send that failed without a kind of its own still had no answer.
  const ErrorKind kind = error.cause() == ErrorKind::unclassified ? ErrorKind::cant_connect : error.cause();
  return RequestFailure{std::nullopt, error.text(), kind, {}};
}

WorkerContext worker_context(const state::SyncWorkerHandles& handles, const std::filesystem::path& db_path) {
  return WorkerContext{db_path, handles.sync_settings, handles.session, handles.keychain, handles.room_wait};
}

std::string sync_api_base(const WorkerContext& context) {
  if (!context.sync_settings) return {};
  auto settings = context.sync_settings->lock();
  if (settings.poisoned()) return {};
  return std::string(records::trim_unicode_white_space(settings->api_base));
}

std::optional<std::string> session_access_token(const WorkerContext& context) {
  if (!context.session) return std::nullopt;
  auto session = context.session->lock();
  if (session.poisoned() || !session->has_value()) return std::nullopt;
  return (*session)->access_token;
}

void add_bearer_header(const WorkerContext& context, HttpRequest& request) {
  set_bearer(request, session_access_token(context));
}

HttpRequest server_call(Method method, std::string url, const std::optional<json::Value>& body) {
  HttpRequest request;
  request.method = method;
  request.url = std::move(url);
  if (body) request.json_body = json::write(*body);
  return request;
}

RequestResult sorted(Result<HttpResponse> sent) {
  if (!sent) return std::unexpected(no_answer_failure(sent.error()));
  if (!sent->success()) return std::unexpected(status_failure(sent->status, std::move(sent->body)));
  return std::move(*sent);
}

RequestResult send_request(Transport& transport, const HttpRequest& request) {
  return sorted(send_once(transport, request));
}

Result<HttpResponse> send_authorised(const WorkerContext& context, Transport& agent, HttpRequest request,
                                     Renewal renewal) {
  const std::optional<std::string> sent = session_access_token(context);
  set_bearer(request, sent);
  auto first = send_once(agent, request);
  if (!first || first->status != 401 || renewal == Renewal::never) return first;
  RenewOutcome renewed = renew_after_401(context, sent);
  // A renewal the server could not serve answers with the server's trouble,
  // not the 401: the session is not given up over a server that is down.
  if (renewed.trouble) {
    if (!renewed.trouble->status) return fail(http_failure_error(*renewed.trouble));
    HttpResponse trouble;
    trouble.status = *renewed.trouble->status;
    trouble.body = renewed.trouble->text;
    return trouble;
  }
  if (!renewed) return first;
  add_bearer_header(context, request);
  return send_once(agent, request);
}

FailureKind failure_kind(const RequestFailure& failure) {
  if (!failure.status) return FailureKind::unreachable;
  if (*failure.status == 401) return FailureKind::need_login;
  if (*failure.status == 403) return FailureKind::forbidden;
  return FailureKind::server_error;
}

std::string sync_error_key(const RequestFailure& failure) {
  switch (failure_kind(failure)) {
    case FailureKind::unreachable: return state::tr("sync.server_unreachable");
    case FailureKind::need_login: return state::tr("sync.need_login");
    case FailureKind::forbidden: return state::tr("sync.forbidden");
    case FailureKind::server_error: break;
  }
  // The server's own trouble, named where the server names it.
  if (*failure.status == 507) {
    return state::tr(failure.code == "account_storage_full" ? "sync.account_storage_full" : "sync.server_disk_full");
  }
  if (*failure.status == 429) {
    // The server names the wait; without it, a minute is what it asks at most.
    const std::string seconds = std::to_string(body_retry_after(failure.text).value_or(60));
    if (failure.code == "account_write_rate") return state::tr_args("sync.account_write_rate", {{"seconds", seconds}});
    if (failure.code == "too_many_requests") return state::tr_args("sync.invite_wait", {{"seconds", seconds}});
  }
  if (*failure.status == 503) return state::tr("sync.server_unavailable");
  return state::tr("sync.server_error");
}

Error http_failure_error(const RequestFailure& failure) {
  if (failure_kind(failure) == FailureKind::need_login)
    return Error::of_kind(ErrorKind::need_login, sync_error_key(failure));
  // The refusal's code is its source text, as refusal_error keeps it.
  std::string source = failure.kind == ErrorKind::server_refused ? failure.code : failure.text;
  return Error::of_kind(failure.kind, std::move(source)).with_context(sync_error_key(failure), ErrorKind::own_text);
}

bool is_need_login(const Error& error) { return error.cause() == ErrorKind::need_login; }

Error refusal_error(int status, std::string_view body) {
  const RequestFailure failure = status_failure(status, std::string(body));
  if (failure_kind(failure) == FailureKind::need_login)
    return Error::of_kind(ErrorKind::need_login, sync_error_key(failure));
  const std::string& code = failure.code;
  std::string sentence;
  if (failure_kind(failure) == FailureKind::forbidden) {
    sentence = sync_error_key(failure);
  } else if (code == "invalid_request") {
    sentence = state::tr("sync.refused_invalid");
  } else if (code == "not_found") {
    sentence = state::tr("sync.refused_not_found");
  } else if (code == "conflict") {
    sentence = state::tr("sync.refused_conflict");
  } else {
    sentence = sync_error_key(failure);
  }
  return Error::of_kind(ErrorKind::server_refused, code).with_context(std::move(sentence), ErrorKind::own_text);
}

std::string_view refusal_code(const Error& error) {
  return error.cause() == ErrorKind::server_refused ? std::string_view(error.source_text()) : std::string_view();
}

std::string client_failure_text(const RequestFailure& failure) {
  if (!failure.status) return failure.text;
  return "HTTP status " + std::to_string(*failure.status);
}

}  // namespace th::sync
