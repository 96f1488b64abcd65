// Workspace adoption: target choice, the move, queued payloads, re-queuing, the active workspace, creates beside it.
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

using records::RemoteWorkspace;
using testing::must_run;

// Checks that what a user recorded offline moves to the personal workspace the server names, and
// that it is queued to be pushed there. The first tests seed raw rows, run the adoption and
// compare tables and queue as text. They cover which workspaces count as former: a cached personal
// one, an active one the server does not list, and one left by an account that is gone. A longer
// test goes through the real account and create calls in order. The last ones let two connections
// on one file meet at a chosen statement. This helper makes one entry of the server's list.
RemoteWorkspace workspace(std::string id, bool personal, bool is_default) {
  RemoteWorkspace w;
  w.id = std::move(id);
  w.name = "Server " + w.id;
  w.is_personal = personal;
  w.is_default = is_default;
  w.role = "owner";
  return w;
}

class StoreWorkspaceAdoption : public testing::StoreFixture {
 protected:
  // u1 worked offline in a personal workspace made here ("w-local") and
  // without any workspace; it also has a row in a shared workspace. u2 has a
  // row without a workspace of its own.
  void seed() {
    // Most rows start as synced, so a 0 afterwards shows that the adoption marked them for
    // pushing; e-local is the exception, unsynced with its update already queued. The queue rows
    // cover the shapes a payload may have: naming the former workspace, null, an empty id, no such
    // key, a shared workspace and text that is no JSON. Their created_at of x tells them apart
    // from the items the adoption adds.
    must_run(db,
             "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, role) VALUES "
             "('w-local', 'u1', 'Mine', 1, 1, 'owner'), ('w-team', 'u1', 'Team', 0, 0, 'member');"
             "INSERT INTO clients (id, user_id, workspace_id, name, updated_at, is_synced) VALUES "
             "('c-null', 'u1', NULL, 'Null', '2025-01-01T00:00:00+00:00', 1),"
             "('c-local', 'u1', 'w-local', 'Local', '2025-01-01T00:00:00+00:00', 1),"
             "('c-team', 'u1', 'w-team', 'Team', '2025-01-01T00:00:00+00:00', 1),"
             "('c-theirs', 'u2', NULL, 'Theirs', '2025-01-01T00:00:00+00:00', 0);"
             "INSERT INTO projects (id, user_id, workspace_id, name, updated_at, deleted_at, is_synced) VALUES "
             "('p-gone', 'u1', 'w-local', 'Gone', '2025-01-02T00:00:00+00:00', '2025-01-02T00:00:00+00:00', 1);"
             "INSERT INTO tags (id, user_id, workspace_id, name, updated_at, is_synced) VALUES "
             "('t-null', 'u1', NULL, 'tag', '2025-01-01T00:00:00+00:00', 1);"
             "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at, is_synced) VALUES "
             "('e-null', 'u1', NULL, 'Null', '2025-01-03T09:00:00+00:00', '2025-01-03T10:00:00+00:00', 1),"
             "('e-local', 'u1', 'w-local', 'Local', '2025-01-03T09:00:00+00:00', '2025-01-03T10:00:00+00:00', 0),"
             "('e-team', 'u1', 'w-team', 'Team', '2025-01-03T09:00:00+00:00', '2025-01-03T10:00:00+00:00', 1);"
             "INSERT INTO sync_queue (user_id, workspace_id, entity_type, action, payload, created_at) VALUES "
             "('u1', NULL, 'time_entry', 'update', '{\"workspace_id\":\"w-local\",\"id\":\"e-local\"}', 'x'),"
             "('u1', NULL, 'client', 'update', '{\"id\":\"c-x\",\"workspace_id\":null}', 'x'),"
             "('u1', NULL, 'tag', 'update', '{ \"id\": \"t-x\" }', 'x'),"
             "('u1', 'w-team', 'client', 'update', '{\"id\":\"c-team\",\"workspace_id\":\"w-team\"}', 'x'),"
             "('u1', NULL, 'client', 'update', '{\"id\":\"c-y\",\"workspace_id\":\"\"}', 'x'),"
             "('u1', NULL, 'client', 'update', 'not json', 'x'),"
             "('u2', NULL, 'client', 'update', '{\"id\":\"c-theirs\",\"workspace_id\":null}', 'x');"
             "INSERT INTO sync_revisions (user_id, workspace_id, last_revision) VALUES ('u1', 'w-local', 5), "
             "('u1', 'w-team', 9), ('u2', 'w-local', 4);"
             "INSERT INTO workspace_updates (workspace_id, user_id, name, color) VALUES ('w-local', 'u1', "
             "'Renamed', 'blue');"
             "INSERT INTO user_settings (user_id, active_workspace_id) VALUES ('u1', 'w-local');");
  }

