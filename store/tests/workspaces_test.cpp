// The workspace cache, the active workspace and its scope, renames and members.
#include "store/workspaces.hpp"

#include <gtest/gtest.h>

#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

using records::RemoteMember;
using records::RemoteWorkspace;
using testing::must_run;

// Builds a record with role "owner" and a fixed stamp; passing std::nullopt leaves the stamp out.
// Colour, settings and archived_at are not set here, so a test that needs them fills them in
// afterwards.
RemoteWorkspace workspace(std::string id, std::string name, bool personal, bool is_default,
                          std::optional<std::string> updated_at = "2025-01-01T00:00:00+00:00") {
  RemoteWorkspace w;
  w.id = std::move(id);
  w.name = std::move(name);
  w.is_personal = personal;
  w.is_default = is_default;
  w.role = "owner";
  w.updated_at = std::move(updated_at);
  return w;
}

// The helpers all act for user "u1", so rows a test writes for "u2" show whether one user's calls
// touch another's data.
class StoreWorkspaces : public testing::StoreFixture {
 protected:
  // ASSERT_TRUE returns from this helper alone, so after a failed replacement the calling test is
  // marked failed but still runs on.
  void cache(const std::vector<RemoteWorkspace>& list) {
    auto status = replace_workspaces_cache(db, "u1", list);
    ASSERT_TRUE(status) << status.error().text();
  }
  // ASSERT macros need a function returning void, so the helpers that return a value throw
  // instead; GoogleTest reports the exception as a failure of the running test.
  WorkspaceScope scope() {
    auto s = active_workspace_scope(db, "u1");
    if (!s) throw std::runtime_error(s.error().text());
    return *s;
  }
  std::optional<std::string> resolve() {
    auto r = resolve_active_workspace(db, "u1");
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }
};

// The list goes in as team, personal, archived and comes back as personal, archived, team. Neither
// of the last two is personal or default, so the name decides and "Archive" precedes "Team"; being
// archived does not move a workspace to the end.
TEST_F(StoreWorkspaces, CacheRoundTripsInListOrder) {
  RemoteWorkspace team = workspace("w-team", "Team", false, false);
  team.color = "#ff0000";
  team.settings = json::Value::object({{"week", "monday"}});
  team.role = "member";
  RemoteWorkspace personal = workspace("w-me", "Me", true, true);
  RemoteWorkspace archived = workspace("w-old", "Archive", false, false, std::nullopt);
  archived.archived_at = "2024-12-01T00:00:00+00:00";
  cache({team, personal, archived});

  auto loaded = load_workspaces(db, "u1");
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->size(), 3u);
  // Personal first, then default, then by name.
  personal.settings = json::Value::object();  // cached as "{}"
  archived.settings = json::Value::object();
  EXPECT_EQ((*loaded)[0], personal);
  EXPECT_EQ((*loaded)[1], archived);
  EXPECT_EQ((*loaded)[2], team);
  EXPECT_EQ(text("SELECT settings FROM workspaces WHERE workspace_id = 'w-me'"), "{}");
  EXPECT_EQ(text("SELECT settings FROM workspaces WHERE workspace_id = 'w-team'"), R"({"week":"monday"})");
}

