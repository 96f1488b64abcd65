// Workspace removal: the workspace's rows and queue items go, the user's own unsent work is kept as copies, and a
// copy meets its original again when that comes back.
#include "store/workspace_adoption.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "store/entry_lists.hpp"
#include "store/local_users.hpp"
#include "store/references.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/tests/test_support.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"

namespace th::store {
namespace {

using testing::must_run;

// Fixture for removal tests against a real database: each test writes rows with plain SQL, calls
// one store function, then reads the tables back. Foreign references here are ids typed by hand,
// so an expectation can name the exact row that should survive.
class StoreWorkspaceRemoval : public testing::StoreFixture {
 protected:
  // Rows for two users, u1 and u2, around the workspace that goes and one that stays. Each table
  // has a near miss: a client of u2 in w-gone, a client with no workspace, a tag link crossing
  // from the kept entry to a removed tag. The queue names its workspace in two ways, in the column
  // for c-gone and only inside the payload for e-gone, and one payload is not JSON at all.
  void seed() {
    must_run(db,
             "INSERT INTO workspaces (workspace_id, user_id, name) VALUES ('w-gone', 'u1', 'G'), ('w-keep', 'u1', "
             "'K'), ('w-gone', 'u2', 'G');"
             "INSERT INTO workspace_members (workspace_id, user_id) VALUES ('w-gone', 'u1'), ('w-gone', 'u7'), "
             "('w-keep', 'u1');"
             "INSERT INTO workspace_updates (workspace_id, user_id, name) VALUES ('w-gone', 'u1', 'R'), ('w-keep', "
             "'u1', 'R');"
             "INSERT INTO sync_revisions (user_id, workspace_id, last_revision) VALUES ('u1', 'w-gone', 1), ('u1', "
             "'w-keep', 2), ('u2', 'w-gone', 3);"
             "INSERT INTO clients (id, user_id, workspace_id, name, updated_at, deleted_at) VALUES "
             "('c-gone', 'u1', 'w-gone', 'G', 't', NULL), ('c-dead', 'u1', 'w-gone', 'D', 't', 't'),"
             "('c-keep', 'u1', 'w-keep', 'K', 't', NULL), ('c-null', 'u1', NULL, 'N', 't', NULL),"
             "('c-theirs', 'u2', 'w-gone', 'T', 't', NULL);"
             "INSERT INTO projects (id, user_id, workspace_id, name, updated_at) VALUES ('p-gone', 'u1', 'w-gone', "
             "'P', 't');"
             "INSERT INTO tags (id, user_id, workspace_id, name, updated_at) VALUES ('t-gone', 'u1', 'w-gone', 'T', "
             "'t'), ('t-keep', 'u1', 'w-keep', 'K', 't');"
             "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at) VALUES "
             "('e-gone', 'u1', 'w-gone', 'G', 's', 'u'), ('e-keep', 'u1', 'w-keep', 'K', 's', 'u');"
             "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('e-gone', 't-keep'), ('e-keep', "
             "'t-gone'), ('e-keep', 't-keep');"
             "INSERT INTO sync_queue (user_id, workspace_id, entity_type, action, payload, created_at) VALUES "
             "('u1', 'w-gone', 'client', 'update', '{\"id\":\"c-gone\"}', 'x'),"
             "('u1', NULL, 'time_entry', 'update', '{\"id\":\"e-gone\",\"workspace_id\":\"w-gone\"}', 'x'),"
             "('u1', NULL, 'time_entry', 'update', '{\"id\":\"e-keep\",\"workspace_id\":\"w-keep\"}', 'x'),"
             "('u1', NULL, 'client', 'update', 'not json', 'x'),"
             "('u2', 'w-gone', 'client', 'update', '{\"id\":\"c-theirs\"}', 'x')");
  }

