// The HTTP client behind a small transport interface, and the two shared agents of the desktop program.
//
// The agents never read proxy settings, never follow a redirect, verify TLS
// for https addresses and send no "Expect: 100-continue". A request either
// gets an answer (a status, maybe with a body that broke off: that is a
// reading error of the answer) or fails with no answer at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/base/error.hpp"

namespace th::sync {

enum class Method { get, post, put, patch, del };

struct HttpRequest {
  Method method = Method::get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> json_body;  // sent with Content-Type application/json
  // Shown each piece of the answer's body as it arrives, for a caller that
  // acts on the start of a long answer; the answer is still returned whole.
  // It runs inside the client library: it must not throw. A transport that
  // reads answers whole may call it once with the whole body, or not at all.
  std::function<void(std::string_view piece)> on_body_piece;
};

// Why the body of an answer could not be read to its end.
enum class BodyFault { none, timed_out, broken, too_large };

struct HttpResponse {
  int status = 0;
  std::string body;
  BodyFault body_fault = BodyFault::none;
  std::string body_error;  // the client's text when body_fault is set

  // What the agents count as success: an answer below 400.
  bool success() const { return status < 400; }
};

// Answers are read whole; a server that sends more than this is not ours.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;

struct AgentSettings {
  std::chrono::seconds connect_timeout{10};
  // No progress for this long while sending or receiving ends the request.
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
};

// The command agent: connect 3 s, read and write 15 s.
inline constexpr AgentSettings kCommandAgentSettings{std::chrono::seconds(3), std::chrono::seconds(15),
                                                     std::chrono::seconds(15)};
// The sync agent: connect 10 s, read and write 30 s.
inline constexpr AgentSettings kSyncAgentSettings{std::chrono::seconds(10), std::chrono::seconds(30),
                                                  std::chrono::seconds(30)};

// Sends one request. An error is "no answer": connection, name resolution,
// time-out before the status, TLS; its text is the client's own.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// libcurl, one easy handle per request so any thread may send at once.
std::shared_ptr<Transport> make_curl_transport(AgentSettings settings);

// Built once on first use and shared by every thread.
std::shared_ptr<Transport> command_http_agent();
std::shared_ptr<Transport> sync_http_agent();
// Replaces both agents for the rest of the run; for tests that watch the traffic.
void use_http_agents(std::shared_ptr<Transport> command, std::shared_ptr<Transport> sync);

// An id or other text as one percent-encoded path segment.
std::string path_segment(std::string_view text);

}  // namespace th::sync
