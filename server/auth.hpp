// Accounts and bearer tokens: lookups, the token pair, the bearer check, and the
// sign-in, renewal, sign-out, profile and registration routes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/json.hpp"
#include "server/http.hpp"
#include "server/state.hpp"

namespace th::server {

// Access tokens live 15 minutes, refresh tokens 30 days.
inline constexpr std::chrono::seconds kAccessLifetime{900};
inline constexpr std::chrono::seconds kRefreshLifetime{2592000};
// The bearer check writes last_seen_at at most this often.
inline constexpr std::chrono::seconds kLastSeenInterval{45};

enum class TokenKind { access, refresh };

struct ServerUser {
  std::string id;
  std::string login;
  std::string email;
  std::string full_name;
  std::string timezone;
};
json::Value to_json(const ServerUser& user);

struct TokenAnswer {
  std::string access_token;
  std::string refresh_token;
  ServerUser user;
};
// A sign-in or registration answers the user beside the tokens; a refresh answers the tokens alone.
enum class WithUser { no, yes };
json::Value to_json(const TokenAnswer& answer, WithUser with_user);

// Operations on the locked connection.
Result<std::optional<ServerUser>> user_by_id(store::Connection& db, std::string_view id);
// The account whose login equals the text with the ASCII letters folded (the
// first in table order); else the one account whose e-mail does; none when
// no account or several have that e-mail.
Result<std::optional<ServerUser>> find_user_by_login(store::Connection& db, std::string_view login);
// True when an account other than `except_user_id` has the text as its login
// or e-mail (ASCII letters folded); an empty e-mail is never taken.
Result<bool> email_taken(store::Connection& db, std::string_view email, std::string_view except_user_id);
// Argon2 verification of a sign-in; with no stored hash it spends the same
// time on a stand-in and answers false.
bool verify_login_password(std::string_view password, const std::optional<std::string>& stored);
// Stores both digests in one savepoint: either both rows exist or neither.
Result<TokenAnswer> issue_token_pair(const LockedDatabase& db, const ServerUser& user);
// The token's account id when a row of that kind is valid at `now`; an expired
// row is deleted.
std::optional<std::string> find_token(store::Connection& db, std::string_view token, TokenKind kind, Instant now);

// A request's bearer token, hashed before the database lock is taken: the
// digest needs no database, and every signed-in request waits for the lock.
struct Bearer {
  bool present = false;  // a "Bearer " header with a token that is not blank
  std::string digest;    // of the token as stored
};
Bearer read_bearer(const HttpRequest& request);

// The caller's account, or the finished 401 answer.
std::expected<ServerUser, HttpResponse> require_bearer(const LockedDatabase& db, const Bearer& bearer);

// Routes. Each takes the database lock for its whole work. A route that
// needs a sign-in is handed the locked database and the caller's account by
// the route table (server/routes.cpp), which has checked the bearer token.
HttpResponse login_handler(ServerState& state, const HttpRequest& request);
HttpResponse refresh_handler(ServerState& state, const HttpRequest& request);
HttpResponse register_handler(ServerState& state, const HttpRequest& request);
HttpResponse logout_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
HttpResponse profile_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
// POST /api/v1/auth/password: {"current_password", "password"}; the current
// password must match the stored one.
HttpResponse change_password_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
// PATCH /api/v1/auth/profile: e-mail, full name and time zone when given as texts.
HttpResponse update_profile_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);

}  // namespace th::server
