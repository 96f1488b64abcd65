// The server's HTTP: request and answer records, the request reader over a
// byte stream, the answer's wire form and the JSON answer conventions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"

namespace th::server {

struct HttpRequest {
  std::string method;                          // as sent, no case folding
  std::string path;                            // the target before its first "?", not decoded
  std::map<std::string, std::string> query;    // decoded
  std::map<std::string, std::string> headers;  // names in ASCII lower case
  std::string body;
  std::map<std::string, std::string> params;  // placeholder values of the route
  std::string peer;                           // the client's address as the connection gives it; empty when unknown

  // The header's value; null when the request has no such header.
  const std::string* header(const std::string& lower_name) const;
};

struct HttpResponse {
  std::uint16_t status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  // What the handler built and no longer needs, let go only once the answer
  // has been written, so its freeing does not delay the answer.
  std::shared_ptr<const void> release_after_send;
  // The code of an error answer made by json_error ("storage_full"...), so the
  // server's own checks of its answer need not read the body back; never sent.
  std::string error_code;
};

// Where the request reader gets its bytes. The phase tells a socket source which
// deadline applies; a test or fuzz source ignores it.
enum class ReadPhase { head, body };
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to out.size() bytes; 0 at the end of the stream; an error closes.
  virtual Result<std::size_t> read_some(std::span<char> out, ReadPhase phase) = 0;
};

// What reading one request gave.
struct ReadOutcome {
  enum class Kind {
    request,  // a complete request
    close,    // close without an answer (unreadable, not UTF-8, cut short)
    refuse,   // over a cap: answer 400 invalid_request with `reason`, then close
  };
  Kind kind = Kind::close;
  HttpRequest request;
  std::string reason;
};

ReadOutcome read_request(ByteSource& source);

// For a server that gathers a request's bytes before reading it: the number
// of bytes the whole request takes once its head is complete in `bytes`
// (head plus announced body), none while the head is still incomplete. When
// the head already closes or is refused, the size of what is there.
std::optional<std::size_t> gathered_request_size(std::string_view bytes);

// "%41" -> "A"; a "+" stays; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view text);

// The answer's bytes: head lines, then the body (none for 204).
std::string serialize_response(const HttpResponse& response);

// An empty or unreadable body is an empty object; any valid JSON value passes.
json::Value parse_json_body(std::string_view body);

HttpResponse json_response(std::uint16_t status, const json::Value& value);
HttpResponse empty_json_response(std::uint16_t status);
HttpResponse json_error(std::uint16_t status, std::string_view code, std::string_view message);
// 429: the error object also holds "retry_after", the whole seconds to wait,
// and the answer the same in a Retry-After header, so a client can say how
// long in its user's language.
HttpResponse wait_error(std::string_view code, std::string_view message, std::chrono::seconds wait);

// A route placeholder's value, percent-decoded: every route reads its ids
// this one way. None when the placeholder is missing or empty.
std::optional<std::string> path_param(const HttpRequest& request, const std::string& name);

// True when a text of the request (a query value, a placeholder, a string
// or key anywhere in a JSON body) holds a NUL character.
enum class NulScope { whole_request, path_and_query };
bool holds_nul_text(const HttpRequest& request, NulScope scope);

// The kinds of refusal; one table gives each its status and code.
enum class Refusal : std::uint8_t { invalid_request, unauthorized, forbidden, not_found, conflict, internal };
HttpResponse refuse(Refusal kind, std::string_view message);
// The server's own failure: 500 "internal"; the error's text goes to the log only (server/log.hpp).
HttpResponse internal(const Error& error);

// The body field as a text when it is a JSON string, else none.
const std::string* string_field(const json::Value& body, const char* key);

}  // namespace th::server