// Broken settings text costs a workspace its settings alone, while a NULL name is an error for the
// load.
TEST_F(StoreWorkspaces, UnreadableSettingsReadAsAbsentButNullNamesFail) {
  must_run(db,
           "INSERT INTO workspaces (workspace_id, user_id, name, role, settings) VALUES ('w1', 'u1', 'A', 'owner', "
           "'{broken');");
  auto loaded = load_workspaces(db, "u1");
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_FALSE((*loaded)[0].settings.has_value());
  EXPECT_EQ((*loaded)[0].is_personal, false);

  // The readable row 'w1' is still there, so this shows that one bad row fails the whole list
  // rather than being skipped.
  must_run(db, "INSERT INTO workspaces (workspace_id, user_id, name, role) VALUES ('w2', 'u1', NULL, 'owner')");
  auto failed = load_workspaces(db, "u1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().sqlite_code(), SQLITE_MISMATCH);
}

// The replacement is bounded by user for workspaces but not for members: u2 keeps its own row for
// 'w1', yet the members of 'w1' go once u1's list no longer names it. The members of 'w2', which
// stays listed, survive.
TEST_F(StoreWorkspaces, ReplacementDropsUnlistedWorkspacesWithTheirMembers) {
  cache({workspace("w1", "One", false, false), workspace("w2", "Two", false, false)});
  must_run(db,
           "INSERT INTO workspace_members (workspace_id, user_id) VALUES ('w1', 'm1'), ('w2', 'm2');"
           "INSERT INTO workspaces (workspace_id, user_id, name, role) VALUES ('w1', 'u2', 'Other user', 'owner');");
  cache({workspace("w2", "Two renamed", false, false)});
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE user_id = 'u1'"), 1);
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE user_id = 'u1'"), "Two renamed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE user_id = 'u2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_members WHERE workspace_id = 'w1'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_members WHERE workspace_id = 'w2'"), 1);
}

// Of two personal workspaces in one list, the one with the later updated_at stays: February's
// "p-new" beats January's "p-old", although "p-old" is listed first. The loser's members go too,
// even though the server did list that workspace.
TEST_F(StoreWorkspaces, OnlyOnePersonalWorkspaceSurvives) {
  must_run(db, "INSERT INTO workspace_members (workspace_id, user_id) VALUES ('p-old', 'u1')");
  cache({workspace("p-old", "Old", true, false, "2025-01-01T00:00:00+00:00"),
         workspace("p-new", "New", true, false, "2025-02-01T00:00:00+00:00")});
  auto loaded = load_workspaces(db, "u1");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].id, "p-new");
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_members WHERE workspace_id = 'p-old'"), 0);
}

// The two stamps agree up to the seconds, where 'Z' (0x5A) meets '.' (0x2E). A plain text
// comparison would therefore pick "p-z", although "p-num" is half a second later.
TEST_F(StoreWorkspaces, PersonalChoiceComparesServerStampsAsTime) {
  // As raw text "...00Z" sorts after "...00.500+00:00"; normalised, the later instant wins.
  cache({workspace("p-z", "Z", true, false, "2025-02-01T10:00:00Z"),
         workspace("p-num", "Num", true, false, "2025-02-01T10:00:00.500+00:00")});
  auto personal = load_personal_workspace_id(db, "u1");
  ASSERT_TRUE(personal);
  EXPECT_EQ(*personal, "p-num");
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1);
}

// An empty name is a pending rename like any other: after the next replacement 'w1' is still
// called "" and not "Server name". The pending row, not the cached one, is what carries a local
// change across a replacement.
TEST_F(StoreWorkspaces, PendingRenamesStayOverTheServersNames) {
  cache({workspace("w1", "Server name", false, false), workspace("w2", "Other", false, false)});
  ASSERT_TRUE(store_workspace_meta(db, "u1", "w1", "", ""));
  ASSERT_TRUE(store_workspace_meta(db, "u1", "w2", "Local", "#00ff00"));
  // The stamp of a pending rename is the time of the local change, not the 2025-01-01 the cached
  // record came with.
  EXPECT_EQ(text("SELECT updated_at FROM workspace_updates WHERE workspace_id = 'w1'"), "2025-03-09T14:05:00+00:00");
  EXPECT_EQ(text("SELECT color FROM workspaces WHERE workspace_id = 'w1'"), "");  // stored as it came

  RemoteWorkspace w1 = workspace("w1", "Server name", false, false);
  w1.color = "#123456";
  RemoteWorkspace w2 = workspace("w2", "Other", false, false);
  cache({w1, w2});
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE workspace_id = 'w1'"), "");
  // The empty pending colour still beats the server's "#123456", but the replacement writes it as
  // NULL, where the direct store above left an empty text.
  EXPECT_EQ(text("SELECT color FROM workspaces WHERE workspace_id = 'w1'"), std::nullopt);
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE workspace_id = 'w2'"), "Local");
  EXPECT_EQ(text("SELECT color FROM workspaces WHERE workspace_id = 'w2'"), "#00ff00");

  auto pending = load_workspace_updates(db, "u1");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size(), 2u);
  ASSERT_TRUE(drop_workspace_update(db, "u1", "w2"));
  pending = load_workspace_updates(db, "u1");
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0], (PendingWorkspaceUpdate{"w1", "", ""}));

  // An empty workspace id is accepted without an error and queues nothing, so the count stays at
  // the one rename left for 'w1'.
  ASSERT_TRUE(store_workspace_meta(db, "u1", "", "Nothing", ""));
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_updates"), 1);
}

