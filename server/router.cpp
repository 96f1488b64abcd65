// The route table and the dispatcher.
#include "server/router.hpp"

#include <vector>

namespace th::server {
namespace {

// Only the bytes a to z change, whatever the locale, so UTF-8 text keeps its other bytes.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Strips every "/" from both ends, then splits at each "/" (an empty text is
// one empty segment).
std::vector<std::string_view> segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The parts are views into the caller's text, which must outlive them.
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t slash = path.find('/');
    // The piece is pushed before the end test, so the last one is kept and an inner double slash
    // yields an empty part: "/a//b/" gives "a", "" and "b".
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The size test comes first because front() and back() need a non-empty segment; "{}" passes, with
// an empty name.
bool is_placeholder(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

Router& Router::add_route(std::string_view method, std::string_view pattern, Handler handler) {
  // Shared ownership lets a Match keep its handler without copying the function.
  routes_[{ascii_upper(method), std::string(pattern)}] = std::make_shared<const Handler>(std::move(handler));
  return *this;
}

std::vector<std::pair<std::string, std::string>> Router::routes() const {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& entry : routes_) keys.push_back(entry.first);
  return keys;
}

std::optional<Router::Match> Router::find_route(std::string_view method, std::string_view path) const {
  auto exact = routes_.find(std::pair<std::string, std::string>(method, path));
  if (exact != routes_.end()) return Match{exact->second, {}};

  // Reached when the path is not spelled exactly like a pattern, so "/health/" still finds
  // "/health" here.
  auto path_segments = segments(path);
  // Keys run in byte order and "{" sorts after letters and digits, so "/workspaces/join/" meets
  // the fixed "join" before "{id}".
  for (const auto& [key, handler] : routes_) {
    if (key.first != method) continue;
    auto pattern_segments = segments(key.second);
    if (pattern_segments.size() != path_segments.size()) continue;
    // Built anew for each candidate, so parameters from a half-matched pattern never leak into the
    // next.
    Match match{handler, {}};
    bool matched = true;
    for (std::size_t i = 0; i < pattern_segments.size() && matched; ++i) {
      std::string_view expected = pattern_segments[i];
      if (is_placeholder(expected)) {
        match.params[std::string(expected.substr(1, expected.size() - 2))] = std::string(path_segments[i]);
      } else {
        matched = expected == path_segments[i];
      }
    }
    if (matched) return match;
  }
  return std::nullopt;
}

std::optional<HttpResponse> SharedRouter::dispatch_request(const HttpRequest& request) {
  // Answered before the lookup, so even an unknown path gets 204.
  if (request.method == "OPTIONS") return empty_json_response(204);
  auto match = router_.find_route(request.method, request.path);
  if (!match) return refuse(Refusal::not_found, "unknown endpoint");
  try {
    // Without parameters the handler reads the caller's request directly; otherwise the const
    // request is copied, body included, to carry them.
    if (match->params.empty()) return (*match->handler)(request);
    HttpRequest with_params = request;
    with_params.params = std::move(match->params);
    return (*match->handler)(with_params);
  } catch (...) {
    // The handler's own guards have released the database lock and rolled
    // its transaction back while unwinding.
    return std::nullopt;
  }
}

}  // namespace th::server
