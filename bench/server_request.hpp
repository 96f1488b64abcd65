// A request for the server's router built in process, as the benchmarks send it: the query split
// on '&' and '=' and the bearer token in its header.
#pragma once

#include <string>

#include "server/http.hpp"

namespace th::bench {

inline server::HttpRequest server_request(const std::string& method, const std::string& path, const std::string& body,
                                          const std::string& token) {
  server::HttpRequest request;
  request.method = method;
  auto query = path.find('?');
  request.path = path.substr(0, query);
  if (query != std::string::npos) {
    std::string rest = path.substr(query + 1);
    for (std::size_t start = 0; start <= rest.size();) {
      std::size_t end = rest.find('&', start);
      if (end == std::string::npos) end = rest.size();
      std::string piece = rest.substr(start, end - start);
      auto equals = piece.find('=');
      if (equals != std::string::npos) request.query[piece.substr(0, equals)] = piece.substr(equals + 1);
      start = end + 1;
    }
  }
  request.body = body;
  if (!token.empty()) request.headers["authorization"] = "Bearer " + token;
  return request;
}

}  // namespace th::bench
