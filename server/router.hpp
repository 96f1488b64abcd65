// The route table and the dispatcher that serves requests one at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http.hpp"

namespace th::server {

using Handler = std::function<HttpResponse(const HttpRequest&)>;

class Router {
 public:
  struct Match {
    std::shared_ptr<const Handler> handler;
    std::map<std::string, std::string> params;  // raw path segments
  };

  // The method is stored in ASCII upper case; the same method and pattern
  // again replaces the earlier route.
  Router& add_route(std::string_view method, std::string_view pattern, Handler handler);

  // Exact match first, then pattern match with "{name}" placeholders; methods
  // compare byte for byte, so a lower-case method finds nothing.
  std::optional<Match> find_route(std::string_view method, std::string_view path) const;

  std::size_t size() const { return routes_.size(); }
  // Every (method, pattern) of the table, in byte order.
  std::vector<std::pair<std::string, std::string>> routes() const;

 private:
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const Handler>, std::less<>> routes_;
};

// The route table shared by every worker. The table does not change once
// built, so lookups need no lock; handlers run side by side and take the
// database lock (first come, first served) for their work on the database,
// which keeps each request's reads and writes whole while the parsing of
// one request's body never holds up another.
class SharedRouter {
 public:
  explicit SharedRouter(Router router) : router_(std::move(router)) {}

  // The answer for one request; none when the handler faulted, and then the
  // connection closes without an answer. A fault marks nothing broken: the
  // database lock rolls back what the handler left open, and later requests
  // are served as usual.
  std::optional<HttpResponse> dispatch_request(const HttpRequest& request);

 private:
  const Router router_;
};

}  // namespace th::server