// The replacement is all or nothing. The trigger refuses only 'bad', so both the removal of 'w1'
// and anything written for 'w2' have to be undone for the final query to give "w1" alone.
TEST_F(StoreWorkspaces, FailedReplacementLeavesTheCacheAsItWas) {
  cache({workspace("w1", "One", false, false)});
  must_run(db,
           "CREATE TRIGGER refuse BEFORE INSERT ON workspaces WHEN new.workspace_id = 'bad' BEGIN "
           "SELECT RAISE(ABORT, 'refused'); END;");
  // Called directly because cache() would report the expected failure as a failed test.
  auto status =
      replace_workspaces_cache(db, "u1", {workspace("w2", "Two", false, false), workspace("bad", "", false, false)});
  ASSERT_FALSE(status);
  EXPECT_EQ(text("SELECT group_concat(workspace_id) FROM workspaces WHERE user_id = 'u1'"), "w1");
}

// The scope is the workspace id and a personal flag. Entry queries read a missing id as no
// restriction, and a flag of 1 as also admitting entries that have no workspace. An id that is not
// in the cache still restricts, with the flag at 0, so entries without a workspace stay out.
TEST_F(StoreWorkspaces, ScopeFollowsTheActiveWorkspace) {
  cache({workspace("w-me", "Me", true, true), workspace("w-team", "Team", false, false)});
  struct Case {
    const char* name;
    // No value means no settings row at all, while "" means a row holding empty text; both must
    // give the unrestricted scope.
    std::optional<std::string> stored;
    WorkspaceScope scope;
  } cases[] = {
      {"no settings row", std::nullopt, {}},
      {"empty text", "", {}},
      {"personal", "w-me", {"w-me", 1}},
      {"shared", "w-team", {"w-team", 0}},
      {"not cached", "w-unknown", {"w-unknown", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a case would inherit the row stored by the one before, and "no settings row"
    // would hold only by its place at the top.
    must_run(db, "DELETE FROM user_settings");
    if (c.stored) {
      ASSERT_TRUE(store_active_workspace(db, "u1", *c.stored));
    }
    EXPECT_EQ(scope(), c.scope);
  }
}

// Storing the id must update an existing row in place, since replacing it would lose the 'dark'
// theme. For u2 there is no row yet, so one is made and its theme comes out as "slate".
TEST_F(StoreWorkspaces, StoringTheActiveWorkspaceKeepsOtherSettings) {
  must_run(db, "INSERT INTO user_settings (user_id, theme) VALUES ('u1', 'dark')");
  ASSERT_TRUE(store_active_workspace(db, "u1", "w1"));
  ASSERT_TRUE(store_active_workspace(db, "u2", "w2"));
  EXPECT_EQ(text("SELECT theme FROM user_settings WHERE user_id = 'u1'"), "dark");
  EXPECT_EQ(text("SELECT theme FROM user_settings WHERE user_id = 'u2'"), "slate");
  auto active = load_active_workspace_id(db, "u2");
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, "w2");
}

TEST_F(StoreWorkspaces, ResolvingFallsBackAndRepairsTheStoredId) {
  // An empty cache never clears what is stored.
  ASSERT_TRUE(store_active_workspace(db, "u1", "w-gone"));
  // With nothing cached there is no way to tell a stale id from a list not fetched yet, so the
  // stored id is returned as it is.
  EXPECT_EQ(resolve(), "w-gone");
  ASSERT_TRUE(store_active_workspace(db, "u1", ""));
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings WHERE user_id = 'u1'"), "");

  // Default first, then personal, then name.
  cache({workspace("b-team", "B", false, false), workspace("a-me", "Me", true, false),
         workspace("c-default", "C", false, true)});
  // The stored id is still empty here, so the fallback picks and also writes its choice back.
  // "c-default" wins over the personal "a-me" and over "B", which comes first by name.
  EXPECT_EQ(resolve(), "c-default");
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings WHERE user_id = 'u1'"), "c-default");
  ASSERT_TRUE(store_active_workspace(db, "u1", "b-team"));
  // A stored id that is in the cache stands, even though another workspace is the default.
  EXPECT_EQ(resolve(), "b-team");
  cache({workspace("b-team", "B", false, false), workspace("a-me", "Me", true, false)});
  ASSERT_TRUE(store_active_workspace(db, "u1", "c-default"));
  // "c-default" has left the cache and no default remains, so the personal workspace wins over "B"
  // despite its later name.
  EXPECT_EQ(resolve(), "a-me");
}

TEST_F(StoreWorkspaces, PersonalWorkspaceIsMadeOnceWithTheUsersName) {
  struct Case {
    const char* name;
    const char* user_row;
    // As above, no value means no settings row, and "" a row with empty text; the new workspace
    // becomes active in both cases. Any other stored id is kept, even "w-keep", which is not
    // cached.
    std::optional<std::string> active_before;
    std::string workspace_name;
    // A case with false here must also set active_before, because the check below then
    // dereferences it.
    bool becomes_active;
  } cases[] = {
      {"full name trimmed",
       "INSERT INTO local_users (id, email, full_name, login) VALUES ('u1', 'e', '  Ann  ', 'ann')", std::nullopt,
       "Ann", true},
      {"login when the name is blank",
       "INSERT INTO local_users (id, email, full_name, login) VALUES ('u1', 'e', ' ', ' bob ')", "", "bob", true},
      {"blank name and login", "INSERT INTO local_users (id, email, full_name, login) VALUES ('u1', 'e', '', '  ')",
       "w-keep", "", false},
      {"no user row", "SELECT 1", std::nullopt, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db, "DELETE FROM local_users; DELETE FROM workspaces; DELETE FROM user_settings;");
    must_run(db, c.user_row);
    if (c.active_before) {
      ASSERT_TRUE(store_active_workspace(db, "u1", *c.active_before));
    }
    auto id = ensure_personal_workspace(db, "u1");
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(text("SELECT name FROM workspaces WHERE user_id = 'u1'"), c.workspace_name);
    // Joined, the columns read "{}", "owner", 1, 1 and the stamp. In SQL a NULL operand makes the
    // whole || result NULL, so the comparison also proves that none of them is NULL.
    EXPECT_EQ(text("SELECT settings || role || is_personal || is_default || updated_at FROM workspaces"),
              "{}owner112025-03-09T14:05:00+00:00");
    EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings WHERE user_id = 'u1'"),
              c.becomes_active ? *id : *c.active_before);
    // A second call must find the first workspace and return its id instead of adding another.
    auto again = ensure_personal_workspace(db, "u1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1);
  }
}

// 'team' is both the default and the newest but is not personal, so it is never a candidate.
// Between the other two the later stamp picks 'new', until the default flag on 'old' outweighs its
// age.
TEST_F(StoreWorkspaces, PersonalWorkspacePrefersTheDefaultThenTheNewest) {
  must_run(db,
           "INSERT INTO workspaces (workspace_id, user_id, name, role, is_personal, is_default, updated_at) VALUES "
           "('old', 'u1', 'a', 'owner', 1, 0, '2025-01-01'), ('new', 'u1', 'b', 'owner', 1, 0, '2025-02-01'), "
           "('team', 'u1', 'c', 'owner', 0, 1, '2025-03-01');");
  EXPECT_EQ(*load_personal_workspace_id(db, "u1"), "new");
  must_run(db, "UPDATE workspaces SET is_default = 1 WHERE workspace_id = 'old'");
  EXPECT_EQ(*load_personal_workspace_id(db, "u1"), "old");
  EXPECT_EQ(*load_personal_workspace_id(db, "u2"), std::nullopt);
}

// A display name comes before a full name, and blank texts are passed over: "m2" skips its spaces
// for the full name, "m3" its blank login for the email, and "m4" ends at its own id. Trimming
// only decides whether a text is blank, so "  Bob  " keeps its padding.
TEST_F(StoreWorkspaces, MembersGetLabelsRolesAndStatuses) {
  auto member = [](std::string id) {
    RemoteMember m;
    m.user_id = std::move(id);
    return m;
  };
  RemoteMember named = member("m1");
  named.display_name = "Boss";
  named.full_name = "Ann";
  named.role = "owner";
  named.color = "#abcdef";
  RemoteMember padded = member("m2");
  padded.display_name = "   ";
  padded.full_name = "  Bob  ";
  padded.status = "removed";
  padded.email = "bob@example.com";
  RemoteMember by_email = member("m3");
  by_email.login = " ";
  by_email.email = "cat@example.com";
  RemoteMember nothing = member("m4");
  nothing.full_name = " \t";

  // This row is not in the new list, so it must be gone afterwards: the call replaces the members
  // rather than merging them.
  must_run(db, "INSERT INTO workspace_members (workspace_id, user_id, label) VALUES ('w1', 'stale', 'x')");
  ASSERT_TRUE(replace_workspace_members(db, "w1", {named, padded, by_email, nothing}));
  auto members = load_workspace_members(db, "w1");
  ASSERT_TRUE(members) << members.error().text();
  EXPECT_EQ(members->size(), 4u);
  EXPECT_FALSE(members->contains("stale"));
  // The third field is true for a member whose status is "removed", who is still loaded; a missing
  // email reads as empty text, a missing colour as no value.
  EXPECT_EQ(members->at("m1"), (MemberDetails{"Boss", "#abcdef", false, ""}));
  EXPECT_EQ(members->at("m2"), (MemberDetails{"  Bob  ", std::nullopt, true, "bob@example.com"}));
  EXPECT_EQ(members->at("m3").label, "cat@example.com");
  EXPECT_EQ(members->at("m4").label, "m4");
  EXPECT_EQ(text("SELECT role || '/' || status FROM workspace_members WHERE user_id = 'm1'"), "owner/active");
  // Neither field was set on "m3", so these are the values filled in for a member without role and
  // status.
  EXPECT_EQ(text("SELECT role || '/' || status FROM workspace_members WHERE user_id = 'm3'"), "member/active");
}

// SQLite refuses a BEGIN while a transaction is open, so the replacement has to work inside the
// caller's and leave the final commit to it.
TEST_F(StoreWorkspaces, CacheReplacementNestsInACallersTransaction) {
  {
    // Never committed on purpose: leaving the block destroys it, and that rolls back everything
    // written inside.
    auto outer = Transaction::begin(db);
    ASSERT_TRUE(outer);
    cache({workspace("w1", "One", false, false)});
    EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1);
  }
  // The caller's rollback takes the replacement with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);
}

}  // namespace
}  // namespace th::store