  // Folds a query's column v into one space-separated string, in the order the inner query gives,
  // so a whole result compares as one literal. No rows read as an empty string, because
  // GROUP_CONCAT yields NULL then. It also skips NULL values, and || with a NULL operand is NULL,
  // so a row with one unexpected NULL part drops out of the string and fails the comparison.
  std::string ids(const std::string& sql) {
    return text("SELECT GROUP_CONCAT(v, ' ') FROM (" + sql + ")").value_or("");
  }
};

// Removal is scoped to one user and one workspace together. What u2 holds of the same w-gone has
// to survive, as does what u1 holds elsewhere.
TEST_F(StoreWorkspaceRemoval, RemovedWorkspacesRowsAndQueueItemsGoAndNothingElse) {
  seed();
  auto status = delete_workspace_data(db, "u1", "w-gone");
  ASSERT_TRUE(status) << status.error().text();
  // The soft-deleted c-dead goes along with c-gone. c-null stays because it belongs to no
  // workspace, and c-theirs because it is u2's.
  EXPECT_EQ(ids("SELECT id AS v FROM clients ORDER BY id"), "c-keep c-null c-theirs");
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
  EXPECT_EQ(ids("SELECT id AS v FROM tags"), "t-keep");
  EXPECT_EQ(ids("SELECT id AS v FROM time_entries"), "e-keep");
  // Links of the kept entry to the removed tag stay.
  EXPECT_EQ(ids("SELECT tag_id AS v FROM time_entry_tags ORDER BY tag_id"), "t-gone t-keep");
  // Members are dropped by workspace, not by user: u7's row in w-gone goes as well, although the
  // removal was asked for u1.
  EXPECT_EQ(ids("SELECT workspace_id || ':' || user_id AS v FROM workspace_members"), "w-keep:u1");
  EXPECT_EQ(ids("SELECT workspace_id AS v FROM workspace_updates"), "w-keep");
  // The same workspace id is stored once per user, so only u1's row for w-gone may go.
  EXPECT_EQ(ids("SELECT workspace_id || ':' || user_id AS v FROM workspaces ORDER BY user_id"), "w-keep:u1 w-gone:u2");
  EXPECT_EQ(ids("SELECT user_id || ':' || workspace_id AS v FROM sync_revisions ORDER BY user_id"),
            "u1:w-keep u2:w-gone");
  // c-gone's item is found by its workspace_id column, e-gone's by the workspace_id in its
  // payload, since its column is NULL. The unreadable payload must neither be deleted nor stop the
  // removal; json_extract raises an error on malformed JSON, so a query over the queue has to
  // guard against it.
  EXPECT_EQ(ids("SELECT payload AS v FROM sync_queue ORDER BY id"),
            "{\"id\":\"e-keep\",\"workspace_id\":\"w-keep\"} not json {\"id\":\"c-theirs\"}");
}

// Of a gone team only the user's own entries with a create or edit still
// queued are kept, copied under new ids into the personal workspace with the
// team's references they use; a same-named one there is used instead.
TEST_F(StoreWorkspaceRemoval, OwnUnsentEntriesMoveToThePersonalWorkspace) {
  // Six entries in the gone team, each with a different claim to be kept. e-new (queued create, no
  // created_by) and e-edit (queued update, created by u1) qualify. e-sent has nothing queued,
  // e-dead is deleted, e-theirs was created by u2 despite its queued update, and e-asked has only
  // a fix request queued. The client Acme exists on both sides under different ids, while Site and
  // Urgent exist only in the team.
  must_run(db,
           "INSERT INTO workspaces (workspace_id, user_id, name, is_personal) VALUES ('w-me', 'u1', 'Me', 1), "
           "('w-gone', 'u1', 'Gone', 0);"
           "INSERT INTO clients (id, user_id, workspace_id, name, updated_at, is_synced) VALUES "
           "('c-acme', 'u1', 'w-gone', 'Acme', 't', 1), ('c-my-acme', 'u1', 'w-me', 'Acme', 't', 1);"
           "INSERT INTO projects (id, user_id, workspace_id, client_id, name, updated_at, hourly_rate, is_synced) "
           "VALUES ('p-site', 'u1', 'w-gone', 'c-acme', 'Site', 't', 40, 1);"
           "INSERT INTO tags (id, user_id, workspace_id, name, updated_at, is_synced) VALUES "
           "('t-urgent', 'u1', 'w-gone', 'Urgent', 't', 1), ('t-mine', 'u1', 'w-me', 'Mine', 't', 1);"
           "INSERT INTO time_entries (id, user_id, workspace_id, created_by, project_id, client_ref_id, task, "
           "description, start_time, updated_at, deleted_at, fix_requested, fix_request_text) VALUES "
           "('e-new', 'u1', 'w-gone', NULL, 'p-site', 'c-acme', 'New', 'offline', 's1', 'u', NULL, 0, NULL),"
           "('e-edit', 'u1', 'w-gone', 'u1', NULL, NULL, 'Edited', NULL, 's2', 'u', NULL, 1, 'why'),"
           "('e-sent', 'u1', 'w-gone', 'u1', NULL, NULL, 'Sent', NULL, 's3', 'u', NULL, 0, NULL),"
           "('e-dead', 'u1', 'w-gone', 'u1', NULL, NULL, 'Deleted', NULL, 's4', 'u', 'd', 0, NULL),"
           "('e-theirs', 'u1', 'w-gone', 'u2', NULL, NULL, 'Theirs', NULL, 's5', 'u', NULL, 0, NULL),"
           "('e-asked', 'u1', 'w-gone', 'u2', NULL, NULL, 'Asked', NULL, 's6', 'u', NULL, 1, 'fix');"
           "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('e-new', 't-urgent'), ('e-edit', 't-mine');"
           "INSERT INTO sync_queue (user_id, workspace_id, entity_type, action, payload, created_at) VALUES "
           "('u1', NULL, 'time_entry', 'create', '{\"id\":\"e-new\",\"workspace_id\":\"w-gone\"}', 'x'),"
           "('u1', NULL, 'time_entry', 'update', '{\"id\":\"e-edit\",\"workspace_id\":\"w-gone\"}', 'x'),"
           "('u1', NULL, 'time_entry', 'delete', '{\"id\":\"e-dead\",\"workspace_id\":\"w-gone\"}', 'x'),"
           "('u1', NULL, 'time_entry', 'update', '{\"id\":\"e-theirs\",\"workspace_id\":\"w-gone\"}', 'x'),"
           "('u1', NULL, 'time_entry', 'fix_request', '{\"id\":\"e-asked\",\"workspace_id\":\"w-gone\"}', "
           "'x');");
  // The result is the number of entries copied, not of rows removed: 2 of the 6.
  auto kept = remove_workspace_keeping_own_work(db, "u1", "w-gone");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, 2);

