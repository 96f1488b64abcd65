// Local accounts: reads and their order, login matching, hash pairs, removal and the move to a server id.
#include "store/local_users.hpp"

#include <gtest/gtest.h>

#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

using records::LocalUser;
using testing::must_run;

// The time expected wherever the store stamps a row itself: the creation time of an account that
// came without one, and a touched last sign-in.
constexpr const char* kNow = "2025-03-09T14:05:00+00:00";

// Fills the fixture's database in two ways. seed_accounts gives four differing accounts for the
// tests of reading and single writes; seed_user gives one user rows in many tables for the tests
// of removal and moving, which compare them through rows_of and snapshot.
class StoreLocalUsers : public testing::StoreFixture {
 protected:
  // The four rows differ where reading has to decide: a has a full password pair, b a password
  // hash without its salt but a full PIN pair, c a non-ASCII login and the latest sign-in, d
  // mostly NULLs. Account a also has one live and one deleted entry.
  void seed_accounts() {
    must_run(db,
             "INSERT INTO local_users (id, login, email, full_name, timezone, is_admin, created_at, last_login_at, "
             "password_hash, password_salt, pin_hash, pin_salt) VALUES "
             "('a', 'alice', 'Alice@Example.org', 'Alice A', NULL, 1, '2025-01-01T00:00:00+00:00', "
             "'2025-03-01T00:00:00+00:00', '$argon2id$p', 'salt', NULL, NULL),"
             "('b', 'bob', 'bob@example.org', NULL, '', NULL, NULL, NULL, '$argon2id$half', NULL, '$argon2id$pin', "
             "'pinsalt'),"
             "('c', 'Борис', 'boris@example.org', 'Boris', 'Europe/Berlin', 0, NULL, '2025-03-05T00:00:00+00:00', "
             "NULL, NULL, NULL, NULL),"
             "('d', 'Carol', 'carol@example.org', NULL, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL);"
             "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, deleted_at) VALUES "
             "('e1', 'a', 'Work', '2025-03-01T08:00:00+00:00', '2025-03-01T08:00:00+00:00', NULL),"
             "('e2', 'a', 'Gone', '2025-03-01T09:00:00+00:00', '2025-03-01T09:00:00+00:00', "
             "'2025-03-02T00:00:00+00:00');");
  }

