// The libcurl transport and the two shared agents.
#include "sync/http.hpp"

#include <curl/curl.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>

namespace th::sync {
namespace {

// libcurl and the TLS and directory libraries under it are loaded at the first request, not with
// the program: binding them costs every start some 20 ms, and most starts send nothing before
// the window shows (many never, without a server).
struct Curl {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
};

std::optional<Curl> load_curl() {
  Curl api;
#if defined(_WIN32)
  api = {&curl_global_init,  &curl_easy_init,     &curl_easy_cleanup, &curl_easy_setopt,   &curl_easy_perform,
         &curl_easy_getinfo, &curl_easy_strerror, &curl_slist_append, &curl_slist_free_all};
#else
  // Kept loaded for the process: its global state lives until exit.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::nullopt;
  bool complete = true;
  const auto load = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)> >(dlsym(library, name));
    if (!function) complete = false;
  };
  load(api.global_init, "curl_global_init");
  load(api.easy_init, "curl_easy_init");
  load(api.easy_cleanup, "curl_easy_cleanup");
  load(api.easy_setopt, "curl_easy_setopt");
  load(api.easy_perform, "curl_easy_perform");
  load(api.easy_getinfo, "curl_easy_getinfo");
  load(api.easy_strerror, "curl_easy_strerror");
  load(api.slist_append, "curl_slist_append");
  load(api.slist_free_all, "curl_slist_free_all");
  if (!complete) return std::nullopt;
#endif
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
  return api;
}

// Null when the library is missing or would not start; the request then fails as any
// other trouble of the client's own.
const Curl* curl_library() {
  static const std::optional<Curl> loaded = load_curl();
  return loaded ? &*loaded : nullptr;
}

struct EasyFree {
  void operator()(CURL* handle) const { curl_library()->easy_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_library()->slist_free_all(list); }
};

struct Receiver {
  const Curl* api = nullptr;
  CURL* handle = nullptr;
  const std::function<void(std::string_view)>* on_piece = nullptr;
  std::string body;
  bool too_large = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto* receiver = static_cast<Receiver*>(user);
  const std::size_t bytes = size * count;
  if (receiver->body.size() + bytes > kMaxAnswerBytes) {
    receiver->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  if (receiver->body.empty()) {
    // A pull page is hundreds of kilobytes: room for all of it at once
    // rather than a copy each time the text outgrows its buffer.
    curl_off_t length = -1;
    if (receiver->api->easy_getinfo(receiver->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && static_cast<std::uint64_t>(length) <= kMaxAnswerBytes) {
      receiver->body.reserve(static_cast<std::size_t>(length));
    }
  }
  receiver->body.append(data, bytes);
  if (*receiver->on_piece) (*receiver->on_piece)(std::string_view(data, bytes));
  return bytes;
}

const char* method_name(Method method) {
  switch (method) {
    case Method::get: return "GET";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::patch: return "PATCH";
    case Method::del: return "DELETE";
  }
  return "GET";
}

// What kept the answer away, by the client's code: its words are for the log.
ErrorKind no_answer_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_URL_MALFORMAT: return ErrorKind::bad_address;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return ErrorKind::bad_certificate;
    default: return ErrorKind::cant_connect;
  }
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(AgentSettings settings) : settings_(settings) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    const Curl* api = curl_library();
    // The client's own trouble, no word on the server: the person reads the generic text.
    if (!api) return fail(Error::from_library("libcurl", "the HTTP client could not start"));
    std::unique_ptr<CURL, EasyFree> handle(api->easy_init());
    if (!handle) return fail(Error::from_library("libcurl", "the HTTP client could not start"));
    CURL* curl = handle.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Receiver receiver;
    receiver.api = api;
    receiver.handle = curl;
    receiver.on_piece = &request.on_body_piece;

    curl_slist* raw_headers = nullptr;
    // An empty Expect header: a request body goes out at once instead of
    // waiting for a "100 Continue" that our server never sends.
    raw_headers = api->slist_append(raw_headers, "Expect:");
    if (request.json_body) raw_headers = api->slist_append(raw_headers, "Content-Type: application/json");
    for (const auto& [name, value] : request.headers) {
      raw_headers = api->slist_append(raw_headers, (name + ": " + value).c_str());
    }
    std::unique_ptr<curl_slist, ListFree> headers(raw_headers);

    api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(request.method));
    if (request.method == Method::get) api->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (request.json_body) {
      api->easy_setopt(curl, CURLOPT_POSTFIELDS, request.json_body->data());
      api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    } else if (request.method != Method::get) {
      api->easy_setopt(curl, CURLOPT_POSTFIELDS, "");
      api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // Proxies are never read from the environment: the server is on the LAN.
    api->easy_setopt(curl, CURLOPT_PROXY, "");
    api->easy_setopt(curl, CURLOPT_NOPROXY, "*");
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Time-outs without signals, so any thread may send.
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connect_timeout.count()));
    api->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(settings_.read_timeout, settings_.write_timeout).count()));
    api->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode code = api->easy_perform(curl);
    long status = 0;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(api->easy_strerror(code));

    if (code != CURLE_OK && status == 0) {
      // No answer in time (connected, or not, and then silence): told apart
      // by the code, so the user reads a time-out, not "unreachable".
      return fail(Error::of_kind(no_answer_kind(code), text));
    }
    HttpResponse response;
    response.status = static_cast<int>(status);
    response.body = std::move(receiver.body);
    if (code != CURLE_OK) {
      // The status line came, the body did not arrive whole.
      if (receiver.too_large) {
        response.body_fault = BodyFault::too_large;
        response.body_error = "the answer is larger than the client accepts";
      } else if (code == CURLE_OPERATION_TIMEDOUT) {
        response.body_fault = BodyFault::timed_out;
        response.body_error = text;
      } else {
        response.body_fault = BodyFault::broken;
        response.body_error = text;
      }
    }
    return response;
  }

 private:
  AgentSettings settings_;
};

struct Agents {
  std::mutex mutex;
  std::shared_ptr<Transport> command;
  std::shared_ptr<Transport> sync;
};

Agents& agents() {
  static Agents shared;
  return shared;
}

}  // namespace

std::shared_ptr<Transport> make_curl_transport(AgentSettings settings) {
  return std::make_shared<CurlTransport>(settings);
}

std::shared_ptr<Transport> command_http_agent() {
  Agents& shared = agents();
  std::lock_guard lock(shared.mutex);
  if (!shared.command) shared.command = make_curl_transport(kCommandAgentSettings);
  return shared.command;
}

std::shared_ptr<Transport> sync_http_agent() {
  Agents& shared = agents();
  std::lock_guard lock(shared.mutex);
  if (!shared.sync) shared.sync = make_curl_transport(kSyncAgentSettings);
  return shared.sync;
}

void use_http_agents(std::shared_ptr<Transport> command, std::shared_ptr<Transport> sync) {
  Agents& shared = agents();
  std::lock_guard lock(shared.mutex);
  shared.command = std::move(command);
  shared.sync = std::move(sync);
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace th::sync