  // Originals go whether or not they were copied, including those other people created.
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE workspace_id = 'w-gone'"), 0);
  // Reads task, description, fix_requested, created_by and is_synced. The copy of e-edit loses its
  // fix request (1 becomes 0), the copy of e-new gains u1 as creator where the original had NULL,
  // and both start unsynced.
  EXPECT_EQ(ids("SELECT task || ':' || COALESCE(description, '') || ':' || fix_requested || ':' || created_by || "
                "':' || is_synced AS v FROM time_entries WHERE workspace_id = 'w-me' ORDER BY task"),
            "Edited::0:u1:0 New:offline:0:u1:0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE id IN ('e-new', 'e-edit')"), 0) << "new ids";
  // The project is copied with its client, which the personal workspace already has by name.
  EXPECT_EQ(ids("SELECT p.name || ':' || p.client_id || ':' || p.hourly_rate || ':' || e.client_ref_id AS v FROM "
                "time_entries e JOIN projects p ON p.id = e.project_id WHERE e.workspace_id = 'w-me' AND "
                "p.workspace_id = 'w-me'"),
            "Site:c-my-acme:40.0:c-my-acme");
  // Still one client there: the team's Acme was matched by name to c-my-acme, not copied beside
  // it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE workspace_id = 'w-me'"), 1);
  // e-edit already used t-mine, a tag of the personal workspace, so its copy links to that tag.
  // Urgent had no namesake there, so it was copied, and the last part (1) shows the link points at
  // the copy in w-me.
  EXPECT_EQ(ids("SELECT e.task || ':' || t.name || ':' || (t.workspace_id = 'w-me') AS v FROM time_entries e JOIN "
                "time_entry_tags l ON l.time_entry_id = e.id JOIN tags t ON t.id = l.tag_id WHERE e.workspace_id = "
                "'w-me' ORDER BY e.task"),
            "Edited:Mine:1 New:Urgent:1");
  // Queued: the two copies, the copied project and tag; nothing of the gone team.
  EXPECT_EQ(ids("SELECT entity_type || '/' || action || ':' || json_extract(payload, '$.workspace_id') AS v FROM "
                "sync_queue ORDER BY entity_type, action"),
            "project/create:w-me tag/create:w-me time_entry/create:w-me time_entry/create:w-me");
  // The two entry creates must carry the copies' new ids. A payload still naming e-new or e-edit
  // would ask the server for an entry that no longer exists here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE json_valid(payload) AND json_extract(payload, '$.id') IN "
                  "(SELECT id FROM time_entries WHERE workspace_id = 'w-me')"),
            2);
}