  // Throws on failure, for tests that expect the adoption to succeed. The test of a failing move
  // calls the store function itself to look at the status.
  void adopt(const std::vector<RemoteWorkspace>& list) {
    auto status = adopt_into_personal_workspace(db, "u1", list);
    if (!status) throw std::runtime_error(status.error().text());
  }

  // Writes one line per item, as type/action and the payload, in queue order. One comparison thus
  // covers the number of items, their order and their exact bytes.
  std::string queue_payloads(const char* user = "u1") {
    std::string all;
    auto items = testing::next_queue_batch(db, user, 1000);
    if (!items) throw std::runtime_error(items.error().text());
    for (const testing::QueueItem& item : *items)
      all += item.entity_type + "/" + item.action + " " + item.payload + "\n";
    return all;
  }

  // By the choice rule w-srv is the target. The shared w-team is in both the seeded cache and this
  // list, so its rows must stay where they are.
  const std::vector<RemoteWorkspace> server_list{workspace("w-srv", true, true), workspace("w-team", false, false)};
};

TEST_F(StoreWorkspaceAdoption, OfflineDataMovesToTheServersPersonalWorkspaceAndIsQueued) {
  seed();
  adopt(server_list);

  // Each row reads as id=workspace:is_synced. The COALESCE is needed because joining text with
  // NULL gives NULL, which GROUP_CONCAT would skip, hiding c-theirs. That row keeps its NULL since
  // it belongs to u2.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id || '=' || COALESCE(workspace_id, 'NULL') || ':' || is_synced, ' ') FROM "
                 "(SELECT id, workspace_id, is_synced FROM clients ORDER BY id)"),
            "c-local=w-srv:0 c-null=w-srv:0 c-team=w-team:1 c-theirs=NULL:0");
  // The table holds just p-gone, so this also shows that a deleted project moves with the rest.
  EXPECT_EQ(text("SELECT workspace_id FROM projects"), "w-srv");
  EXPECT_EQ(text("SELECT workspace_id FROM tags"), "w-srv");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id || '=' || workspace_id, ' ') FROM (SELECT id, workspace_id FROM "
                 "time_entries ORDER BY id)"),
            "e-local=w-srv e-null=w-srv e-team=w-team");

  // Queued payloads naming no workspace or the former one follow the data; the
  // moved records without an item are queued, the deleted project as a delete.
  const std::string queued = queue_payloads();
  // The first six lines are the seeded items. A rewritten payload is encoded anew, which puts the
  // id of e-local before its workspace; the tag payload has no workspace key and keeps its bytes,
  // spaces included. The new items follow table by table: clients, projects, tags, then time
  // entries. Within the clients c-null comes before c-local, as they were seeded and not by id.
  EXPECT_EQ(queued,
            "time_entry/update {\"id\":\"e-local\",\"workspace_id\":\"w-srv\"}\n"
            "client/update {\"id\":\"c-x\",\"workspace_id\":\"w-srv\"}\n"
            "tag/update { \"id\": \"t-x\" }\n"
            "client/update {\"id\":\"c-team\",\"workspace_id\":\"w-team\"}\n"
            "client/update {\"id\":\"c-y\",\"workspace_id\":\"w-srv\"}\n"
            "client/update not json\n"
            "client/create {\"archived\":false,\"color\":null,\"deleted_at\":null,\"id\":\"c-null\",\"name\":"
            "\"Null\",\"updated_at\":\"2025-01-01T00:00:00+00:00\",\"user_id\":\"u1\",\"workspace_id\":\"w-srv\"}\n"
            "client/create {\"archived\":false,\"color\":null,\"deleted_at\":null,\"id\":\"c-local\",\"name\":"
            "\"Local\",\"updated_at\":\"2025-01-01T00:00:00+00:00\",\"user_id\":\"u1\",\"workspace_id\":\"w-srv\"}\n"
            "project/delete {\"archived\":false,\"billable_default\":false,\"budget\":null,\"client_id\":null,"
            "\"color\":null,\"currency\":null,\"deleted_at\":\"2025-01-02T00:00:00+00:00\",\"hourly_rate\":null,"
            "\"id\":\"p-gone\",\"name\":\"Gone\",\"updated_at\":\"2025-01-02T00:00:00+00:00\",\"user_id\":\"u1\","
            "\"workspace_id\":\"w-srv\"}\n"
            "tag/create {\"archived\":false,\"color\":null,\"deleted_at\":null,\"id\":\"t-null\",\"name\":\"tag\","
            "\"updated_at\":\"2025-01-01T00:00:00+00:00\",\"user_id\":\"u1\",\"workspace_id\":\"w-srv\"}\n"
            "time_entry/create {\"id\":\"e-null\",\"user_id\":\"u1\",\"workspace_id\":\"w-srv\",\"created_by\":null,"
            "\"project_id\":null,\"task\":\"Null\",\"description\":null,\"start_time\":\"2025-01-03T09:00:00+00:00\","
            "\"end_time\":null,\"is_billable\":false,\"is_running\":false,\"archived\":false,\"billable_rate\":null,"
            "\"billing_mode\":null,\"currency\":null,\"split_from_id\":null,\"continued_from_id\":null,"
            "\"client_id\":null,\"client_ref_id\":null,\"version\":1,\"updated_at\":\"2025-01-03T10:00:00+00:00\","
            "\"fix_requested\":false,\"fix_request_text\":null,\"fix_requested_by\":null,\"tags\":[],"
            "\"deleted_at\":null}\n");
  // One is the update of e-local seeded above, the other the create for e-null. A record that
  // already has an item in the queue does not get a second one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'time_entry'"), 2);
  // The queue rows' own column moves too, whatever their payload says.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE user_id = 'u1' AND workspace_id IS NULL AND created_at = "
                  "'x'"),
            0);
  // The user's id limits the rewriting: this payload also names no workspace but belongs to u2.
  EXPECT_EQ(queue_payloads("u2"), "client/update {\"id\":\"c-theirs\",\"workspace_id\":null}\n");

  // The revision u1 had reached in w-local is dropped and not carried over to w-srv, where it
  // would stand for another workspace's history. The row of u2 for the same workspace id stays.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(user_id || ':' || workspace_id, ' ') FROM (SELECT * FROM sync_revisions "
                 "ORDER BY user_id, workspace_id)"),
            "u1:w-team u2:w-local");
  // A rename not yet sent follows the data to the target, keeping its name and color.
  EXPECT_EQ(text("SELECT workspace_id || ' ' || name || ' ' || color FROM workspace_updates"), "w-srv Renamed blue");
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings WHERE user_id = 'u1'"), "w-srv");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(workspace_id, ' ') FROM (SELECT workspace_id FROM workspaces WHERE user_id = "
                 "'u1' ORDER BY workspace_id)"),
            "w-srv w-team");
  // The pending rename stays applied over the server's name.
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE workspace_id = 'w-srv'"), "Renamed");
}

