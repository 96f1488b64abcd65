// Account registration: a new account with its personal workspace, or a
// sign-in to the existing account of that login.
#include "records/text/text.hpp"
#include "server/auth.hpp"
#include "server/database.hpp"
#include "server/detail/secrets.hpp"
#include "server/detail/text.hpp"
#include "server/log.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"
#include "store/workspaces.hpp"

namespace th::server {
namespace {

using store::Statement;

std::string text_field(const json::Value& body, const char* key) {
  const std::string* value = string_field(body, key);
  return value ? *value : std::string();
}

HttpResponse sign_in_existing(const LockedDatabase& db, const ServerUser& user, std::string_view password) {
  auto statement = Statement::prepare(db.connection(), "SELECT password_hash FROM local_users WHERE id = ?1");
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind(user.id); !bound) return internal(bound.error());
  auto row = statement->step();
  if (!row) return internal(row.error());
  auto hash = *row ? statement->optional_text(0).value_or(std::nullopt) : std::nullopt;
  // An account without a stored hash is not up for grabs: whoever registered
  // its login first would otherwise take it over with a password of their own.
  if (!hash || hash->empty() || !detail::verify_password(password, *hash)) {
    return refuse(Refusal::conflict, "this login already exists with a different password");
  }
  auto pair = issue_token_pair(db, user);
  if (!pair) return internal(pair.error());
  return json_response(200, to_json(*pair, WithUser::yes));
}

struct NewAccount {
  std::string id;
  std::string login;
  std::string email;
  std::string full_name;
  std::string timezone;
  std::string password_hash;
};

// Every write of a new account, in the caller's transaction.
Result<TokenAnswer> create_account(const LockedDatabase& db, const NewAccount& account) {
  store::Connection& connection = db.connection();
  std::int64_t existing = TH_TRY(count_users(connection));
  std::string now = db.state().now_text();
  auto insert = TH_TRY(Statement::prepare(
      connection,
      "INSERT INTO local_users (id, login, email, full_name, timezone, password_hash, is_admin, created_at, "
      "last_login_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)"));
  TH_TRY_VOID(insert.bind(account.id, account.login, account.email, account.full_name, account.timezone,
                          account.password_hash, existing == 0 ? 1 : 0, now));
  TH_TRY_VOID(insert.run());

  std::string workspace_id = TH_TRY(store::ensure_personal_workspace(db.connection(), account.id));
  auto membership = TH_TRY(Statement::prepare(
      connection,
      "INSERT INTO workspace_members (workspace_id, user_id, role, status) VALUES (?1, ?2, 'owner', 'active') "
      "ON CONFLICT(workspace_id, user_id) DO NOTHING"));
  TH_TRY_VOID(membership.bind(workspace_id, account.id));
  TH_TRY_VOID(membership.run());

  auto name_query = TH_TRY(Statement::prepare(
      connection, "SELECT COALESCE(name,'') FROM workspaces WHERE workspace_id = ?1 AND user_id = ?2"));
  TH_TRY_VOID(name_query.bind(workspace_id, account.id));
  std::string name = TH_TRY(name_query.step()) ? TH_TRY(name_query.optional_text(0)).value_or("") : std::string();
  TH_TRY_VOID(upsert_workspace_row(connection, workspace_id, account.id, name, "owner", WorkspaceKind::personal,
                                   db.state().now_text()));

  auto user = TH_TRY(user_by_id(db.connection(), account.id));
  if (!user) return fail(Error::message("the new user vanished"));
  return issue_token_pair(db, *user);
}

}  // namespace

HttpResponse register_handler(ServerState& state, const HttpRequest& request) {
  auto db = state.lock();
  json::Value body = parse_json_body(request.body);
  std::string login(records::trim_unicode_white_space(text_field(body, "login")));
  std::string password = text_field(body, "password");
  if (login.empty()) return refuse(Refusal::invalid_request, "login is required");
  if (!records::is_long_enough_password(password)) {
    return refuse(Refusal::invalid_request, "the password must be at least 8 characters");
  }

  auto existing = find_user_by_login(db.connection(), login);
  if (!existing) return internal(existing.error());
  if (*existing) return sign_in_existing(db, **existing, password);

  // No account's e-mail may equal another account's login or e-mail: the
  // sign-in by either would then reach the wrong account, or none.
  std::string email = text_field(body, "email");
  // (The login reaches here only when no login matched and its e-mail match
  // was not unique.)
  struct Claim {
    const std::string* text;
    const char* refusal;
  };
  for (Claim claim : {Claim{&login, "this login is another account's e-mail address"},
                      Claim{&email, "this e-mail address belongs to another account"}}) {
    auto taken = email_taken(db.connection(), *claim.text, "");
    if (!taken) return internal(taken.error());
    if (*taken) return json_error(409, "conflict", claim.refusal);
  }

  NewAccount account;
  const std::string* id = string_field(body, "id");
  if (id && !records::trim_unicode_white_space(*id).empty()) {
    account.id = *id;
  } else {
    auto uuid = detail::new_uuid();
    if (!uuid) return internal(uuid.error());
    account.id = std::move(*uuid);
  }
  account.login = login;
  account.email = email;
  std::string full_name = text_field(body, "full_name");
  account.full_name = records::trim_unicode_white_space(full_name).empty() ? login : full_name;
  std::string timezone = text_field(body, "timezone");
  account.timezone = records::trim_unicode_white_space(timezone).empty() ? std::string("UTC") : timezone;
  // Hashing costs tens of milliseconds; it runs before the transaction opens.
  auto hash = detail::hash_password(password);
  if (!hash) return internal(hash.error());
  account.password_hash = std::move(*hash);

  // One transaction: a failure leaves no account without its workspace or tokens.
  auto transaction = store::Transaction::begin_write(db.connection());
  if (!transaction) return internal(transaction.error());
  auto answer = create_account(db, account);
  if (!answer) return internal(answer.error());
  if (auto committed = transaction->commit(); !committed) return internal(committed.error());
  return json_response(200, to_json(*answer, WithUser::yes));
}

}  // namespace th::server