// Each copy kept at a removal is linked to its original, so that the two
// can meet again later.
TEST_F(StoreWorkspaceRemoval, KeptCopiesRememberTheirOriginals) {
  // One entry with a real timestamp, because the link stores the original's updated_at and that
  // value is checked below.
  must_run(db,
           "INSERT INTO workspaces (workspace_id, user_id, name, is_personal) VALUES ('w-me', 'u1', 'Me', 1), "
           "('w-gone', 'u1', 'Gone', 0);"
           "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at) VALUES "
           "('e-new', 'u1', 'w-gone', 'New', 's1', '2025-03-01T10:00:00+00:00');"
           "INSERT INTO sync_queue (user_id, workspace_id, entity_type, action, payload, created_at) VALUES "
           "('u1', NULL, 'time_entry', 'create', '{\"id\":\"e-new\",\"workspace_id\":\"w-gone\"}', 'x');");
  auto kept = remove_workspace_keeping_own_work(db, "u1", "w-gone");
  ASSERT_TRUE(kept) << kept.error().text();
  // The link outlives the original's row and records its id, workspace and last stamp. copied_at
  // equals the copy's own updated_at (the 1), which is how a later fold can tell an untouched copy
  // from one edited since.
  EXPECT_EQ(ids("SELECT k.original_id || ':' || k.original_workspace_id || ':' || k.original_updated_at || ':' || "
                "(k.copied_at = e.updated_at) || "
                "':' || e.task AS v FROM kept_copies k JOIN time_entries e ON e.id = k.copy_id WHERE e.workspace_id "
                "= 'w-me'"),
            "e-new:w-gone:2025-03-01T10:00:00+00:00:1:New");
  // Throws on failure because ASSERT macros return void and cannot be used in a lambda that
  // returns a value; GoogleTest reports the exception as a test failure.
  const auto awaiting = [&] {
    auto teams = load_teams_awaiting_originals(db, "u1");
    if (!teams) throw std::runtime_error(teams.error().text());
    return *teams;
  };
  // The link exists already, but the removal took the team's row out of workspaces, so there is no
  // team to wait for.
  EXPECT_EQ(awaiting(), std::vector<std::string>{}) << "while the team is not listed";
  must_run(db, "INSERT INTO workspaces (workspace_id, user_id, name, role) VALUES ('w-gone', 'u1', 'Gone', 'member')");
  EXPECT_EQ(awaiting(), std::vector<std::string>{"w-gone"}) << "listed again, the original not back yet";
  must_run(db,
           "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at) VALUES ('e-new', "
           "'u1', 'w-gone', 'New', 's1', '2025-03-01T10:00:00+00:00')");
  // No fold has run in this test, so the list empties because the original is present, not because
  // its link was used up.
  EXPECT_EQ(awaiting(), std::vector<std::string>{}) << "the original is back";
}