TEST_F(StoreWorkspaceAdoption, SecondRunWithTheSameListMovesAndQueuesNothing) {
  seed();
  adopt(server_list);
  const std::string queued = queue_payloads();
  // A choice made between the two runs. The server lists w-team, so the second run must not switch
  // the user back to w-srv.
  must_run(db, "UPDATE user_settings SET active_workspace_id = 'w-team'");
  adopt(server_list);
  // After the first run nothing is left in a former workspace, so the queue has to be the same to
  // the byte.
  EXPECT_EQ(queue_payloads(), queued);
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings WHERE user_id = 'u1'"), "w-team");
}

TEST_F(StoreWorkspaceAdoption, TargetIsPersonalAndDefaultElsePersonalElseDefault) {
  // Each case lists its workspaces so that taking the first would often be wrong: in the first one
  // w-p leads the list, yet w-pd wins for being both personal and default. An entry without an id
  // cannot be a target even with both flags set.
  struct Case {
    const char* name;
    std::vector<RemoteWorkspace> list;
    std::optional<std::string> target;  // none: nothing moves
  } cases[] = {
      {"personal and default first", {workspace("w-p", true, false), workspace("w-pd", true, true)}, "w-pd"},
      {"personal but not default", {workspace("w-d", false, true), workspace("w-p", true, false)}, "w-p"},
      {"default only", {workspace("w-x", false, false), workspace("w-d", false, true)}, "w-d"},
      {"a personal one without an id is passed over",
       {workspace("", true, true), workspace("w-d", false, true)},
       "w-d"},
      {"neither personal nor default", {workspace("w-x", false, false)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again with one row without a workspace and one in w-local, which is both
    // the cached personal workspace and the active one.
    must_run(db,
             "DELETE FROM workspaces; DELETE FROM clients; DELETE FROM user_settings;"
             "INSERT INTO workspaces (workspace_id, user_id, is_personal) VALUES ('w-local', 'u1', 1);"
             "INSERT INTO user_settings (user_id, active_workspace_id) VALUES ('u1', 'w-local');"
             "INSERT INTO clients (id, user_id, workspace_id, name, updated_at) VALUES "
             "('c1', 'u1', NULL, 'A', 't'), ('c2', 'u1', 'w-local', 'B', 't')");
    adopt(c.list);
    // The helper returns no value for a NULL column, so a case without a target expects exactly
    // that: the row still names no workspace.
    EXPECT_EQ(text("SELECT workspace_id FROM clients WHERE id = 'c1'"), c.target);
    // Without a target the row keeps its w-local, and so does the active workspace, although the
    // cached entry for it is gone.
    EXPECT_EQ(text("SELECT workspace_id FROM clients WHERE id = 'c2'"), c.target.value_or("w-local"));
    EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), c.target.value_or("w-local"));
    // The cache is replaced in every case.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 0);
  }
}

