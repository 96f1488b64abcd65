// The answer's wire form and the JSON answer conventions of every route.
#include "server/http.hpp"

#include <algorithm>
#include <charconv>


namespace th::server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Status 200 and every status not listed get "OK".
const char* reason_phrase(std::uint16_t status) {
  switch (status) {
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "OK";
  }
}

void append_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and its error can be
  // ignored.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;
  out.append(digits, end);
}

}  // namespace

// The lookup is exact, so the name must be given in lower case. The pointer leads into the
// request's own map and is valid only while that entry lives.
const std::string* HttpRequest::header(const std::string& lower_name) const {
  auto found = headers.find(lower_name);
  return found == headers.end() ? nullptr : &found->second;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters. A cut or malformed one is copied as it stands: "%41"
    // becomes "A", while "%4" and "%zz" stay unchanged. A plus sign is not turned into a blank.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // UTF-8 is handled only once all bytes are joined, since one character may span several escapes,
  // as "%C3%A9" does.
  return json::valid_utf8(bytes);
}

std::string serialize_response(const HttpResponse& response) {
  std::string out;
  out.reserve(256 + response.body.size());
  out += "HTTP/1.1 ";
  append_number(out, response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\nContent-Type: ";
  out += response.content_type;
  out += "\r\n";
  // A 204 answer goes out with neither length nor body, even if the response holds a body.
  if (response.status != 204) {
    out += "Content-Length: ";
    append_number(out, response.body.size());
    out += "\r\n";
  }
  out += "Connection: close\r\n";
  out += "Access-Control-Allow-Origin: *\r\n";
  out += "Access-Control-Allow-Headers: Authorization, Content-Type\r\n";
  out += "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n";
  for (const auto& [name, value] : response.extra_headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  if (response.status != 204) out += response.body;
  return out;
}

// An empty or unreadable body becomes an empty object, so to callers it looks like one whose
// fields are all missing. Valid JSON of another shape, such as an array, is returned as it is.
json::Value parse_json_body(std::string_view body) {
  if (body.empty()) return json::Value::object();
  auto parsed = json::parse(body);
  if (!parsed) return json::Value::object();
  return std::move(*parsed);
}

HttpResponse json_response(std::uint16_t status, const json::Value& value) {
  HttpResponse response;
  response.status = status;
  // Writing the value may throw; the answer then keeps its status and carries an empty object.
  try {
    response.body = json::write(value);
  } catch (...) {
    response.body = "{}";
  }
  return response;
}

HttpResponse empty_json_response(std::uint16_t status) {
  HttpResponse response;
  response.status = status;
  response.body = "{}";
  return response;
}

// The body has the form {"error": {"code": ..., "message": ...}}. The code is also kept in
// error_code, where it can be read without parsing the body.
HttpResponse json_error(std::uint16_t status, std::string_view code, std::string_view message) {
  json::Value error = json::Value::object();
  error["code"] = std::string(code);
  error["message"] = json::valid_utf8(message);
  json::Value body = json::Value::object();
  body["error"] = std::move(error);
  HttpResponse response = json_response(status, body);
  response.error_code = std::string(code);
  return response;
}

HttpResponse wait_error(std::string_view code, std::string_view message, std::chrono::seconds wait) {
  // The wait is at least one second, so 0 or a negative duration becomes 1. The body's retry_after
  // and the Retry-After header carry this same number.
  const std::int64_t seconds = std::max<std::int64_t>(1, wait.count());
  json::Value error = json::Value::object();
  error["code"] = std::string(code);
  error["message"] = json::valid_utf8(message);
  error["retry_after"] = seconds;
  json::Value body = json::Value::object();
  body["error"] = std::move(error);
  HttpResponse response = json_response(429, body);
  response.extra_headers.emplace_back("Retry-After", std::to_string(seconds));
  return response;
}

// Parameters are stored still encoded and are decoded here on each call. An empty one counts as
// missing.
std::optional<std::string> path_param(const HttpRequest& request, const std::string& name) {
  auto found = request.params.find(name);
  if (found == request.params.end() || found->second.empty()) return std::nullopt;
  return percent_decode(found->second);
}

namespace {

// Walks arrays and objects to any depth and checks object keys as well as values. Numbers,
// booleans and null hold no text and give false.
bool json_holds_nul(const json::Value& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (value.is_array()) {
    for (const json::Value& item : value) {
      if (json_holds_nul(item)) return true;
    }
  }
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (key.find('\0') != std::string::npos || json_holds_nul(item)) return true;
    }
  }
  return false;
}

}  // namespace

bool holds_nul_text(const HttpRequest& request, NulScope scope) {
  for (const auto& [key, value] : request.query) {
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return true;
  }
  for (const auto& [name, value] : request.params) {
    // The parameter is decoded first, because "%00" is three ordinary characters until then.
    if (percent_decode(value).find('\0') != std::string::npos) return true;
  }
  // In valid JSON a NUL is only ever the escape \u0000; a body without that
  // text needs no parse.
  if (scope == NulScope::path_and_query || request.body.find("\\u0000") == std::string::npos) return false;
  // The escape's text alone proves nothing: after an escaped backslash, u0000 is plain text. Only
  // the parsed strings decide, and a body that does not parse gives false.
  return json_holds_nul(parse_json_body(request.body));
}

namespace {

struct RefusalForm {
  Refusal kind;
  std::uint16_t status;
  std::string_view code;
};

// Ties each kind of refusal to its status and its code in the answer. A new kind needs a row here,
// or refuse() answers it with 500.
constexpr RefusalForm kRefusalForms[] = {
    {Refusal::invalid_request, 400, "invalid_request"},
    {Refusal::unauthorized, 401, "unauthorized"},
    {Refusal::forbidden, 403, "forbidden"},
    {Refusal::not_found, 404, "not_found"},
    {Refusal::conflict, 409, "conflict"},
    {Refusal::internal, 500, "internal"},
};

}  // namespace

HttpResponse refuse(Refusal kind, std::string_view message) {
  for (const RefusalForm& form : kRefusalForms) {
    if (form.kind == kind) return json_error(form.status, form.code, message);
  }
  // Reached only for a kind without a row in the table.
  return json_error(500, "internal", message);
}


// Null when the body is no object, or the field is missing or not a string; an empty string still
// gives a pointer. The pointer leads into body, so body must outlive its use and stay unchanged
// meanwhile.
const std::string* string_field(const json::Value& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace th::server