// A kept copy meets its original again when the original is back here, live,
// in a team where the user may change it: the copy goes, queued, and work
// the original lacks is written onto it when the copy's is the newer.
TEST_F(StoreWorkspaceRemoval, ACopyMeetsItsReturnedOriginalOnce) {
  // One row per situation. The stamps are names resolved by the stamp lambda, ordered T0 < T1 < C
  // < T2. Every link says the original stood at T1 when copied and the copy was made at C, so an
  // original at T1 came back as it was copied, at T0 it came back older, and at T2 it was changed
  // since. The counts are strings because they are compared with what ids() returns, and an empty
  // queue is the empty string.
  struct Case {
    const char* name;
    const char* role;              // the user's role in the team
    const char* copy_description;  // the copy's work, against the original's "as sent"
    const char* copy_stamp;        // the copy's stamp now; "C" as it was made
    const char* original_stamp;    // the original's stamp now
    const char* copy_deleted;      // the copy's deleted_at
    int copy_running;
    std::int64_t folded;
    const char* description_after;  // the original's
    const char* copies_live;
    const char* links_left;
    const char* queued;  // action:id of the queue, in order
  } cases[] = {
      // Met: the copy goes.
      {"an untouched copy of what the team holds", "member", "as sent", "C", "T1", nullptr, 0, 1, "as sent", "0", "0",
       "delete:e-copy"},
      {"an untouched copy of a change the server never took", "member", "offline", "C", "T0", nullptr, 0, 1, "offline",
       "0", "0", "update:e-orig delete:e-copy"},
      {"a copy changed after the original's last change", "owner", "later", "T2", "T1", nullptr, 0, 1, "later", "0",
       "0", "update:e-orig delete:e-copy"},
      {"an original changed in the team after the copy", "member", "older", "T1", "T2", nullptr, 0, 1, "as sent", "0",
       "0", "delete:e-copy"},
      // Not met (yet): nothing changes.
      {"a running copy waits until it stops", "member", "as sent", "C", "T1", nullptr, 1, 0, "as sent", "1", "1", ""},
      {"an original the user only watches", "observer", "as sent", "C", "T1", nullptr, 0, 0, "as sent", "1", "1", ""},
      {"a copy the person deleted lets its link go", "member", "as sent", "C", "T1", "T2", 0, 0, "as sent", "0", "0",
       ""},
  };
  // All stamps share one format and offset, so comparing them as text gives their order in time.
  // Any name other than T0, T1 or T2 yields the stamp for C.
  const auto stamp = [](const char* name) -> std::string {
    if (std::string_view(name) == "T0") return "2025-03-01T10:00:00+00:00";
    if (std::string_view(name) == "T1") return "2025-03-01T11:00:00+00:00";
    if (std::string_view(name) == "T2") return "2025-03-02T09:00:00+00:00";
    return "2025-03-01T12:00:00+00:00";  // "C", when the copy was made
  };
  // The cases share one database and reuse the same ids. SCOPED_TRACE puts the case's name into
  // each failure message, since the line number alone would not tell the cases apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Links must be cleared too: in the unmet cases they survive the round and would collide with
    // the next one.
    must_run(db, "DELETE FROM time_entries; DELETE FROM workspaces; DELETE FROM sync_queue; DELETE FROM kept_copies;");
    ASSERT_TRUE(execute(db,
                        "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, role) VALUES ('w-me', "
                        "'u1', 'Me', 1, 'owner'), ('w-team', 'u1', 'Team', 0, ?1)",
                        c.role));
    // ?3 sets both is_running and the end time, so a running copy has no end_time. Both entries
    // start as synced and the queue starts empty, so whatever is queued afterwards comes from the
    // fold.
    ASSERT_TRUE(execute(db,
                        "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, description, "
                        "start_time, end_time, is_running, updated_at, deleted_at, is_synced) VALUES ('e-orig', "
                        "'u1', 'w-team', 'u1', 'Work', 'as sent', '2025-03-01T09:00:00+00:00', "
                        "'2025-03-01T10:00:00+00:00', 0, ?1, NULL, 1), ('e-copy', 'u1', 'w-me', 'u1', 'Work', ?2, "
                        "'2025-03-01T09:00:00+00:00', CASE WHEN ?3 THEN NULL ELSE '2025-03-01T10:00:00+00:00' END, "
                        "?3, ?4, ?5, 1)",
                        stamp(c.original_stamp), c.copy_description, c.copy_running, stamp(c.copy_stamp),
                        c.copy_deleted ? std::optional<std::string>(stamp(c.copy_deleted)) : std::nullopt));
    // The same link for every case. With the original at T0, older than the recorded T1, even an
    // untouched copy (stamp C) holds the newer work, so "offline" is written over "as sent". With
    // the copy at T1 and the original at T2, the team's text stands and the copy's is dropped.
    ASSERT_TRUE(execute(db,
                        "INSERT INTO kept_copies (copy_id, user_id, original_id, original_workspace_id, "
                        "original_updated_at, copied_at) VALUES ('e-copy', 'u1', 'e-orig', 'w-team', ?1, ?2)",
                        stamp("T1"), stamp("C")));
    auto folded = fold_copies_into_returned_originals(db, "u1");
    ASSERT_TRUE(folded) << folded.error().text();
    EXPECT_EQ(*folded, c.folded);
    EXPECT_EQ(ids("SELECT description AS v FROM time_entries WHERE id = 'e-orig'"), c.description_after);
    // Counts live copies only, so a copy that is merely marked deleted passes as gone. In the last
    // case the setup had already marked it.
    EXPECT_EQ(ids("SELECT COUNT(*) AS v FROM time_entries WHERE id = 'e-copy' AND deleted_at IS NULL"), c.copies_live);
    EXPECT_EQ(ids("SELECT COUNT(*) AS v FROM kept_copies"), c.links_left);
    // Order matters here: the update that saves the work onto the original is queued ahead of the
    // copy's delete.
    EXPECT_EQ(ids("SELECT action || ':' || json_extract(payload, '$.id') AS v FROM sync_queue ORDER BY id"), c.queued);
    // A second run finds nothing to do. Met copies have no link any more, and the waiting ones
    // still fail the same condition, so running the fold repeatedly does no harm.
    auto again = fold_copies_into_returned_originals(db, "u1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0) << "met once";
  }
}

