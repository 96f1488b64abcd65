// The one client of the sync server: the request context, the bearer header, the send with its renewal, failure texts.
//
// The worker's requests, the commands' requests and the password change all
// go through `send_authorised`; they differ only in the agent, in whether a
// 401 may renew the session, and in the text they make of a failure.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "state/credential_store.hpp"
#include "state/sync_worker.hpp"
#include "store/guarded.hpp"
#include "sync/http.hpp"

namespace th::sync {

// What every server request reads: the server address, the session and the
// program's credential store (for the renewal); nothing else of the shared state.
struct WorkerContext {
  std::filesystem::path db_path;
  std::shared_ptr<store::Guarded<state::SyncSettings>> sync_settings;
  std::shared_ptr<store::Guarded<std::optional<state::OnlineSession>>> session;
  std::shared_ptr<state::Keychain> keychain;
  // What the push left waiting for room, kept from cycle to cycle; none keeps nothing.
  std::shared_ptr<store::Guarded<state::RoomWait>> room_wait{};
};
// The context of the worker's handles; the commands make theirs from the shared state's.
WorkerContext worker_context(const state::SyncWorkerHandles& handles, const std::filesystem::path& db_path);

// The API base of SyncSettings, trimmed; empty without a server (or on a
// poisoned lock). The one server address of every request: start-up and the
// server address setting write it from the configured address.
std::string sync_api_base(const WorkerContext& context);
std::optional<std::string> session_access_token(const WorkerContext& context);
void add_bearer_header(const WorkerContext& context, HttpRequest& request);

// A failed request: no answer (no status, the client's text) or an error status (the body as text).
// `kind` says why, read where the failure is made: the client's code without
// an answer, else the status (need_login, not_allowed, server_refused with the
// body's `code`). It travels to the command edge, which makes the user's text.
struct RequestFailure {
  std::optional<int> status;
  std::string text;
  ErrorKind kind = ErrorKind::cant_connect;
  std::string code;  // the refusal body's `code`, empty when it has none
};
// The failure of an error status, its kind and code read from status and body.
RequestFailure status_failure(int status, std::string body);
// The failure of a send that got no answer, its kind kept from the client's error.
RequestFailure no_answer_failure(const Error& error);
using RequestResult = std::expected<HttpResponse, RequestFailure>;

// A request to `url`; a body goes out as JSON with its keys in byte order.
HttpRequest server_call(Method method, std::string url, const std::optional<json::Value>& body = std::nullopt);

// Sorts what a send gave: an answer below 400 is the success.
RequestResult sorted(Result<HttpResponse> sent);
// Sends once, sorted. An empty address is no answer, and nothing is sent.
RequestResult send_request(Transport& transport, const HttpRequest& request);

// Whether a 401 may renew the session before the request is decided.
enum class Renewal { never, once_on_401 };

// The request with the session's bearer header, sent on `agent`. With
// `once_on_401` a 401 renews the session (ensure_session) and the request
// goes once more with the new token; never a third send. A failed renewal
// leaves the 401 as the answer. An error is "no answer"; every status is an
// answer, for the caller to read (`sorted`, or its own rule).
Result<HttpResponse> send_authorised(const WorkerContext& context, Transport& agent, HttpRequest request,
                                     Renewal renewal);

// The one reading of a failure that both paths share.
enum class FailureKind { unreachable, need_login, forbidden, server_error };
FailureKind failure_kind(const RequestFailure& failure);

// The worker's text: "sync.server_unreachable", "sync.need_login",
// "sync.forbidden" or "sync.server_error", in the current language.
std::string sync_error_key(const RequestFailure& failure);
Error http_failure_error(const RequestFailure& failure);
bool is_need_login(const Error& error);
// A status the server answered as an error value: the kind from the status,
// the user's sentence from the body's `code` (the server's own words are never
// shown), the code itself kept as the source text for the command that asked.
Error refusal_error(int status, std::string_view body);
// The `code` of a refusal made by refusal_error; empty for any other error.
std::string_view refusal_code(const Error& error);

// The client's own text, where no user reads it: the client's text without
// an answer, else "HTTP status <status>".
std::string client_failure_text(const RequestFailure& failure);

}  // namespace th::sync