  // Every row of every table as text, to show that a failed call changed nothing.
  std::string snapshot() {
    std::string out;
    // Walks the shared list of tables and columns, so a change in any of them is noticed, not just
    // in those that the call under test is known to write.
    for (const auto& table : testing::kCurrentTables) {
      std::string select = "SELECT ";
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (i) select += " || '|' || ";
        // quote() writes NULL as the word NULL; a bare NULL would turn the whole joined row into
        // NULL. It also keeps an empty string apart from NULL and a number apart from its text.
        select += "quote(" + table.columns[i] + ")";
      }
      // Sorted by the joined text, so the same rows give the same snapshot in whatever order the
      // table returns them.
      select += std::string(" FROM ") + table.table + " ORDER BY 1";
      auto rows = query_rows(db, select, read_text0);
      // A failed read must not pass for an empty table, or two broken snapshots would compare
      // equal.
      if (!rows) throw std::runtime_error(rows.error().text());
      out += std::string(table.table) + ":\n";
      for (const auto& r : *rows) out += r + "\n";
    }
    return out;
  }

  // Rows of every user-carrying table, plus two users' shared workspace.
  void seed_user(const std::string& u) {
    // The id is pasted into the SQL as a literal, so it must not contain a single quote.
    const std::string q = "'" + u + "'";
    // Row ids are a prefix plus the user's id, such as 'c-u1' and 'e-gone-u1', so several users
    // fit in one database. The workspace 'w-team' is the same for all of them. Each user gets two
    // entries, the second one soft-deleted, and one tag link on the live entry.
    must_run(db, "INSERT INTO local_users (id, login, email) VALUES (" + q + ", " + q + ", " + q +
                     " || '@x.org');"
                     "INSERT INTO clients (id, user_id, created_by, name, updated_at) VALUES ('c-' || " +
                     q + ", " + q + ", " + q +
                     ", 'C', 'x');"
                     "INSERT INTO projects (id, user_id, created_by, name, updated_at) VALUES ('p-' || " +
                     q + ", " + q + ", " + q +
                     ", 'P', 'x');"
                     "INSERT INTO tags (id, user_id, created_by, name, updated_at) VALUES ('t-' || " +
                     q + ", " + q + ", " + q +
                     ", 'T', 'x');"
                     "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, start_time, updated_at, "
                     "deleted_at) VALUES ('e-' || " +
                     q + ", " + q + ", 'w-team', " + q +
                     ", 'Work', 'x', 'x', NULL), "
                     "('e-gone-' || " +
                     q + ", " + q + ", 'w-team', " + q +
                     ", 'Old', 'x', 'x', 'x');"
                     "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('e-' || " +
                     q + ", 't-' || " + q +
                     ");"
                     "INSERT INTO user_settings (user_id) VALUES (" +
                     q +
                     ");"
                     "INSERT INTO app_tracking_rules (id, user_id, app_pattern) VALUES ('r-' || " +
                     q + ", " + q +
                     ", 'Code');"
                     "INSERT INTO tracking_ignored (id, user_id, value) VALUES ('i-' || " +
                     q + ", " + q +
                     ", 'Mail');"
                     "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES (" +
                     q +
                     ", 'tag', 'create', '{}', 'x');"
                     "INSERT INTO sync_state (user_id, last_revision) VALUES (" +
                     q +
                     ", 9);"
                     "INSERT INTO sync_revisions (user_id, workspace_id, last_revision) VALUES (" +
                     q +
                     ", 'w-team', 9);"
                     "INSERT INTO entity_usage (user_id, entity_type, entity_id, score) VALUES (" +
                     q + ", 'tag', 't-' || " + q +
                     ", 1);"
                     "INSERT INTO workspaces (workspace_id, user_id, name) VALUES ('w-team', " +
                     q +
                     ", 'Team');"
                     "INSERT INTO workspace_updates (workspace_id, user_id, name) VALUES ('w-team', " +
                     q +
                     ", 'Team 2');"
                     "INSERT INTO workspace_members (workspace_id, user_id, role) VALUES ('w-team', " +
                     q + ", 'member');");
  }

  // The user's rows per table: through user_id, the account's id, or the entries for tag links.
  std::map<std::string, std::int64_t> rows_of(const std::string& u) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& table : testing::kCurrentTables) {
      const std::string t = table.table;
      std::string sql;
      if (t == "local_users") {
        sql = "SELECT COUNT(*) FROM local_users WHERE id = '" + u + "'";
      } else if (t == "time_entry_tags") {
        // Links have no user column, so they are found through the live entry's id as seed_user
        // forms it. After a move the entry keeps its old id, so this count is 0 for the new user
        // id and the links have to be counted separately.
        sql = "SELECT COUNT(*) FROM time_entry_tags WHERE time_entry_id = 'e-" + u + "'";
      } else {
        // Every remaining table in the list must have a user_id column, otherwise the query fails;
        // a new table without one needs a branch of its own above.
        sql = "SELECT COUNT(*) FROM " + t + " WHERE user_id = '" + u + "'";
      }
      counts[t] = count(sql);
    }
    return counts;
  }
};

TEST_F(StoreLocalUsers, EmptyTableGivesEmptyListsAndZero) {
  EXPECT_EQ(load_local_users(db).value(), std::vector<LocalUser>{});
  EXPECT_TRUE(load_users_overview(db).value().empty());
  EXPECT_EQ(count_local_users(db).value(), 0);
}