// The seed marks no workspace as personal, so there is nowhere to put copies. The removal still
// succeeds and reports 0, and e-gone goes although an update for it was queued.
TEST_F(StoreWorkspaceRemoval, WithoutAPersonalWorkspaceNothingIsKept) {
  seed();
  auto kept = remove_workspace_keeping_own_work(db, "u1", "w-gone");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, 0);
  EXPECT_EQ(ids("SELECT id AS v FROM time_entries"), "e-keep");
}

// The removal must work from the workspace id alone, without a row in workspaces to start from.
// SQLite refuses VACUUM inside an open transaction, so a successful status also means the deletes
// had been committed by then.
TEST_F(StoreWorkspaceRemoval, UncachedWorkspaceIsRemovedAnywayAndVacuumFollows) {
  seed();
  must_run(db, "DELETE FROM workspaces");
  auto status = delete_workspace_data_and_vacuum(db, "u1", "w-gone");
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE user_id = 'u1' AND workspace_id = 'w-gone'"), 0);
}

// The removal is all or nothing. The trigger refuses any delete from sync_queue, and the seed has
// matching queue items, so it is sure to fire.
TEST_F(StoreWorkspaceRemoval, FailureLeavesEveryRowInPlace) {
  seed();
  must_run(db, "CREATE TRIGGER refuse BEFORE DELETE ON sync_queue BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  ASSERT_FALSE(delete_workspace_data(db, "u1", "w-gone"));
  // RAISE(ABORT) undoes only the statement that hit it. The full seed counts, 5 clients, 3 tag
  // links and 3 workspaces, therefore hold only if any deletes made before the failing one are
  // rolled back too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry_tags"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 3);
  // A failed removal has nothing to give back, so the VACUUM never runs.
  ASSERT_FALSE(delete_workspace_data_and_vacuum(db, "u1", "w-gone"));
}

}  // namespace
}  // namespace th::store
