// The accounts on this device: reads, profile and hash columns, removal and the move to a server id.
//
// The store keeps texts only: hashing and checking passwords and PINs, and
// the rules on who may do what, belong to the sign-in code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/accounts.hpp"
#include "records/base/error.hpp"
#include "store/database.hpp"

namespace th::store {

// A stored hash in its PHC form with its salt text, kept and cleared in pairs.
struct StoredHash {
  std::string hash;
  std::string salt;

  bool operator==(const StoredHash&) const = default;
};

// Newest sign-in first, never signed in last, ties by login in byte order.
Result<std::vector<records::LocalUser>> load_local_users(Connection& db);
Result<std::optional<records::LocalUser>> load_local_user(Connection& db, std::string_view id);
// The text is trimmed of Unicode white space and compared ignoring ASCII case only.
Result<std::optional<records::LocalUser>> find_user_by_login_or_email(Connection& db, std::string_view text);
// Whether an account other than `except_id` uses the login (compared as above).
Result<bool> login_taken(Connection& db, std::string_view login, std::string_view except_id);
Result<std::int64_t> count_local_users(Connection& db);
// Fails when the account has no row.
Result<records::UserStats> load_user_stats(Connection& db, std::string_view user_id);
Result<std::vector<records::UserOverview>> load_users_overview(Connection& db);
// (login, e-mail), or none without a row.
Result<std::optional<std::pair<std::string, std::string>>> load_login_and_email(Connection& db, std::string_view id);
// None without a row and also when either column of the pair is NULL.
Result<std::optional<StoredHash>> load_password_hash(Connection& db, std::string_view id);
Result<std::optional<StoredHash>> load_pin_hash(Connection& db, std::string_view id);

// One statement each; an id without a row is no error.
Status store_password_hash(Connection& db, std::string_view id, std::string_view hash, std::string_view salt);
Status clear_password_hash(Connection& db, std::string_view id);
Status store_pin_hash(Connection& db, std::string_view id, std::string_view hash, std::string_view salt);
Status clear_pin_hash(Connection& db, std::string_view id);
// The login is stored trimmed of white space.
Status store_login(Connection& db, std::string_view id, std::string_view login);
Status touch_last_login(Connection& db, std::string_view id);
// The login is trimmed; name, e-mail and zone are stored as given.
Status store_user_profile(Connection& db, std::string_view id, std::string_view login, std::string_view full_name,
                          std::string_view email, std::string_view timezone);

// Inserts the account or takes its four texts; an existing row keeps its
// administrator flag, creation time, hashes and last sign-in.
Status upsert_local_user(Connection& db, const records::LocalUser& user);

// Removes the account and every row of its own, nothing queued, in one
// transaction: a failure leaves everything as it was. The member cache of
// shared workspaces stays, since other accounts here read it too.
Status delete_user_data(Connection& db, std::string_view user_id);
// Moves the account and its rows from old_id to new_id in one transaction,
// first dropping the leftovers of a former account of new_id when it owns no
// entries and no clients. The account's personal workspaces (and their
// pending renames) move too; its cached team workspaces stay behind. A
// failure leaves everything as it was.
Status rename_user_id(Connection& db, std::string_view old_id, std::string_view new_id);
// Rows of `table` carrying the user id, deleted ones included. Only the
// program's own tables keyed by user_id are accepted.
Result<std::int64_t> count_user_rows(Connection& db, std::string_view user_id, std::string_view table);

}  // namespace th::store