TEST_F(StoreWorkspaceAdoption, ActiveWorkspaceTheServerNoLongerListsCountsAsFormer) {
  // No workspace is cached here, so w-old is known from the settings alone. That is enough to make
  // it a former one, while w-other, neither cached nor active, must keep its entry.
  must_run(db,
           "INSERT INTO user_settings (user_id, active_workspace_id) VALUES ('u1', 'w-old');"
           "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at, is_synced) VALUES "
           "('e-old', 'u1', 'w-old', 'Old', 's', 'u', 1), ('e-null', 'u1', NULL, 'Null', 's', 'u', 1),"
           "('e-other', 'u1', 'w-other', 'Other', 's', 'u', 1)");
  adopt(server_list);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id || '=' || workspace_id, ' ') FROM (SELECT id, workspace_id FROM "
                 "time_entries ORDER BY id)"),
            "e-null=w-srv e-old=w-srv e-other=w-other");
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), "w-srv");
  // The two are e-old and e-null. Both were synced and had no item in the queue, so each is queued
  // as a create.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'time_entry' AND action = 'create'"), 2);
}

TEST_F(StoreWorkspaceAdoption, WithoutAFormerWorkspaceNothingMovesAndAChosenSharedOneStays) {
  // With no personal workspace cached and an active one the server lists, there is no former
  // workspace. Even a row naming no workspace then stays as it is.
  must_run(db,
           "INSERT INTO user_settings (user_id, active_workspace_id) VALUES ('u1', 'w-team');"
           "INSERT INTO clients (id, user_id, workspace_id, name, updated_at) VALUES ('c1', 'u1', NULL, 'A', 't')");
  adopt(server_list);
  EXPECT_EQ(text("SELECT workspace_id FROM clients"), std::nullopt);
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), "w-team");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
  // The server's list is cached all the same: w-srv and w-team.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE user_id = 'u1'"), 2);

  // An active id that is empty is replaced by the target.
  must_run(db, "UPDATE user_settings SET active_workspace_id = ''");
  // An empty active id names no workspace to keep, unlike w-team before, so the target takes its
  // place.
  adopt(server_list);
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), "w-srv");
}

TEST_F(StoreWorkspaceAdoption, EmptyListTouchesNothing) {
  seed();
  adopt({});
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 1);
  // The two are c-null of u1 and c-theirs of u2. The list holds no target, and the cached
  // workspaces are kept too, unlike with a list that has entries but no target.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE workspace_id IS NULL"), 2);
}

TEST_F(StoreWorkspaceAdoption, TargetsOwnPendingRenameWins) {
  seed();
  // Now two renames are pending, this one and the seeded one for w-local. Moving the latter would
  // give w-srv two, so it is dropped and Ours stays.
  must_run(db,
           "INSERT INTO workspace_updates (workspace_id, user_id, name, color) VALUES ('w-srv', 'u1', 'Ours', "
           "'green')");
  adopt(server_list);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(workspace_id || ' ' || name, ',') FROM workspace_updates"), "w-srv Ours");
}

