// Which database the server answers from and which run of it: what a desktop
// checks before it trusts its pull cursor.
#include "server/auth.hpp"
#include "server/database.hpp"
#include "server/log.hpp"
#include "server/sync.hpp"

namespace th::server {

HttpResponse origin_handler(LockedDatabase& db, const ServerUser&, const HttpRequest& request) {
  std::optional<std::string_view> since_run;
  if (auto found = request.query.find("since_run"); found != request.query.end()) since_run = found->second;
  auto origin = read_server_origin(db.connection(), since_run);
  if (!origin) return internal_error(origin.error());
  json::Value answer = json::Value::object();
  answer["database_id"] = origin->database_id;
  answer["kept_revision"] = origin->kept_revision ? json::Value(*origin->kept_revision) : json::Value(nullptr);
  answer["revision"] = origin->revision;
  answer["run"] = origin->run;
  return json_response(200, answer);
}

}  // namespace th::server