// The expected order is c (5 March), a (1 March), then d and b, which never signed in; "Carol"
// comes before "bob" because C is a smaller byte than b.
TEST_F(StoreLocalUsers, ListsOrderByLastSignInThenLoginAndReadNullsAsTheirDefaults) {
  seed_accounts();
  auto users = load_local_users(db);
  ASSERT_TRUE(users) << users.error().text();
  std::vector<std::string> order;
  for (const auto& u : *users) order.push_back(u.id);
  // Never signed in last, ties by login in byte order (upper case first).
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "d", "b"}));
  // A NULL time zone reads as UTC, whereas the empty one stored for b below stays empty: the
  // default stands in for NULL only.
  EXPECT_EQ((*users)[1],
            (LocalUser{"a", "alice", "Alice@Example.org", "Alice A", "UTC", true, "2025-01-01T00:00:00+00:00"}));
  EXPECT_EQ((*users)[3], (LocalUser{"b", "bob", "bob@example.org", "", "", false, std::nullopt}));

  auto overview = load_users_overview(db);
  ASSERT_TRUE(overview);
  // The overview keeps the order of the plain list, so index 1 is again a and index 3 is b.
  ASSERT_EQ(overview->size(), 4u);
  EXPECT_EQ((*overview)[1].entry_count, 1);  // the deleted entry is not counted
  EXPECT_TRUE((*overview)[1].has_password);
  EXPECT_FALSE((*overview)[1].has_pin);
  // A hash without its salt still counts as set here, but is no usable pair.
  EXPECT_TRUE((*overview)[3].has_password);
  EXPECT_TRUE((*overview)[3].has_pin);
  EXPECT_EQ(load_password_hash(db, "b").value(), std::nullopt);
  EXPECT_EQ(load_pin_hash(db, "b").value(), (StoredHash{"$argon2id$pin", "pinsalt"}));
  EXPECT_EQ(load_password_hash(db, "a").value(), (StoredHash{"$argon2id$p", "salt"}));
  // An unknown account gives the same empty result as an account without a password, not an error.
  EXPECT_EQ(load_password_hash(db, "nobody").value(), std::nullopt);
  EXPECT_EQ(count_local_users(db).value(), 4);
}

// Blanks around the text are cut, including the no-break space, and then login or e-mail is
// compared with only ASCII letters folded. So ALICE finds alice, but the Cyrillic login matches
// only in the case in which it was stored.
TEST_F(StoreLocalUsers, LoginsAndEmailsMatchIgnoringAsciiCaseAfterTrimming) {
  seed_accounts();
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> found;
  } cases[] = {
      {"login in another ASCII case", "ALICE", "a"},
      {"e-mail in another case with blanks", " \u00A0alice@EXAMPLE.org\t", "a"},
      {"Cyrillic login as stored", "Борис", "c"},
      {"Cyrillic login in another case", "борис", std::nullopt},
      {"unknown", "eve", std::nullopt},
      {"blank", "   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto user = find_user_by_login_or_email(db, c.text);
    // Finding nobody is still a successful call with an empty value; a failed result would mean
    // that the query itself went wrong.
    ASSERT_TRUE(user) << user.error().text();
    EXPECT_EQ(*user ? std::optional<std::string>((*user)->id) : std::nullopt, c.found);
  }
}