TEST_F(StoreWorkspaceAdoption, FailedMoveLeavesEveryRowWhereItWas) {
  seed();
  // The adoption has to change the active workspace, which is still w-local, so this trigger makes
  // it fail at that step.
  must_run(db, "CREATE TRIGGER refuse BEFORE UPDATE ON user_settings BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto status = adopt_into_personal_workspace(db, "u1", server_list);
  ASSERT_FALSE(status);
  // The checks from here on look at different tables, since a failure must undo the whole
  // adoption: the clients, the three seeded revisions, the queue and the cached workspaces.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE workspace_id = 'w-srv'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_revisions"), 3);
  // The workspace comes before the id, as seeded; a rewritten payload would have the keys the
  // other way round.
  EXPECT_EQ(text("SELECT payload FROM sync_queue WHERE id = 1"), "{\"workspace_id\":\"w-local\",\"id\":\"e-local\"}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 1);
}

// A device account made while the server was down, then moved to the id the
// server knows it by at its first online sign-in, then adopted at the first
// workspace list: the sign-in flow's store steps in their order.
TEST_F(StoreWorkspaceAdoption, AnAccountMovedToItsServerIdKeepsWhatItMadeOffline) {
  records::LocalUser local;
  local.id = "u-device";
  local.login = "ann";
  ASSERT_TRUE(upsert_local_user(db, local));
  const std::string offline_workspace = ensure_personal_workspace(db, "u-device").value();
  // The create calls are given no workspace. They take the active one, here the personal workspace
  // made just before, so these records all belong to the device's account and its workspace.
  const records::Client client = create_client_record(db, "u-device", "Acme", std::nullopt).value();
  const records::Tag tag = create_tag_record(db, "u-device", "deep", std::nullopt).value();
  const records::Project project =
      create_project_record(db, "u-device", "Site", std::nullopt, client.id, std::nullopt, true, 50.0, std::nullopt)
          .value();
  for (const char* id : {"e-1", "e-2"}) {
    records::TimeEntry entry = testing::make_entry(id, std::string("Task ") + id, "2025-03-09T08:00:00+00:00");
    entry.user_id = "u-device";
    // The entry refers to the project and the tag by id. These links must survive both the change
    // of account and the change of workspace, as checked further down.
    entry.project_id = project.id;
    entry.end_time = "2025-03-09T09:00:00+00:00";
    ASSERT_TRUE(insert_entry_row(db, entry));
    ASSERT_TRUE(link_entry_tag(db, id, {tag.id}));
  }

  // The account gets the server's id before any adoption. The order matters: the adoption below
  // works on the rows of server-1 and has to find the offline ones under that id.
  ASSERT_TRUE(rename_user_id(db, "u-device", "server-1"));
  // The sign-in then makes sure of a personal workspace: the one it already has.
  EXPECT_EQ(ensure_personal_workspace(db, "server-1").value(), offline_workspace);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1) << "nothing is left under the device id";
  // The list names w-srv but not the workspace made offline, which makes that one the former
  // workspace.
  ASSERT_TRUE(adopt_into_personal_workspace(db, "server-1", {workspace("w-srv", true, true)}));

  // No bounds at either end, so the range covers both entries whatever their dates.
  const auto listed = load_entries_in_range(db, "server-1", std::nullopt, std::nullopt).value();
  ASSERT_EQ(listed.size(), 2u);
  for (const records::TimeEntry& entry : listed) {
    SCOPED_TRACE(entry.id);
    EXPECT_EQ(entry.workspace_id, std::optional<std::string>("w-srv"));
    EXPECT_EQ(entry.project_id, std::optional<std::string>(project.id));
    EXPECT_EQ(load_entry_tag_ids(db, entry.id).value(), std::vector<std::string>{tag.id});
  }
  const auto projects = load_projects(db, "server-1", Archived::leave_out).value();
  ASSERT_EQ(projects.size(), 1u);
  // The project still points to the client by the id it got offline; adoption changes the
  // workspace of records, not their ids.
  EXPECT_EQ(projects[0].client_ref_id, std::optional<std::string>(client.id));
  EXPECT_EQ(load_clients(db, "server-1", Archived::leave_out).value().size(), 1u);
  EXPECT_EQ(load_tags(db, "server-1", Archived::leave_out).value().size(), 1u);
  EXPECT_EQ(load_active_workspace_id(db, "server-1").value(), std::optional<std::string>("w-srv"));
  // One cached row is left: the offline workspace gave way to the server's, under the account's
  // new id.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(workspace_id || ':' || user_id) FROM workspaces"), "w-srv:server-1");

  // Every record is queued once, as a create for the server's personal workspace.
  EXPECT_EQ(queue_payloads("u-device"), "");
  // Five records were made: a client, a project, a tag and two entries. Two items for one record,
  // say one from its creation and one from the move, would show up here as an extra word.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(entity_type || '/' || action, ' ') FROM (SELECT entity_type, action FROM "
                 "sync_queue ORDER BY entity_type, id)"),
            "client/create project/create tag/create time_entry/create time_entry/create");
  // Reads the workspace from inside the payload, because that is what gets pushed. An item queued
  // offline and left unchanged would still name the old workspace there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE user_id = 'server-1' AND json_extract(payload, "
                  "'$.workspace_id') = 'w-srv'"),
            5);
}

