// Accounts and bearer tokens, and the sign-in, renewal, sign-out and profile routes.
#include "server/auth.hpp"
#include "records/text/text.hpp"

#include "server/detail/secrets.hpp"
#include "server/detail/sha256.hpp"
#include "server/limits.hpp"
#include "server/log.hpp"
#include "store/sql.hpp"

namespace th::server {
namespace {

using store::Statement;

const char* kind_text(TokenKind kind) { return kind == TokenKind::access ? "access" : "refresh"; }

HttpResponse unauthorized(std::string_view message) { return json_error(401, "unauthorized", message); }

constexpr const char* kUserColumns = "SELECT id, login, email, full_name, timezone FROM local_users ";

// The account from kUserColumns' five columns, the first at `first`. NULL
// login, e-mail or full name read as empty texts, a NULL time zone as UTC.
Result<ServerUser> user_columns(const Statement& statement, int first) {
  auto id = TH_TRY(statement.optional_text(first));
  if (!id) return fail(Error::message("the account's id is not text"));
  ServerUser user;
  user.id = std::move(*id);
  user.login = TH_TRY(statement.optional_text(first + 1)).value_or("");
  user.email = TH_TRY(statement.optional_text(first + 2)).value_or("");
  user.full_name = TH_TRY(statement.optional_text(first + 3)).value_or("");
  user.timezone = statement.is_null(first + 4) ? "UTC" : TH_TRY(statement.optional_text(first + 4)).value_or("UTC");
  return user;
}

Result<std::optional<ServerUser>> read_user(Statement& statement) {
  if (!TH_TRY(statement.step())) return std::optional<ServerUser>();
  return std::optional<ServerUser>(TH_TRY(user_columns(statement, 0)));
}

Status insert_token(store::Connection& db, std::string_view token, std::string_view user_id, TokenKind kind,
                    std::string_view expires_at, std::string_view created_at) {
  auto statement = TH_TRY(Statement::prepare(
      db, "INSERT INTO server_tokens (token, user_id, kind, expires_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  TH_TRY_VOID(statement.bind(detail::sha256_hex(token), user_id, kind_text(kind), expires_at, created_at));
  TH_TRY_VOID(statement.run());
  return {};
}

Status delete_token_digest(store::Connection& db, std::string_view digest) {
  auto statement = TH_TRY(Statement::prepare(db, "DELETE FROM server_tokens WHERE token = ?1"));
  TH_TRY_VOID(statement.bind(digest));
  TH_TRY_VOID(statement.run());
  return {};
}

Status delete_token(store::Connection& db, std::string_view token) {
  return delete_token_digest(db, detail::sha256_hex(token));
}

// A token row's first three columns (token, user_id, expires_at) as every
// token check tests them.
struct TokenTest {
  std::optional<std::string> user_id;  // of a sound row not expired
  bool expired = false;                // a sound row whose time is past
};

TokenTest test_token_columns(const Statement& statement, std::string_view digest, Instant now) {
  TokenTest test;
  auto stored = statement.optional_text(0).value_or(std::nullopt);
  auto user_id = statement.optional_text(1).value_or(std::nullopt);
  auto expires_text = statement.optional_text(2).value_or(std::nullopt);
  // The lookup went by the digest already; this compare keeps the final
  // decision free of timing that depends on the token's contents.
  if (!stored || !detail::constant_time_equal(*stored, digest) || !user_id) return test;
  auto expires = expires_text ? detail::parse_rfc3339(*expires_text) : std::nullopt;
  if (!expires) return test;
  if (*expires < now) {
    test.expired = true;
  } else {
    test.user_id = std::move(user_id);
  }
  return test;
}

// The stored PHC string of an account; none when the row is gone or NULL.
Result<std::optional<std::string>> stored_hash(store::Connection& db, std::string_view user_id) {
  auto statement = TH_TRY(Statement::prepare(db, "SELECT password_hash FROM local_users WHERE id = ?1"));
  TH_TRY_VOID(statement.bind(user_id));
  if (!TH_TRY(statement.step())) return std::optional<std::string>();
  return TH_TRY(statement.optional_text(0));
}

}  // namespace

json::Value to_json(const ServerUser& user) {
  json::Value value = json::Value::object();
  value["id"] = user.id;
  value["login"] = user.login;
  value["email"] = user.email;
  value["full_name"] = user.full_name;
  value["timezone"] = user.timezone;
  return value;
}

json::Value to_json(const TokenAnswer& answer, WithUser with_user) {
  json::Value value = json::Value::object();
  value["access_token"] = answer.access_token;
  value["refresh_token"] = answer.refresh_token;
  if (with_user == WithUser::yes) value["user"] = to_json(answer.user);
  return value;
}

Result<std::optional<ServerUser>> user_by_id(store::Connection& db, std::string_view id) {
  static const std::string sql = std::string(kUserColumns) + "WHERE id = ?1";
  auto statement = TH_TRY(Statement::prepare_cached(db, sql));
  TH_TRY_VOID(statement.bind(id));
  return read_user(statement);
}

Result<std::optional<ServerUser>> find_user_by_login(store::Connection& db, std::string_view login) {
  // The login column decides first: an e-mail text can then never take the
  // sign-in of the account whose login it equals.
  auto by_login = TH_TRY(
      Statement::prepare(db, std::string(kUserColumns) + "WHERE lower(login) = lower(?1) ORDER BY rowid LIMIT 1"));
  TH_TRY_VOID(by_login.bind(login));
  auto found = TH_TRY(read_user(by_login));
  if (found) return found;
  // An e-mail signs in only when exactly one account has it.
  auto by_email = TH_TRY(Statement::prepare(db, std::string(kUserColumns) + "WHERE lower(email) = lower(?1) LIMIT 2"));
  TH_TRY_VOID(by_email.bind(login));
  auto first = TH_TRY(read_user(by_email));
  if (!first) return first;
  auto second = TH_TRY(read_user(by_email));
  if (second) return std::optional<ServerUser>();
  return first;
}

Result<bool> email_taken(store::Connection& db, std::string_view email, std::string_view except_user_id) {
  if (email.empty()) return false;
  auto statement = TH_TRY(Statement::prepare(
      db,
      "SELECT 1 FROM local_users WHERE id <> ?2 AND (lower(login) = lower(?1) OR lower(email) = lower(?1)) LIMIT 1"));
  TH_TRY_VOID(statement.bind(email, except_user_id));
  return statement.step();
}

bool verify_login_password(std::string_view password, const std::optional<std::string>& stored) {
  // Without an account (or a hash) the same Argon2 work is done against a
  // hash of a random text, so the answer's time does not tell which logins exist.
  static const std::string kStandIn = [] {
    auto random = detail::new_token_text();
    auto hash = detail::hash_password(random ? *random : std::string("stand-in"));
    return hash ? *hash : std::string();
  }();
  if (!stored) {
    (void)detail::verify_password(password, kStandIn);
    return false;
  }
  return detail::verify_password(password, *stored);
}

Result<TokenAnswer> issue_token_pair(const LockedDatabase& db, const ServerUser& user) {
  TokenAnswer answer;
  answer.access_token = TH_TRY(detail::new_token_text());
  answer.refresh_token = TH_TRY(detail::new_token_text());
  Instant now = db.state().now();
  std::string created = detail::format_rfc3339(now);
  std::string access_expiry = detail::format_rfc3339(now + kAccessLifetime);
  std::string refresh_expiry = detail::format_rfc3339(now + kRefreshLifetime);
  auto savepoint = TH_TRY(store::Transaction::begin(db.connection()));
  TH_TRY_VOID(insert_token(db.connection(), answer.access_token, user.id, TokenKind::access, access_expiry, created));
  TH_TRY_VOID(
      insert_token(db.connection(), answer.refresh_token, user.id, TokenKind::refresh, refresh_expiry, created));
  // Every sign-in adds two rows; past the cap the oldest go (expired ones first).
  auto prune = TH_TRY(Statement::prepare(
      db.connection(),
      "DELETE FROM server_tokens WHERE user_id = ?1 AND token NOT IN (SELECT token FROM server_tokens "
      "WHERE user_id = ?1 AND expires_at >= ?3 ORDER BY created_at DESC, rowid DESC LIMIT ?2)"));
  TH_TRY_VOID(prune.bind(user.id, static_cast<std::int64_t>(limits::kMaxTokensPerAccount), created));
  TH_TRY_VOID(prune.run());
  TH_TRY_VOID(savepoint.commit());
  answer.user = user;
  return answer;
}

std::optional<std::string> find_token(store::Connection& db, std::string_view token, TokenKind kind, Instant now) {
  std::string digest = detail::sha256_hex(token);
  auto statement = Statement::prepare_cached(
      db, "SELECT token, user_id, expires_at FROM server_tokens WHERE token = ?1 AND kind = ?2");
  if (!statement) return std::nullopt;
  if (!statement->bind(digest, kind_text(kind))) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  TokenTest test = test_token_columns(*statement, digest, now);
  if (test.expired) (void)delete_token_digest(db, digest);
  return std::move(test.user_id);
}

Bearer read_bearer(const HttpRequest& request) {
  const std::string* authorization = request.header("authorization");
  if (!authorization || !authorization->starts_with("Bearer ")) return {};
  std::string_view token = records::trim_unicode_white_space(std::string_view(*authorization).substr(7));
  if (token.empty()) return {};
  return {true, detail::sha256_hex(token)};
}

namespace {

// What the bearer check reads of an access token's row and its account.
struct BearerRow {
  bool valid = false;    // a sound row of the digest, not expired
  bool expired = false;  // a sound row whose time is past
  std::optional<ServerUser> user;
  // Whether last_seen_at needs the touch's own test: the stored time is not
  // a text at or past the cut-off (NULL, older, or of another kind).
  bool stale_seen = true;
};

// The token, its account and the account's last-seen time in one read, each
// tested as find_token, user_by_id and the touch's condition test them.
Result<BearerRow> read_bearer_row(store::Connection& db, std::string_view digest, Instant now,
                                  std::string_view seen_cutoff) {
  static const std::string sql =
      "SELECT t.token, t.user_id, t.expires_at, u.id, u.login, u.email, u.full_name, u.timezone, u.last_seen_at "
      "FROM server_tokens t LEFT JOIN local_users u ON u.id = t.user_id WHERE t.token = ?1 AND t.kind = ?2";
  auto statement = TH_TRY(Statement::prepare_cached(db, sql));
  TH_TRY_VOID(statement.bind(digest, kind_text(TokenKind::access)));
  BearerRow row;
  if (!TH_TRY(statement.step())) return row;
  const TokenTest test = test_token_columns(statement, digest, now);
  row.expired = test.expired;
  if (!test.user_id) return row;
  row.valid = true;
  if (statement.is_null(3)) return row;
  auto user = user_columns(statement, 3);
  if (!user) return row;
  row.user = std::move(*user);
  if (statement.column_type(8) == SQLITE_TEXT) {
    auto seen = statement.text_view(8);
    row.stale_seen = !seen || *seen < seen_cutoff;
  }
  return row;
}

}  // namespace

std::expected<ServerUser, HttpResponse> require_bearer(const LockedDatabase& db, const Bearer& bearer) {
  if (!bearer.present) return std::unexpected(unauthorized("missing bearer token"));
  Instant now = db.state().now();
  const std::string seen_cutoff = detail::format_rfc3339(now - kLastSeenInterval);
  auto row = read_bearer_row(db.connection(), bearer.digest, now, seen_cutoff);
  if (!row || !row->valid) {
    if (row && row->expired) (void)delete_token_digest(db.connection(), bearer.digest);
    return std::unexpected(unauthorized("invalid or expired token"));
  }
  if (!row->user) return std::unexpected(unauthorized("unknown user"));

  // Most requests come within the interval of the last touch: the update
  // would change nothing and still cost a write transaction.
  if (row->stale_seen) {
    auto touch = Statement::prepare_cached(
        db.connection(),
        "UPDATE local_users SET last_seen_at = ?2 WHERE id = ?1 AND (last_seen_at IS NULL OR last_seen_at < ?3)");
    if (touch && touch->bind(row->user->id, detail::format_rfc3339(now), seen_cutoff)) (void)touch->run();
  }
  return std::move(*row->user);
}

HttpResponse login_handler(ServerState& state, const HttpRequest& request) {
  auto db = state.lock();
  json::Value body = parse_json_body(request.body);
  const std::string* login_field = string_field(body, "login");
  const std::string* password_field = string_field(body, "password");
  std::string login(login_field ? records::trim_unicode_white_space(*login_field) : std::string_view());
  std::string password = password_field ? *password_field : std::string();

  // A blank login would match the first account whose login or e-mail is empty.
  if (login.empty()) return unauthorized("invalid login or password");
  auto found = find_user_by_login(db.connection(), login);
  if (!found) return internal(found.error());
  if (!*found) {
    (void)verify_login_password(password, std::nullopt);
    return unauthorized("invalid login or password");
  }
  const ServerUser& user = **found;

  auto hash = stored_hash(db.connection(), user.id);
  if (!hash) return internal(hash.error());
  if (!verify_login_password(password, *hash)) return unauthorized("invalid login or password");

  auto touch = Statement::prepare(db.connection(), "UPDATE local_users SET last_login_at = ?2 WHERE id = ?1");
  if (touch && touch->bind(user.id, state.now_text())) (void)touch->run();
  auto pair = issue_token_pair(db, user);
  if (!pair) return internal(pair.error());
  return json_response(200, to_json(*pair, WithUser::yes));
}

HttpResponse refresh_handler(ServerState& state, const HttpRequest& request) {
  auto db = state.lock();
  json::Value body = parse_json_body(request.body);
  const std::string* field = string_field(body, "refresh_token");
  std::string token = field ? *field : std::string();

  auto user_id = find_token(db.connection(), token, TokenKind::refresh, state.now());
  if (!user_id) return unauthorized("invalid refresh token");

  // The old refresh token and the new pair change together: a failure keeps
  // the old token usable instead of leaving the device signed out.
  auto transaction = store::Transaction::begin_write(db.connection());
  if (!transaction) return internal(transaction.error());
  if (auto deleted = delete_token(db.connection(), token); !deleted) return internal(deleted.error());
  auto user = user_by_id(db.connection(), *user_id);
  if (!user) return internal(user.error());
  if (!*user) return unauthorized("invalid refresh token");
  auto pair = issue_token_pair(db, **user);
  if (!pair) return internal(pair.error());
  if (auto committed = transaction->commit(); !committed) return internal(committed.error());
  return json_response(200, to_json(*pair, WithUser::no));
}

HttpResponse logout_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest&) {
  auto statement = Statement::prepare(db.connection(), "DELETE FROM server_tokens WHERE user_id = ?1");
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind(user.id); !bound) return internal(bound.error());
  if (auto done = statement->run(); !done) return internal(done.error());
  return empty_json_response(200);
}

HttpResponse profile_handler(LockedDatabase&, const ServerUser& user, const HttpRequest&) {
  return json_response(200, to_json(user));
}

}  // namespace th::server