// The excepted id lets an account keep its own login when it is edited: "  Alice " is taken when b
// asks and free when a asks. E-mails are not looked at here, unlike in the sign-in lookup.
TEST_F(StoreLocalUsers, LoginTakenLeavesOutTheGivenAccount) {
  seed_accounts();
  struct Case {
    const char* name;
    const char* login;
    const char* except;
    bool taken;
  } cases[] = {
      {"another account's login in another case", "  Alice ", "b", true},
      {"the account's own login", "  Alice ", "a", false},
      {"free login", "eve", "a", false},
      {"an e-mail is not a login", "bob@example.org", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(login_taken(db, c.login, c.except).value(), c.taken);
  }
}

TEST_F(StoreLocalUsers, StatsCountLiveEntriesAndFailWithoutTheAccount) {
  seed_accounts();
  auto stats = load_user_stats(db, "a");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->created_at, "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(stats->last_login_at, "2025-03-01T00:00:00+00:00");
  // Account a has two entries, e1 and the soft-deleted e2, and only e1 counts.
  EXPECT_EQ(stats->entry_count, 1);
  // Here a missing account is a failure, while the login and e-mail lookup below answers it with
  // an empty value; callers have to handle the two differently.
  EXPECT_FALSE(load_user_stats(db, "nobody"));
  EXPECT_EQ(load_login_and_email(db, "b").value(), (std::pair<std::string, std::string>{"bob", "bob@example.org"}));
  EXPECT_EQ(load_login_and_email(db, "nobody").value(), std::nullopt);
}

// For a known id the upsert replaces login, e-mail, name and time zone but leaves the admin flag,
// creation time and password alone. For a new id the given flag is taken, and a missing creation
// time becomes the current one.
TEST_F(StoreLocalUsers, UpsertKeepsAdminFlagCreationTimeAndHashesOfAnExistingRow) {
  LocalUser user{"s1", "sam", "sam@x.org", "Sam", "Europe/Berlin", false, "2025-03-01T10:00:00.5Z"};
  ASSERT_TRUE(upsert_local_user(db, user));
  // The creation time enters in the store's one stamp form.
  EXPECT_EQ(load_local_user(db, "s1").value()->created_at, "2025-03-01T10:00:00.500+00:00");
  ASSERT_TRUE(store_password_hash(db, "s1", "$argon2id$h", "s"));

  // Differs from the stored row in every field but the id, so each one shows whether it was taken
  // over or kept.
  LocalUser again{"s1", "sammy", "sammy@x.org", "Sammy", "UTC", true, "2024-01-01T00:00:00+00:00"};
  ASSERT_TRUE(upsert_local_user(db, again));
  auto stored = load_local_user(db, "s1").value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (LocalUser{"s1", "sammy", "sammy@x.org", "Sammy", "UTC", false, "2025-03-01T10:00:00.500+00:00"}));
  // A password set on this device has to outlive the update, for LocalUser carries no hash that
  // could restore it.
  EXPECT_EQ(load_password_hash(db, "s1").value(), (StoredHash{"$argon2id$h", "s"}));

  LocalUser fresh{"s2", "new", "new@x.org", "", "UTC", true, std::nullopt};
  ASSERT_TRUE(upsert_local_user(db, fresh));
  stored = load_local_user(db, "s2").value();
  EXPECT_EQ(stored->created_at, kNow);
  EXPECT_TRUE(stored->is_admin);
}

