// The signed-in account's own changes: its password and its profile.
#include "records/text/text.hpp"
#include "server/auth.hpp"
#include "server/detail/secrets.hpp"
#include "server/detail/text.hpp"
#include "server/log.hpp"
#include "store/sql.hpp"

namespace th::server {
namespace {

using store::Statement;

}  // namespace

HttpResponse change_password_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  json::Value body = parse_json_body(request.body);
  const std::string* current_field = string_field(body, "current_password");
  const std::string* new_field = string_field(body, "password");
  std::string password = new_field ? *new_field : std::string();
  if (!records::is_long_enough_password(json::valid_utf8(password))) {
    return refuse(Refusal::invalid_request, "the password must be at least 8 characters");
  }

  auto read = Statement::prepare(db.connection(), "SELECT password_hash FROM local_users WHERE id = ?1");
  if (!read) return internal(read.error());
  if (auto bound = read->bind(user.id); !bound) return internal(bound.error());
  auto row = read->step();
  if (!row) return internal(row.error());
  auto stored = *row ? read->optional_text(0).value_or(std::nullopt) : std::nullopt;
  // A bearer token alone never changes the password: whoever holds a stolen
  // token must not be able to lock the owner out. Neither password is echoed.
  if (!stored || !current_field || !detail::verify_password(*current_field, *stored)) {
    return refuse(Refusal::forbidden, "invalid current password");
  }
  auto hash = detail::hash_password(password);
  if (!hash) return internal(hash.error());
  auto update = Statement::prepare(db.connection(), "UPDATE local_users SET password_hash = ?2 WHERE id = ?1");
  if (!update) return internal(update.error());
  if (auto bound = update->bind(user.id, *hash); !bound) return internal(bound.error());
  if (auto done = update->run(); !done) return internal(done.error());
  return empty_json_response(200);
}

HttpResponse update_profile_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  json::Value body = parse_json_body(request.body);
  // The column names come from this fixed list only; values are bound. A
  // blank full name or time zone keeps the stored one, as registration would
  // not store a blank either.
  struct Field {
    const char* key;
    bool keep_when_blank;
  };
  for (Field field : {Field{"email", false}, Field{"full_name", true}, Field{"timezone", true}}) {
    const std::string* value = string_field(body, field.key);
    if (!value) continue;
    if (field.keep_when_blank && records::trim_unicode_white_space(*value).empty()) continue;
    if (!field.keep_when_blank) {
      // Another account's login or e-mail would take over its sign-in.
      auto taken = email_taken(db.connection(), *value, user.id);
      if (!taken) return internal(taken.error());
      if (*taken) return json_error(409, "conflict", "this e-mail address belongs to another account");
    }
    auto statement =
        Statement::prepare(db.connection(), std::string("UPDATE local_users SET ") + field.key + " = ?2 WHERE id = ?1");
    if (!statement) return internal(statement.error());
    if (auto bound = statement->bind(user.id, *value); !bound) return internal(bound.error());
    if (auto done = statement->run(); !done) return internal(done.error());
  }
  auto updated = user_by_id(db.connection(), user.id);
  if (!updated) return internal(updated.error());
  if (!*updated) return internal(Error::message("the account vanished"));
  return json_response(200, to_json(**updated));
}

}  // namespace th::server
