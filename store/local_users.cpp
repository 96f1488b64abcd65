// Local accounts: reads of local_users, single-statement writes, removal and the move to a new id.
#include "store/local_users.hpp"

#include <array>

#include "records/text/text.hpp"
#include "store/instants.hpp"
#include "store/references.hpp"
#include "store/sql.hpp"

namespace th::store {
namespace {

using records::LocalUser;
using records::UserOverview;
using records::UserStats;

// read_local_user takes these columns by position, so a change of their order or number has to be
// made in both places. The text ends after the table name so that callers can append their own
// WHERE or ORDER BY.
constexpr std::string_view kUserColumns =
    "SELECT id, COALESCE(login,''), COALESCE(email,''), COALESCE(full_name,''), COALESCE(timezone,'UTC'), "
    "COALESCE(is_admin,0), created_at FROM local_users";

// The columns read with text() are wrapped in COALESCE by the query, apart from the id. Only
// created_at can arrive as NULL, and it stays an absent value instead of becoming an empty text.
Result<LocalUser> read_local_user(const Statement& s) {
  LocalUser u;
  u.id = TH_TRY(s.text(0));
  u.login = TH_TRY(s.text(1));
  u.email = TH_TRY(s.text(2));
  u.full_name = TH_TRY(s.text(3));
  u.timezone = TH_TRY(s.text(4));
  u.is_admin = TH_TRY(s.flag(5));
  u.created_at = TH_TRY(s.optional_text(6));
  return u;
}

// The statement has to select the hash first and the salt second, with the account id as its one
// parameter. An unknown id and an account with no complete pair give the same answer, an absent
// value, so callers cannot tell the two apart.
Result<std::optional<StoredHash>> load_hash_pair(Connection& db, std::string_view sql, std::string_view id) {
  auto row = TH_TRY(query_first(
      db, sql,
      [](const Statement& s) -> Result<std::optional<StoredHash>> {
        // A hash is of no use without its salt, so a row with only one of the two counts as having
        // none.
        auto hash = TH_TRY(s.optional_text(0));
        auto salt = TH_TRY(s.optional_text(1));
        if (!hash || !salt) return std::optional<StoredHash>{};
        return std::optional<StoredHash>(StoredHash{std::move(*hash), std::move(*salt)});
      },
      id));
  // The query result is an optional inside an optional: the outer one says whether there was a
  // row, the inner one whether it held a pair. This folds both into one level.
  return row.value_or(std::nullopt);
}

// The tables whose rows belong to one local user through user_id; the only
// names count_user_rows will put into its statement.
constexpr std::array<std::string_view, 13> kUserTables = {
    "clients",          "projects",     "tags",       "time_entries", "user_settings",  "app_tracking_rules",
    "tracking_ignored", "entity_usage", "sync_queue", "sync_state",   "sync_revisions", "workspaces",
    "workspace_updates"};

// The comparison is exact, case included, because the name goes into the statement text just as it
// was given.
bool is_user_table(std::string_view table) {
  for (std::string_view t : kUserTables) {
    if (t == table) return true;
  }
  return false;
}

// Runs each statement with the same parameters; the first failure ends it.
template <class... Args>
Status run_all(Connection& db, std::initializer_list<std::string_view> statements, const Args&... args) {
  // The statements run in the order listed, and those before a failing one have already run. No
  // transaction is opened here, so a caller that needs all or nothing opens one around the call.
  for (std::string_view sql : statements) TH_TRY_VOID(execute(db, sql, args...));
  return {};
}

}  // namespace

// An account that never logged in sorts as '', which in descending order puts it after those with
// a stamp. Accounts with equal stamps follow by login.
Result<std::vector<LocalUser>> load_local_users(Connection& db) {
  static const std::string sql = std::string(kUserColumns) + " ORDER BY COALESCE(last_login_at, '') DESC, login";
  return query_rows(db, sql, read_local_user);
}

Result<std::optional<LocalUser>> load_local_user(Connection& db, std::string_view id) {
  static const std::string sql = std::string(kUserColumns) + " WHERE id = ?1";
  return query_first(db, sql, read_local_user, id);
}

// The match finds only the id, and load_local_user then reads the row, so the column list stays in
// one place. A NULL login or email matches nothing, since a comparison with NULL is never true in
// SQL.
Result<std::optional<LocalUser>> find_user_by_login_or_email(Connection& db, std::string_view text) {
  const std::string_view wanted = records::trim_unicode_white_space(text);
  auto id = TH_TRY(
      query_first(db, "SELECT id FROM local_users WHERE LOWER(login) = LOWER(?1) OR LOWER(email) = LOWER(?1) LIMIT 1",
                  read_text0, wanted));
  if (!id) return std::optional<LocalUser>{};
  return load_local_user(db, *id);
}

// The account named by except_id is left out of the search, so a user who saves a profile with the
// login unchanged does not collide with their own row. Only logins are compared, not the emails
// that find_user_by_login_or_email also accepts.
Result<bool> login_taken(Connection& db, std::string_view login, std::string_view except_id) {
  auto id = TH_TRY(query_first(db, "SELECT id FROM local_users WHERE LOWER(login) = LOWER(?1) AND id <> ?2 LIMIT 1",
                               read_text0, records::trim_unicode_white_space(login), except_id));
  return id.has_value();
}

Result<std::int64_t> count_local_users(Connection& db) {
  return query_one_integer(db, "SELECT COUNT(*) FROM local_users");
}

// An unknown user is an error here, not a set of empty statistics, so the entries are counted only
// once the account is known to exist.
Result<UserStats> load_user_stats(Connection& db, std::string_view user_id) {
  auto stats = TH_TRY(query_first(
      db, "SELECT created_at, last_login_at FROM local_users WHERE id = ?1",
      [](const Statement& s) -> Result<UserStats> {
        UserStats st;
        st.created_at = TH_TRY(s.optional_text(0));
        st.last_login_at = TH_TRY(s.optional_text(1));
        return st;
      },
      user_id));
  if (!stats) return fail_message("query returned no rows");
  auto count = TH_TRY(query_first(db, "SELECT COUNT(*) FROM time_entries WHERE user_id = ?1 AND deleted_at IS NULL",
                                  read_integer0, user_id));
  // COUNT(*) gives a row even when nothing matches, so the fallback of 0 only satisfies the
  // optional that query_first returns.
  stats->entry_count = count.value_or(0);
  return *stats;
}

// The entry count is a subquery for each account, so an account without entries is still listed,
// with 0. The hashes themselves stay in the database: the statement returns only whether each one
// is set.
Result<std::vector<UserOverview>> load_users_overview(Connection& db) {
  return query_rows(
      db,
      "SELECT u.id, COALESCE(u.login,''), COALESCE(u.full_name,''), COALESCE(u.email,''), COALESCE(u.is_admin,0), "
      "u.created_at, u.last_login_at, (SELECT COUNT(*) FROM time_entries e WHERE e.user_id = u.id AND e.deleted_at "
      "IS NULL), u.password_hash IS NOT NULL, u.pin_hash IS NOT NULL FROM local_users u ORDER BY "
      "COALESCE(u.last_login_at, '') DESC, u.login",
      [](const Statement& s) -> Result<UserOverview> {
        // The full name comes before the email in this statement, the reverse of kUserColumns, so
        // the positions here cannot be copied from read_local_user.
        UserOverview o;
        o.id = TH_TRY(s.text(0));
        o.login = TH_TRY(s.text(1));
        o.full_name = TH_TRY(s.text(2));
        o.email = TH_TRY(s.text(3));
        o.is_admin = TH_TRY(s.flag(4));
        o.created_at = TH_TRY(s.optional_text(5));
        o.last_login_at = TH_TRY(s.optional_text(6));
        o.entry_count = TH_TRY(s.integer(7));
        o.has_password = TH_TRY(s.flag(8));
        o.has_pin = TH_TRY(s.flag(9));
        return o;
      });
}

// An absent result means that there is no such account; a login or email that is NULL comes back
// as an empty text within the pair.
Result<std::optional<std::pair<std::string, std::string>>> load_login_and_email(Connection& db, std::string_view id) {
  return query_first(
      db, "SELECT COALESCE(login,''), COALESCE(email,'') FROM local_users WHERE id = ?1",
      [](const Statement& s) -> Result<std::pair<std::string, std::string>> {
        return std::pair<std::string, std::string>(TH_TRY(s.text(0)), TH_TRY(s.text(1)));
      },
      id);
}

Result<std::optional<StoredHash>> load_password_hash(Connection& db, std::string_view id) {
  return load_hash_pair(db, "SELECT password_hash, password_salt FROM local_users WHERE id = ?1", id);
}

Result<std::optional<StoredHash>> load_pin_hash(Connection& db, std::string_view id) {
  return load_hash_pair(db, "SELECT pin_hash, pin_salt FROM local_users WHERE id = ?1", id);
}

// Hash and salt change in one statement, so a reader never meets a new hash with an old salt. An
// id with no row changes nothing and still counts as success, as in the other updates by id below.
Status store_password_hash(Connection& db, std::string_view id, std::string_view hash, std::string_view salt) {
  TH_TRY_VOID(
      execute(db, "UPDATE local_users SET password_hash = ?2, password_salt = ?3 WHERE id = ?1", id, hash, salt));
  return {};
}

// Both columns go back to NULL, which load_password_hash reports as no password and
// load_users_overview as has_password false.
Status clear_password_hash(Connection& db, std::string_view id) {
  TH_TRY_VOID(execute(db, "UPDATE local_users SET password_hash = NULL, password_salt = NULL WHERE id = ?1", id));
  return {};
}

Status store_pin_hash(Connection& db, std::string_view id, std::string_view hash, std::string_view salt) {
  TH_TRY_VOID(execute(db, "UPDATE local_users SET pin_hash = ?2, pin_salt = ?3 WHERE id = ?1", id, hash, salt));
  return {};
}

// The password columns are separate and keep their values, so an account can lose its PIN and
// still have its password.
Status clear_pin_hash(Connection& db, std::string_view id) {
  TH_TRY_VOID(execute(db, "UPDATE local_users SET pin_hash = NULL, pin_salt = NULL WHERE id = ?1", id));
  return {};
}

// login_taken trims only the login it is asked about, not the stored ones, so a login stored with
// outer blanks would never be found by it. Whether another account already has the login is not
// checked here.
Status store_login(Connection& db, std::string_view id, std::string_view login) {
  TH_TRY_VOID(
      execute(db, "UPDATE local_users SET login = ?2 WHERE id = ?1", id, records::trim_unicode_white_space(login)));
  return {};
}

// This stamp decides the order of load_local_users and load_users_overview, where the account used
// last comes first.
Status touch_last_login(Connection& db, std::string_view id) {
  const std::string stamp = db.now();
  TH_TRY_VOID(execute(db, "UPDATE local_users SET last_login_at = ?2 WHERE id = ?1", id, stamp));
  return {};
}

// Only the login is trimmed; the other texts are stored as given. The admin flag, the hashes and
// the login stamp are not part of the profile and keep their values.
Status store_user_profile(Connection& db, std::string_view id, std::string_view login, std::string_view full_name,
                          std::string_view email, std::string_view timezone) {
  TH_TRY_VOID(execute(db, "UPDATE local_users SET login = ?2, full_name = ?3, email = ?4, timezone = ?5 WHERE id = ?1",
                      id, records::trim_unicode_white_space(login), full_name, email, timezone));
  return {};
}

Status upsert_local_user(Connection& db, const LocalUser& u) {
  // A creation time from the server may end in "Z"; stored stamps share one form.
  const std::optional<std::string> created_at = normalize_optional_instant(u.created_at);
  // The current time serves only when the record brings no creation time, so a new row always gets
  // one.
  const std::string stamp = db.now();
  // For an id already stored, the admin flag on this device wins over the one in the record, and a
  // creation time already present is kept. If the row has is_admin 1 and the record says 0, it
  // stays 1. The hashes and the last login are not named in the statement, so an update leaves
  // them alone.
  TH_TRY_VOID(execute(
      db,
      "INSERT INTO local_users (id, login, email, full_name, timezone, is_admin, created_at) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, COALESCE(?7, ?8)) ON CONFLICT(id) DO UPDATE SET login = excluded.login, email = excluded.email, "
      "full_name = excluded.full_name, timezone = excluded.timezone, is_admin = local_users.is_admin, created_at = "
      "COALESCE(local_users.created_at, excluded.created_at)",
      u.id, u.login, u.email, u.full_name, u.timezone, u.is_admin, created_at, stamp));
  return {};
}

// Rows are removed outright, entries that were only marked as deleted included. The account's own
// row goes last, within the same transaction as its data.
Status delete_user_data(Connection& db, std::string_view user_id) {
  Transaction transaction = TH_TRY(Transaction::begin(db));
  // Tag links first: they are found through the entries. Besides the data
  // tables the user's workspace cache, pending renames and pull watermarks go
  // too, so that an account of the same id signing in later neither resumes
  // an old pull position (skipping rows) nor sends a stale rename.
  TH_TRY_VOID(run_all(db,
                      {
                          "DELETE FROM time_entry_tags WHERE time_entry_id IN (SELECT id FROM time_entries WHERE "
                          "user_id = ?1)",
                          "DELETE FROM time_entries WHERE user_id = ?1",
                          "DELETE FROM projects WHERE user_id = ?1",
                          "DELETE FROM clients WHERE user_id = ?1",
                          "DELETE FROM tags WHERE user_id = ?1",
                          "DELETE FROM user_settings WHERE user_id = ?1",
                          "DELETE FROM app_tracking_rules WHERE user_id = ?1",
                          "DELETE FROM tracking_ignored WHERE user_id = ?1",
                          "DELETE FROM sync_queue WHERE user_id = ?1",
                          "DELETE FROM sync_state WHERE user_id = ?1",
                          "DELETE FROM sync_origins WHERE user_id = ?1",
                          "DELETE FROM sync_revisions WHERE user_id = ?1",
                          "DELETE FROM entity_usage WHERE user_id = ?1",
                          "DELETE FROM workspace_updates WHERE user_id = ?1",
                          "DELETE FROM workspaces WHERE user_id = ?1",
                          "DELETE FROM local_users WHERE id = ?1",
                      },
                      user_id));
  return transaction.commit();
}

// Moves an account and what it owns from old_id to new_id in one transaction. References to the
// creator follow too, in rows of whichever user, so that made_by in the entry rights still
// recognises the user's own records under the new id.
Status rename_user_id(Connection& db, std::string_view old_id, std::string_view new_id) {
  if (old_id == new_id) return {};
  Transaction transaction = TH_TRY(Transaction::begin(db));
  // The count includes entries marked as deleted, so even those show that the new id has been in
  // use. Clients are counted only when there are no entries: with 0 entries and 3 clients, owned
  // is 3 and the rows of the new id stay.
  std::int64_t owned = TH_TRY(count_user_rows(db, new_id, "time_entries"));
  if (owned == 0) owned = TH_TRY(count_user_rows(db, new_id, "clients"));
  if (owned == 0) {
    // With no entries or clients of its own, the new id holds at most an account row, settings and
    // sync records. They make way first, because ids in local_users are unique and the update of
    // the old row would fail against an existing one.
    TH_TRY_VOID(run_all(db,
                        {
                            "DELETE FROM local_users WHERE id = ?1",
                            "DELETE FROM user_settings WHERE user_id = ?1",
                            "DELETE FROM sync_state WHERE user_id = ?1",
                            "DELETE FROM sync_origins WHERE user_id = ?1",
                            "DELETE FROM sync_revisions WHERE user_id = ?1",
                        },
                        new_id));
  }
  // The ignored programs move with the rules: left behind they would vanish
  // from the account's list.
  TH_TRY_VOID(run_all(db,
                      {
                          "UPDATE local_users SET id = ?2 WHERE id = ?1",
                          "UPDATE clients SET user_id = ?2 WHERE user_id = ?1",
                          "UPDATE projects SET user_id = ?2 WHERE user_id = ?1",
                          "UPDATE tags SET user_id = ?2 WHERE user_id = ?1",
                          "UPDATE time_entries SET user_id = ?2 WHERE user_id = ?1",
                          "UPDATE user_settings SET user_id = ?2 WHERE user_id = ?1",
                          "UPDATE app_tracking_rules SET user_id = ?2 WHERE user_id = ?1",
                          "UPDATE tracking_ignored SET user_id = ?2 WHERE user_id = ?1",
                          "UPDATE entity_usage SET user_id = ?2 WHERE user_id = ?1",
                          "UPDATE sync_queue SET user_id = ?2 WHERE user_id = ?1",
                          "UPDATE clients SET created_by = ?2 WHERE created_by = ?1",
                          "UPDATE projects SET created_by = ?2 WHERE created_by = ?1",
                          "UPDATE tags SET created_by = ?2 WHERE created_by = ?1",
                          "UPDATE time_entries SET created_by = ?2 WHERE created_by = ?1",
                      },
                      old_id, new_id));
  // The personal workspace goes with the account: its entries, references
  // and active workspace name it, and left under the old id it would be
  // neither listed nor adopted into the server's personal workspace. Where
  // the new id already caches the same workspace, or has its own pending
  // rename of it, the new id's row stands and the old one goes.
  constexpr std::string_view kOldPersonal =
      "(SELECT workspace_id FROM workspaces WHERE user_id = ?1 AND is_personal = 1)";
  // OR IGNORE skips a row that would break a uniqueness rule and leaves it under the old id. This
  // has to come before the workspace itself moves, since kOldPersonal finds it through the old
  // id's row in workspaces.
  TH_TRY_VOID(execute(db,
                      "UPDATE OR IGNORE workspace_updates SET user_id = ?2 WHERE user_id = ?1 AND workspace_id IN " +
                          std::string(kOldPersonal),
                      old_id, new_id));
  // What is still under the old id was skipped above because the new id has its own pending
  // rename, so it is dropped. This too relies on the workspace row not having moved yet.
  TH_TRY_VOID(execute(
      db, "DELETE FROM workspace_updates WHERE user_id = ?1 AND workspace_id IN " + std::string(kOldPersonal), old_id));
  // If both ids cache workspace w1, this update is skipped for it, and the delete that follows
  // removes the old id's row, which leaves one row for w1 under the new id.
  TH_TRY_VOID(execute(db, "UPDATE OR IGNORE workspaces SET user_id = ?2 WHERE user_id = ?1 AND is_personal = 1", old_id,
                      new_id));
  // The old id's pull positions describe an account that no longer exists.
  TH_TRY_VOID(run_all(db,
                      {
                          "DELETE FROM workspaces WHERE user_id = ?1 AND is_personal = 1",
                          "DELETE FROM sync_state WHERE user_id = ?1",
                          "DELETE FROM sync_origins WHERE user_id = ?1",
                          "DELETE FROM sync_revisions WHERE user_id = ?1",
                      },
                      old_id));
  return transaction.commit();
}

// Counts every row of the user, those marked as deleted included, unlike the entry counts in
// load_user_stats and load_users_overview.
Result<std::int64_t> count_user_rows(Connection& db, std::string_view user_id, std::string_view table) {
  // The table name becomes part of the statement text, so a name outside kUserTables is refused
  // before any SQL is built.
  if (!is_user_table(table)) return fail_message("unknown user table " + std::string(table));
  const std::string sql = "SELECT COUNT(*) FROM " + std::string(table) + " WHERE user_id = ?1";
  auto count = TH_TRY(query_first(db, sql, read_integer0, user_id));
  return count.value_or(0);
}

}  // namespace th::store