TEST_F(StoreLocalUsers, SingleStatementWritesTouchOnlyTheirColumns) {
  seed_accounts();
  // The leading character is the ideographic space U+3000, so trimming has to go beyond ASCII
  // blanks.
  ASSERT_TRUE(store_login(db, "d", "\u3000carol2 "));
  // Only the login is trimmed here; the name and the e-mail are stored with their blanks, as the
  // comparison below shows.
  ASSERT_TRUE(store_user_profile(db, "c", " boris ", " Boris B ", " B@x.org ", "Asia/Tokyo"));
  ASSERT_TRUE(touch_last_login(db, "d"));
  ASSERT_TRUE(clear_password_hash(db, "a"));
  ASSERT_TRUE(store_pin_hash(db, "a", "$argon2id$newpin", "ps"));
  ASSERT_TRUE(clear_pin_hash(db, "b"));
  ASSERT_TRUE(store_login(db, "nobody", "x"));  // no row is no error

  EXPECT_EQ(load_local_user(db, "d").value()->login, "carol2");
  EXPECT_EQ(*load_local_user(db, "c").value(),
            (LocalUser{"c", "boris", " B@x.org ", " Boris B ", "Asia/Tokyo", false, std::nullopt}));
  EXPECT_EQ(text("SELECT last_login_at FROM local_users WHERE id = 'd'"), kNow);
  EXPECT_EQ(load_password_hash(db, "a").value(), std::nullopt);
  // Reading the pair gives nothing as soon as one half is missing, so the salt column is looked at
  // directly to show that both halves were cleared.
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_users WHERE id = 'a' AND password_salt IS NULL"), 1);
  EXPECT_EQ(load_pin_hash(db, "a").value(), (StoredHash{"$argon2id$newpin", "ps"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_users WHERE id = 'b' AND pin_hash IS NULL AND pin_salt IS NULL"), 1);
}

// Two users with the same kinds of rows share a workspace. Removing u1 must empty u1's counts,
// apart from the member cache, and leave every count of u2 as it was.
TEST_F(StoreLocalUsers, DeletingAUserRemovesEveryRowOfTheirsAndNothingOfAnyoneElses) {
  seed_user("u1");
  seed_user("u2");
  // u2's entry carries u1's tag: the link is u2's and stays.
  must_run(db, "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('e-u2', 't-u1')");
  const auto before = rows_of("u2");
  // This is 2: u2's link to its own tag and the one just added to u1's tag. Removing links by the
  // tag's owner instead of the entry's would bring it down to 1.
  const std::int64_t links = count("SELECT COUNT(*) FROM time_entry_tags WHERE time_entry_id = 'e-u2'");

  ASSERT_TRUE(delete_user_data(db, "u1"));
  for (const auto& [table, rows] : rows_of("u1")) {
    SCOPED_TRACE(table);
    // The member cache says who belongs to the shared workspace; u2 still reads it.
    EXPECT_EQ(rows, table == "workspace_members" ? 1 : 0);
  }
  EXPECT_EQ(rows_of("u2"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry_tags WHERE time_entry_id = 'e-u2'"), links);
  // Each user queued one change, so the one left is u2's; the removal queues nothing of its own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 1);
}

// A trigger makes one statement of the call fail after others may already have written, so an
// unchanged snapshot shows that the whole call runs as one transaction.
TEST_F(StoreLocalUsers, FailuresHalfWayLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    const char* trigger;  // fails one late statement of the call
    Status (*call)(Connection&);
  } cases[] = {
      {"delete fails at the account row",
       "CREATE TRIGGER fail_late BEFORE DELETE ON local_users BEGIN SELECT RAISE(ABORT, 'refused'); END;",
       [](Connection& db) { return delete_user_data(db, "u1"); }},
      {"move fails at the queue",
       "CREATE TRIGGER fail_late BEFORE UPDATE ON sync_queue BEGIN SELECT RAISE(ABORT, 'refused'); END;",
       [](Connection& db) { return rename_user_id(db, "u1", "server-1"); }},
      {"move fails at the creators",
       "CREATE TRIGGER fail_late BEFORE UPDATE OF created_by ON time_entries BEGIN SELECT RAISE(ABORT, 'refused'); "
       "END;",
       [](Connection& db) { return rename_user_id(db, "u1", "server-1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trigger goes before the tables are emptied: the one from the delete case would refuse
    // the clearing of local_users.
    must_run(db, "DROP TRIGGER IF EXISTS fail_late");
    for (const auto& table : testing::kCurrentTables) must_run(db, std::string("DELETE FROM ") + table.table);
    seed_user("u1");
    seed_user("u2");
    // Set up after the seeding, so that it can only stop the call under test.
    must_run(db, c.trigger);
    const std::string before = snapshot();
    Status status = c.call(db);
    ASSERT_FALSE(status);
    // The trigger's own message comes through, which shows that the call failed at the intended
    // statement and not somewhere earlier.
    EXPECT_EQ(status.error().text(), "refused");
    EXPECT_EQ(snapshot(), before);
    // The connection is usable afterwards, outside any transaction.
    EXPECT_EQ(sqlite3_get_autocommit(db.handle()), 1);
  }
}

TEST_F(StoreLocalUsers, MovingToAServerIdTakesEveryRowAlong) {
  seed_user("u1");
  seed_user("u2");
  const auto before = rows_of("u1");
  // Changes the owner in the tables listed below while the rows keep their own ids, so links
  // between rows stay valid.
  ASSERT_TRUE(rename_user_id(db, "u1", "server-1"));
  auto after = rows_of("server-1");
  // Pull positions start afresh; the cached team workspace, its rename and member rows stay behind.
  for (const char* stays : {"sync_state", "sync_revisions", "workspaces", "workspace_updates", "workspace_members"}) {
    EXPECT_EQ(after[stays], 0) << stays;
  }
  for (const char* moves : {"local_users", "clients", "projects", "tags", "time_entries", "user_settings",
                            "app_tracking_rules", "tracking_ignored", "entity_usage", "sync_queue"}) {
    EXPECT_EQ(after[moves], before.at(moves)) << moves;
  }
  // Looked up by entry id, because the entry is still called 'e-u1' after the move.
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry_tags WHERE time_entry_id = 'e-u1'"), 1);
  // Together with the zero for the new id above, this shows that the old pull position was dropped
  // and not merely left under the old id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state WHERE user_id = 'u1'"), 0);
  // Both the live and the soft-deleted entry count: the creator column has to follow along with
  // the owner column.
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE created_by = 'server-1'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE created_by = 'u1'"), 0);
  EXPECT_EQ(rows_of("u2")["clients"], 1);
}

// A personal workspace follows its owner to the new id, while the team workspace stays cached
// under the old one. Where the new id already has a row for the same workspace, that row wins and
// the old one goes.
TEST_F(StoreLocalUsers, MovingTakesThePersonalWorkspaceAndItsRenameAlong) {
  struct Case {
    const char* name;
    const char* already;     // what the new id holds before the move
    const char* workspaces;  // afterwards, as user:workspace:name
    const char* renames;
  } cases[] = {
      {"nothing yet", "", "server-1:w-mine:Mine u1:w-team:Team", "server-1:w-mine:Mine 2 u1:w-team:Team 2"},
      {"the same workspace cached by the new id: its row and rename stand",
       "INSERT INTO workspaces (workspace_id, user_id, name, is_personal) VALUES ('w-mine', 'server-1', 'Theirs', "
       "1); INSERT INTO workspace_updates (workspace_id, user_id, name) VALUES ('w-mine', 'server-1', 'Theirs 2');",
       "server-1:w-mine:Theirs u1:w-team:Team", "server-1:w-mine:Theirs 2 u1:w-team:Team 2"},
      {"another personal workspace of the new id stays beside it",
       "INSERT INTO workspaces (workspace_id, user_id, name, is_personal) VALUES ('w-srv', 'server-1', 'Server', 1);",
       "server-1:w-mine:Mine server-1:w-srv:Server u1:w-team:Team", "server-1:w-mine:Mine 2 u1:w-team:Team 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& table : testing::kCurrentTables) must_run(db, std::string("DELETE FROM ") + table.table);
    seed_user("u1");
    // Adds a personal workspace with a pending rename next to the team one from seed_user, and
    // makes it the active one.
    must_run(db,
             "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default) VALUES ('w-mine', 'u1', "
             "'Mine', 1, 1); INSERT INTO workspace_updates (workspace_id, user_id, name) VALUES ('w-mine', 'u1', "
             "'Mine 2'); UPDATE user_settings SET active_workspace_id = 'w-mine' WHERE user_id = 'u1';");
    must_run(db, c.already);
    ASSERT_TRUE(rename_user_id(db, "u1", "server-1"));
    // Joins the rows in a fixed order as user:workspace:name, so one comparison covers owner, id
    // and name. With no rows GROUP_CONCAT gives NULL, which becomes an empty string here.
    const auto rows = [&](const std::string& table) {
      return text(
                 "SELECT GROUP_CONCAT(row, ' ') FROM (SELECT user_id || ':' || workspace_id || ':' || name AS row "
                 "FROM " +
                 table + " ORDER BY user_id, workspace_id)")
          .value_or("");
    };
    EXPECT_EQ(rows("workspaces"), c.workspaces);
    EXPECT_EQ(rows("workspace_updates"), c.renames);
    // Holds in the clash case too, where the old id's row could not be moved and has to be
    // removed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE user_id = 'u1' AND is_personal = 1"), 0);
    // The active workspace lies in the settings row, which moves with its value unchanged; it
    // stays right because the workspace keeps its id.
    EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings WHERE user_id = 'server-1'"), "w-mine");
  }
}

// A former account under the new id gives way only if it has no data of its own; even a
// soft-deleted entry counts as data. Otherwise the move is refused and every row stays as it was.
TEST_F(StoreLocalUsers, MovingClearsOnlyTheLeftoversOfAFormerAccountWithoutData) {
  struct Case {
    const char* name;
    const char* former;  // rows of a former account of the new id
    bool ok;
    std::int64_t settings_left;  // user_settings rows of the new id afterwards
  } cases[] = {
      {"leftovers only",
       "INSERT INTO local_users (id, email) VALUES ('server-1', 'old@x.org'); INSERT INTO user_settings (user_id, "
       "theme) VALUES ('server-1', 'dark'); INSERT INTO sync_state (user_id) VALUES ('server-1');",
       true, 1},
      {"a soft-deleted entry keeps the former account",
       "INSERT INTO local_users (id, email) VALUES ('server-1', 'old@x.org'); INSERT INTO user_settings (user_id) "
       "VALUES ('server-1'); INSERT INTO time_entries (id, user_id, task, start_time, updated_at, deleted_at) VALUES "
       "('old', 'server-1', 'T', 'x', 'x', 'x');",
       false, 1},
      // Both settings rows would then share one key: nothing may move.
      {"a client and settings without an account row",
       "INSERT INTO clients (id, user_id, name, updated_at) VALUES ('oc', "
       "'server-1', 'C', 'x'); INSERT INTO user_settings (user_id) VALUES ('server-1');",
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& table : testing::kCurrentTables) must_run(db, std::string("DELETE FROM ") + table.table);
    seed_user("u1");
    must_run(db, c.former);
    // Taken with the former account's rows in place, so a refused move must leave those alone as
    // well as u1's.
    const std::string before = snapshot();
    Status status = rename_user_id(db, "u1", "server-1");
    EXPECT_EQ(status.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(snapshot(), before);
    }
    // One row is expected in each case, but not the same one: after a successful move it is u1's,
    // after a refused one still the former account's.
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_settings WHERE user_id = 'server-1'"), c.settings_left);
    if (c.ok) {
      EXPECT_EQ(load_local_user(db, "server-1").value()->email, "u1@x.org");
    }
  }
}

// Source and target are one account here, so its own rows must not be taken for another account's
// leftovers or for a clash.
TEST_F(StoreLocalUsers, MovingToTheSameIdChangesNothing) {
  seed_user("u1");
  const std::string before = snapshot();
  ASSERT_TRUE(rename_user_id(db, "u1", "u1"));
  EXPECT_EQ(snapshot(), before);
}

// The table name becomes part of the query, so only known names are accepted. local_users is
// refused although it exists, and so is a known name followed by more SQL.
TEST_F(StoreLocalUsers, RowCountsTakeOnlyTheProgramsTables) {
  seed_user("u1");
  // The count includes the soft-deleted entry, unlike the entry counts in the overview and the
  // stats.
  EXPECT_EQ(count_user_rows(db, "u1", "time_entries").value(), 2);
  EXPECT_EQ(count_user_rows(db, "u1", "clients").value(), 1);
  EXPECT_FALSE(count_user_rows(db, "u1", "local_users"));
  EXPECT_FALSE(count_user_rows(db, "u1", "clients WHERE 1 = 1 --"));
}

}  // namespace
}  // namespace th::store