// What an earlier build left after such a move: the offline rows, already
// pushed, still name the device's personal workspace, cached under the device
// id that no account has any more.
TEST_F(StoreWorkspaceAdoption, RowsLeftInAnOrphanedPersonalWorkspaceAreAdoptedToo) {
  // Four personal workspaces are cached. The one of u-device has no account but holds rows of
  // server-1, so it is to be adopted; w-gone has no account and no such rows; w-bob has an
  // account. The active workspace is w-srv already, so neither it nor the user's own cached
  // workspace points to w-device. The rows are marked synced and the queue is empty, so whatever
  // is queued later comes from the adoption.
  must_run(db,
           "INSERT INTO local_users (id, login, email) VALUES ('server-1', 'ann', ''), ('u-bob', 'bob', '');"
           "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, role) VALUES "
           "('w-device', 'u-device', 'ann', 1, 1, 'owner'), ('w-srv', 'server-1', 'ann', 1, 1, 'owner'),"
           "('w-gone', 'u-gone', 'old', 1, 1, 'owner'), ('w-bob', 'u-bob', 'bob', 1, 1, 'owner');"
           "INSERT INTO projects (id, user_id, workspace_id, name, updated_at, is_synced) VALUES "
           "('p-1', 'server-1', 'w-device', 'Site', '2025-01-01T00:00:00+00:00', 1),"
           "('p-bob', 'u-bob', 'w-bob', 'Bob', '2025-01-01T00:00:00+00:00', 1);"
           "INSERT INTO time_entries (id, user_id, workspace_id, project_id, task, start_time, updated_at, is_synced) "
           "VALUES ('e-1', 'server-1', 'w-device', 'p-1', 'Design', '2025-01-03T09:00:00+00:00', "
           "'2025-01-03T10:00:00+00:00', 1);"
           "INSERT INTO user_settings (user_id, active_workspace_id) VALUES ('server-1', 'w-srv');");
  ASSERT_TRUE(adopt_into_personal_workspace(db, "server-1", {workspace("w-srv", true, true)}));

  // The rows of server-1 turn to 0 to be pushed again, while Bob's project keeps both its
  // workspace and its 1.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id || '=' || workspace_id || ':' || is_synced, ' ') FROM (SELECT * FROM "
                 "(SELECT id, workspace_id, is_synced FROM projects UNION ALL SELECT id, workspace_id, is_synced FROM "
                 "time_entries) ORDER BY id)"),
            "e-1=w-srv:0 p-1=w-srv:0 p-bob=w-bob:1");
  EXPECT_EQ(load_entries_in_range(db, "server-1", std::nullopt, std::nullopt).value().size(), 1u);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(entity_type || '/' || action, ' ') FROM (SELECT entity_type, action FROM "
                 "sync_queue ORDER BY id)"),
            "project/create time_entry/create");
  // The emptied orphan goes; another account's workspace and an orphan without the user's rows stay.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(workspace_id, ' ') FROM (SELECT workspace_id FROM workspaces ORDER BY "
                 "workspace_id)"),
            "w-bob w-gone w-srv");
}

// Runs `step` once, as a connection starts its first statement that begins
// with `starts` after one containing `after` ran.
struct Interleave {
  // Matched anywhere in the statement's text, to mark the point from which the step may run.
  std::string after;
  // Matched at the very start of the text and with exact case, so leading blanks or small letters
  // in a statement would keep it from matching.
  std::string starts;
  std::function<void()> step;
  bool seen = false;
  bool done = false;
};

// Called by SQLite as a statement begins to run, before it has done its work. The last argument is
// the SQL as written, with placeholders instead of bound values, so the plan has to match the
// source text.
int on_statement(unsigned, void* context, void*, void* sql_text) {
  auto* interleave = static_cast<Interleave*>(context);
  const std::string_view sql(static_cast<const char*>(sql_text));
  if (interleave->done) return 0;
  // Tested before the other pattern, so the statement that sets the mark cannot itself start the
  // step; a later one has to.
  if (interleave->seen && sql.starts_with(interleave->starts)) {
    // Set before the step runs, so that another call of this function during the step returns at
    // once and the step happens a single time.
    interleave->done = true;
    interleave->step();
  } else if (sql.find(interleave->after) != std::string_view::npos) {
    interleave->seen = true;
  }
  return 0;
}

// Two connections on one file, as the program and its sync worker hold them:
// u1 works in a personal workspace made here ("w-local") and the server's
// list names its own personal one ("w-srv").
struct SharedFile {
  SharedFile() {
    first.set_sync_queuing(SyncQueuing::on);
    second.set_sync_queuing(SyncQueuing::on);
    // One row in each of the four tables that carry a workspace, so rows_in gives 4 before
    // anything is created.
    must_run(first,
             "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, role) VALUES "
             "('w-local', 'u1', 'Mine', 1, 1, 'owner');"
             "INSERT INTO user_settings (user_id, active_workspace_id) VALUES ('u1', 'w-local');"
             "INSERT INTO clients (id, user_id, workspace_id, name, updated_at) VALUES ('c-old', 'u1', 'w-local', "
             "'Old', 't');"
             "INSERT INTO projects (id, user_id, workspace_id, name, updated_at) VALUES ('p-old', 'u1', 'w-local', "
             "'Old', 't');"
             "INSERT INTO tags (id, user_id, workspace_id, name, updated_at) VALUES ('t-old', 'u1', 'w-local', 'old', "
             "'t');"
             "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at) VALUES "
             "('e-old', 'u1', 'w-local', 'Old', '2025-01-03T09:00:00+00:00', 't');");
  }
  // The traces hold a pointer to the test's plan, which is declared after this object and so
  // destroyed before it. They are taken off here, while both connections are still open, so that a
  // statement run on closing cannot reach the dead plan.
  ~SharedFile() {
    sqlite3_trace_v2(first.handle(), 0, nullptr, nullptr);
    sqlite3_trace_v2(second.handle(), 0, nullptr, nullptr);
  }

  // `on` runs the plan's step in the middle of its work; `other` meets a
  // lock `on` holds as busy at once instead of after the program's wait.
  void interleave(Connection& on, Connection& other, Interleave& plan) {
    // Both connections run on one thread. With the usual wait, the step would sit inside the
    // callback waiting for a lock that cannot be released until the callback returns.
    sqlite3_busy_timeout(other.handle(), 0);
    sqlite3_trace_v2(on.handle(), SQLITE_TRACE_STMT, on_statement, &plan);
  }

  Status adopt(Connection& db) { return adopt_into_personal_workspace(db, "u1", {workspace("w-srv", true, true)}); }

  // Reads through the second connection, so changes made on the first are counted once they are
  // committed.
  std::int64_t count(const std::string& sql) { return testing::integer_of(second, sql); }

  std::int64_t rows_in(const std::string& workspace_id) {
    std::int64_t total = 0;
    for (const char* table : {"clients", "projects", "tags", "time_entries"}) {
      total += count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE workspace_id = '" + workspace_id + "'");
    }
    return total;
  }

  // Declared before the connections so that it is destroyed after them: the files are closed by
  // the time the folder goes.
  testing::TempDir dir;
  Connection first = testing::must(open_database(dir / "tallyhour.db"));
  Connection second = testing::must(open_database(dir / "tallyhour.db"));
};

// A plain fixture without a database of its own, as each test builds a SharedFile.
class StoreAdoptionAgainstCreates : public ::testing::Test {};

// One way to create a record, with the table it lands in. The function returns the new row's id,
// so that the test can look that very row up after the adoption.
struct CreateCase {
  const char* name;
  const char* table;
  std::function<Result<std::string>(Connection&)> create;
};

const CreateCase kCreates[] = {
    {"client", "clients",
     [](Connection& db) -> Result<std::string> {
       return TH_TRY(create_client_record(db, "u1", "Acme", std::nullopt)).id;
     }},
    {"project", "projects",
     [](Connection& db) -> Result<std::string> {
       return TH_TRY(create_project_record(db, "u1", "Site", std::nullopt, std::nullopt, std::nullopt, false,
                                           std::nullopt, std::nullopt))
           .id;
     }},
    {"tag", "tags",
     [](Connection& db) -> Result<std::string> {
       return TH_TRY(create_tag_record(db, "u1", "urgent", std::nullopt)).id;
     }},
    {"time entry", "time_entries",
     [](Connection& db) -> Result<std::string> {
       // This call is handed a finished entry, so its id is known beforehand and returned as it
       // is. No workspace is set here; the insert fills it in from the active one.
       TH_TRY_VOID(insert_entry_row(db, testing::make_entry("e-new", "New", "2025-01-04T09:00:00+00:00")));
       return std::string("e-new");
     }},
};

// The worker's adoption tried just after the create read the active workspace
// and before it writes: it cannot get in, and run again afterwards it takes
// the new row along to the server's workspace.
TEST_F(StoreAdoptionAgainstCreates, ACreateThatReadTheActiveWorkspaceIsNotOvertakenByTheAdoption) {
  for (const CreateCase& c : kCreates) {
    SCOPED_TRACE(c.name);
    // A new file for each case, because the adoption at the end of one leaves no former workspace
    // for the next.
    SharedFile file;
    std::optional<Status> meanwhile;
    // The create reads the active workspace and then writes its row. Starting the adoption at the
    // first INSERT after that read puts it in the gap where a stale workspace id could be written.
    Interleave plan{"active_workspace_id FROM user_settings", "INSERT", [&] { meanwhile = file.adopt(file.second); }};
    file.interleave(file.first, file.second, plan);
    auto id = c.create(file.first);
    ASSERT_TRUE(id) << id.error().text();
    // If the SQL texts stopped matching the plan, the step would not run and the test would show
    // nothing; this catches that.
    ASSERT_TRUE(plan.done);
    ASSERT_TRUE(meanwhile.has_value());
    // The create holds the write lock from before its read, so the adoption finds the database
    // busy and gives up.
    EXPECT_FALSE(*meanwhile) << "the adoption got in between the create's read and its write";
    EXPECT_EQ(file.count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 1);

    // The create is finished and its lock released, so the same call succeeds now, even with no
    // waiting time on this connection.
    ASSERT_TRUE(file.adopt(file.second));
    EXPECT_EQ(file.count(std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE id = '" + *id +
                         "' AND workspace_id = 'w-srv'"),
              1);
    EXPECT_EQ(file.rows_in("w-local"), 0);
    // The four seeded rows and the one just created.
    EXPECT_EQ(file.rows_in("w-srv"), 5);
    EXPECT_EQ(file.count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 0);
  }
}

// A create tried after the adoption moved the rows and before it caches the
// server's list cannot write; the adoption moves every row
// the former workspace had, and a create made afterwards lands in the
// server's workspace and is listed there.
TEST_F(StoreAdoptionAgainstCreates, TheAdoptionMovesEveryRowOfTheFormerWorkspaceWithNoCreateInBetween) {
  SharedFile file;
  std::optional<Result<records::Client>> meanwhile;
  // The roles are turned round: now the adoption is traced, and the create is tried once the time
  // entries have moved but the new workspace list is not cached yet. A row written at that point
  // could still name w-local and be left behind.
  Interleave plan{"UPDATE time_entries SET workspace_id", "INSERT INTO workspaces",
                  [&] { meanwhile = create_client_record(file.first, "u1", "Acme", std::nullopt); }};
  // The adoption runs on the second connection, and the first one, which tries the create, gets no
  // waiting time.
  file.interleave(file.second, file.first, plan);
  ASSERT_TRUE(file.adopt(file.second));
  ASSERT_TRUE(plan.done);
  ASSERT_TRUE(meanwhile.has_value());
  EXPECT_FALSE(*meanwhile) << "a create got in while the adoption ran";

  EXPECT_EQ(file.rows_in("w-local"), 0);
  // Exactly the four seeded rows: the refused create left none behind in either workspace.
  EXPECT_EQ(file.rows_in("w-srv"), 4);
  EXPECT_EQ(file.count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 0);
  EXPECT_EQ(file.count("SELECT COUNT(*) FROM user_settings WHERE active_workspace_id = 'w-srv'"), 1);

  // The same create on the same connection works once the adoption has committed. It reads the
  // active workspace afresh and so uses w-srv.
  auto created = create_client_record(file.first, "u1", "Acme", std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  auto listed = load_clients(file.first, "u1", Archived::leave_out);
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> names;
  for (const records::Client& client : *listed) names.push_back(client.name);
  // Both the moved client and the new one are listed, by name and not in the order they were made.
  EXPECT_EQ(names, (std::vector<std::string>{"Acme", "Old"}));
}

}  // namespace
}  // namespace th::store
