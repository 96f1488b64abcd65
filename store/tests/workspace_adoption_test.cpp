// Workspace adoption (target choice, the move, queued payloads, re-queuing, the active workspace) and removal.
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

  void adopt(const std::vector<RemoteWorkspace>& list) {
    auto status = adopt_into_personal_workspace(db, "u1", list);
    if (!status) throw std::runtime_error(status.error().text());
  }

  std::string queue_payloads(const char* user = "u1") {
    std::string all;
    auto items = testing::next_queue_batch(db, user, 1000);
    if (!items) throw std::runtime_error(items.error().text());
    for (const testing::QueueItem& item : *items)
      all += item.entity_type + "/" + item.action + " " + item.payload + "\n";
    return all;
  }

  const std::vector<RemoteWorkspace> server_list{workspace("w-srv", true, true), workspace("w-team", false, false)};
};

TEST_F(StoreWorkspaceAdoption, OfflineDataMovesToTheServersPersonalWorkspaceAndIsQueued) {
  seed();
  adopt(server_list);

  EXPECT_EQ(text("SELECT GROUP_CONCAT(id || '=' || COALESCE(workspace_id, 'NULL') || ':' || is_synced, ' ') FROM "
                 "(SELECT id, workspace_id, is_synced FROM clients ORDER BY id)"),
            "c-local=w-srv:0 c-null=w-srv:0 c-team=w-team:1 c-theirs=NULL:0");
  EXPECT_EQ(text("SELECT workspace_id FROM projects"), "w-srv");
  EXPECT_EQ(text("SELECT workspace_id FROM tags"), "w-srv");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id || '=' || workspace_id, ' ') FROM (SELECT id, workspace_id FROM "
                 "time_entries ORDER BY id)"),
            "e-local=w-srv e-null=w-srv e-team=w-team");

  // Queued payloads naming no workspace or the former one follow the data; the
  // moved records without an item are queued, the deleted project as a delete.
  const std::string queued = queue_payloads();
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
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'time_entry'"), 2);
  // The queue rows' own column moves too, whatever their payload says.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE user_id = 'u1' AND workspace_id IS NULL AND created_at = "
                  "'x'"),
            0);
  EXPECT_EQ(queue_payloads("u2"), "client/update {\"id\":\"c-theirs\",\"workspace_id\":null}\n");

  EXPECT_EQ(text("SELECT GROUP_CONCAT(user_id || ':' || workspace_id, ' ') FROM (SELECT * FROM sync_revisions "
                 "ORDER BY user_id, workspace_id)"),
            "u1:w-team u2:w-local");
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
  must_run(db, "UPDATE user_settings SET active_workspace_id = 'w-team'");
  adopt(server_list);
  EXPECT_EQ(queue_payloads(), queued);
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings WHERE user_id = 'u1'"), "w-team");
}

TEST_F(StoreWorkspaceAdoption, TargetIsPersonalAndDefaultElsePersonalElseDefault) {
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
    must_run(db,
             "DELETE FROM workspaces; DELETE FROM clients; DELETE FROM user_settings;"
             "INSERT INTO workspaces (workspace_id, user_id, is_personal) VALUES ('w-local', 'u1', 1);"
             "INSERT INTO user_settings (user_id, active_workspace_id) VALUES ('u1', 'w-local');"
             "INSERT INTO clients (id, user_id, workspace_id, name, updated_at) VALUES "
             "('c1', 'u1', NULL, 'A', 't'), ('c2', 'u1', 'w-local', 'B', 't')");
    adopt(c.list);
    EXPECT_EQ(text("SELECT workspace_id FROM clients WHERE id = 'c1'"), c.target);
    EXPECT_EQ(text("SELECT workspace_id FROM clients WHERE id = 'c2'"), c.target.value_or("w-local"));
    EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), c.target.value_or("w-local"));
    // The cache is replaced in every case.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 0);
  }
}

TEST_F(StoreWorkspaceAdoption, ActiveWorkspaceTheServerNoLongerListsCountsAsFormer) {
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
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'time_entry' AND action = 'create'"), 2);
}

TEST_F(StoreWorkspaceAdoption, WithoutAFormerWorkspaceNothingMovesAndAChosenSharedOneStays) {
  must_run(db,
           "INSERT INTO user_settings (user_id, active_workspace_id) VALUES ('u1', 'w-team');"
           "INSERT INTO clients (id, user_id, workspace_id, name, updated_at) VALUES ('c1', 'u1', NULL, 'A', 't')");
  adopt(server_list);
  EXPECT_EQ(text("SELECT workspace_id FROM clients"), std::nullopt);
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), "w-team");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE user_id = 'u1'"), 2);

  // An active id that is empty is replaced by the target.
  must_run(db, "UPDATE user_settings SET active_workspace_id = ''");
  adopt(server_list);
  EXPECT_EQ(text("SELECT active_workspace_id FROM user_settings"), "w-srv");
}

TEST_F(StoreWorkspaceAdoption, EmptyListTouchesNothing) {
  seed();
  adopt({});
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE workspace_id IS NULL"), 2);
}

TEST_F(StoreWorkspaceAdoption, TargetsOwnPendingRenameWins) {
  seed();
  must_run(db,
           "INSERT INTO workspace_updates (workspace_id, user_id, name, color) VALUES ('w-srv', 'u1', 'Ours', "
           "'green')");
  adopt(server_list);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(workspace_id || ' ' || name, ',') FROM workspace_updates"), "w-srv Ours");
}

TEST_F(StoreWorkspaceAdoption, FailedMoveLeavesEveryRowWhereItWas) {
  seed();
  must_run(db, "CREATE TRIGGER refuse BEFORE UPDATE ON user_settings BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto status = adopt_into_personal_workspace(db, "u1", server_list);
  ASSERT_FALSE(status);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE workspace_id = 'w-srv'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_revisions"), 3);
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
  const records::Client client = create_client_record(db, "u-device", "Acme", std::nullopt).value();
  const records::Tag tag = create_tag_record(db, "u-device", "deep", std::nullopt).value();
  const records::Project project =
      create_project_record(db, "u-device", "Site", std::nullopt, client.id, std::nullopt, true, 50.0, std::nullopt)
          .value();
  for (const char* id : {"e-1", "e-2"}) {
    records::TimeEntry entry = testing::make_entry(id, std::string("Task ") + id, "2025-03-09T08:00:00+00:00");
    entry.user_id = "u-device";
    entry.project_id = project.id;
    entry.end_time = "2025-03-09T09:00:00+00:00";
    ASSERT_TRUE(insert_entry_row(db, entry));
    ASSERT_TRUE(link_entry_tag(db, id, {tag.id}));
  }

  ASSERT_TRUE(rename_user_id(db, "u-device", "server-1"));
  // The sign-in then makes sure of a personal workspace: the one it already has.
  EXPECT_EQ(ensure_personal_workspace(db, "server-1").value(), offline_workspace);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1) << "nothing is left under the device id";
  ASSERT_TRUE(adopt_into_personal_workspace(db, "server-1", {workspace("w-srv", true, true)}));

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
  EXPECT_EQ(projects[0].client_ref_id, std::optional<std::string>(client.id));
  EXPECT_EQ(load_clients(db, "server-1", Archived::leave_out).value().size(), 1u);
  EXPECT_EQ(load_tags(db, "server-1", Archived::leave_out).value().size(), 1u);
  EXPECT_EQ(load_active_workspace_id(db, "server-1").value(), std::optional<std::string>("w-srv"));
  EXPECT_EQ(text("SELECT GROUP_CONCAT(workspace_id || ':' || user_id) FROM workspaces"), "w-srv:server-1");

  // Every record is queued once, as a create for the server's personal workspace.
  EXPECT_EQ(queue_payloads("u-device"), "");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(entity_type || '/' || action, ' ') FROM (SELECT entity_type, action FROM "
                 "sync_queue ORDER BY entity_type, id)"),
            "client/create project/create tag/create time_entry/create time_entry/create");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE user_id = 'server-1' AND json_extract(payload, "
                  "'$.workspace_id') = 'w-srv'"),
            5);
}

// What an earlier build left after such a move: the offline rows, already
// pushed, still name the device's personal workspace, cached under the device
// id that no account has any more.
TEST_F(StoreWorkspaceAdoption, RowsLeftInAnOrphanedPersonalWorkspaceAreAdoptedToo) {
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

class StoreWorkspaceRemoval : public testing::StoreFixture {
 protected:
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

  std::string ids(const std::string& sql) {
    return text("SELECT GROUP_CONCAT(v, ' ') FROM (" + sql + ")").value_or("");
  }
};

TEST_F(StoreWorkspaceRemoval, RemovedWorkspacesRowsAndQueueItemsGoAndNothingElse) {
  seed();
  auto status = delete_workspace_data(db, "u1", "w-gone");
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(ids("SELECT id AS v FROM clients ORDER BY id"), "c-keep c-null c-theirs");
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
  EXPECT_EQ(ids("SELECT id AS v FROM tags"), "t-keep");
  EXPECT_EQ(ids("SELECT id AS v FROM time_entries"), "e-keep");
  // Links of the kept entry to the removed tag stay.
  EXPECT_EQ(ids("SELECT tag_id AS v FROM time_entry_tags ORDER BY tag_id"), "t-gone t-keep");
  EXPECT_EQ(ids("SELECT workspace_id || ':' || user_id AS v FROM workspace_members"), "w-keep:u1");
  EXPECT_EQ(ids("SELECT workspace_id AS v FROM workspace_updates"), "w-keep");
  EXPECT_EQ(ids("SELECT workspace_id || ':' || user_id AS v FROM workspaces ORDER BY user_id"), "w-keep:u1 w-gone:u2");
  EXPECT_EQ(ids("SELECT user_id || ':' || workspace_id AS v FROM sync_revisions ORDER BY user_id"),
            "u1:w-keep u2:w-gone");
  EXPECT_EQ(ids("SELECT payload AS v FROM sync_queue ORDER BY id"),
            "{\"id\":\"e-keep\",\"workspace_id\":\"w-keep\"} not json {\"id\":\"c-theirs\"}");
}

// Of a gone team only the user's own entries with a create or edit still
// queued are kept, copied under new ids into the personal workspace with the
// team's references they use; a same-named one there is used instead.
TEST_F(StoreWorkspaceRemoval, OwnUnsentEntriesMoveToThePersonalWorkspace) {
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
  auto kept = remove_workspace_keeping_own_work(db, "u1", "w-gone");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, 2);

  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE workspace_id = 'w-gone'"), 0);
  EXPECT_EQ(ids("SELECT task || ':' || COALESCE(description, '') || ':' || fix_requested || ':' || created_by || "
                "':' || is_synced AS v FROM time_entries WHERE workspace_id = 'w-me' ORDER BY task"),
            "Edited::0:u1:0 New:offline:0:u1:0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE id IN ('e-new', 'e-edit')"), 0) << "new ids";
  // The project is copied with its client, which the personal workspace already has by name.
  EXPECT_EQ(ids("SELECT p.name || ':' || p.client_id || ':' || p.hourly_rate || ':' || e.client_ref_id AS v FROM "
                "time_entries e JOIN projects p ON p.id = e.project_id WHERE e.workspace_id = 'w-me' AND "
                "p.workspace_id = 'w-me'"),
            "Site:c-my-acme:40.0:c-my-acme");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE workspace_id = 'w-me'"), 1);
  EXPECT_EQ(ids("SELECT e.task || ':' || t.name || ':' || (t.workspace_id = 'w-me') AS v FROM time_entries e JOIN "
                "time_entry_tags l ON l.time_entry_id = e.id JOIN tags t ON t.id = l.tag_id WHERE e.workspace_id = "
                "'w-me' ORDER BY e.task"),
            "Edited:Mine:1 New:Urgent:1");
  // Queued: the two copies, the copied project and tag; nothing of the gone team.
  EXPECT_EQ(ids("SELECT entity_type || '/' || action || ':' || json_extract(payload, '$.workspace_id') AS v FROM "
                "sync_queue ORDER BY entity_type, action"),
            "project/create:w-me tag/create:w-me time_entry/create:w-me time_entry/create:w-me");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE json_valid(payload) AND json_extract(payload, '$.id') IN "
                  "(SELECT id FROM time_entries WHERE workspace_id = 'w-me')"),
            2);
}

// Each copy kept at a removal is linked to its original, so that the two
// can meet again later.
TEST_F(StoreWorkspaceRemoval, KeptCopiesRememberTheirOriginals) {
  must_run(db,
           "INSERT INTO workspaces (workspace_id, user_id, name, is_personal) VALUES ('w-me', 'u1', 'Me', 1), "
           "('w-gone', 'u1', 'Gone', 0);"
           "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at) VALUES "
           "('e-new', 'u1', 'w-gone', 'New', 's1', '2025-03-01T10:00:00+00:00');"
           "INSERT INTO sync_queue (user_id, workspace_id, entity_type, action, payload, created_at) VALUES "
           "('u1', NULL, 'time_entry', 'create', '{\"id\":\"e-new\",\"workspace_id\":\"w-gone\"}', 'x');");
  auto kept = remove_workspace_keeping_own_work(db, "u1", "w-gone");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(ids("SELECT k.original_id || ':' || k.original_workspace_id || ':' || k.original_updated_at || ':' || "
                "(k.copied_at = e.updated_at) || "
                "':' || e.task AS v FROM kept_copies k JOIN time_entries e ON e.id = k.copy_id WHERE e.workspace_id "
                "= 'w-me'"),
            "e-new:w-gone:2025-03-01T10:00:00+00:00:1:New");
  const auto awaiting = [&] {
    auto teams = load_teams_awaiting_originals(db, "u1");
    if (!teams) throw std::runtime_error(teams.error().text());
    return *teams;
  };
  EXPECT_EQ(awaiting(), std::vector<std::string>{}) << "while the team is not listed";
  must_run(db, "INSERT INTO workspaces (workspace_id, user_id, name, role) VALUES ('w-gone', 'u1', 'Gone', 'member')");
  EXPECT_EQ(awaiting(), std::vector<std::string>{"w-gone"}) << "listed again, the original not back yet";
  must_run(db,
           "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, updated_at) VALUES ('e-new', "
           "'u1', 'w-gone', 'New', 's1', '2025-03-01T10:00:00+00:00')");
  EXPECT_EQ(awaiting(), std::vector<std::string>{}) << "the original is back";
}

// A kept copy meets its original again when the original is back here, live,
// in a team where the user may change it: the copy goes, queued, and work
// the original lacks is written onto it when the copy's is the newer.
TEST_F(StoreWorkspaceRemoval, ACopyMeetsItsReturnedOriginalOnce) {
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
  const auto stamp = [](const char* name) -> std::string {
    if (std::string_view(name) == "T0") return "2025-03-01T10:00:00+00:00";
    if (std::string_view(name) == "T1") return "2025-03-01T11:00:00+00:00";
    if (std::string_view(name) == "T2") return "2025-03-02T09:00:00+00:00";
    return "2025-03-01T12:00:00+00:00";  // "C", when the copy was made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db, "DELETE FROM time_entries; DELETE FROM workspaces; DELETE FROM sync_queue; DELETE FROM kept_copies;");
    ASSERT_TRUE(execute(db,
                        "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, role) VALUES ('w-me', "
                        "'u1', 'Me', 1, 'owner'), ('w-team', 'u1', 'Team', 0, ?1)",
                        c.role));
    ASSERT_TRUE(execute(db,
                        "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, description, "
                        "start_time, end_time, is_running, updated_at, deleted_at, is_synced) VALUES ('e-orig', "
                        "'u1', 'w-team', 'u1', 'Work', 'as sent', '2025-03-01T09:00:00+00:00', "
                        "'2025-03-01T10:00:00+00:00', 0, ?1, NULL, 1), ('e-copy', 'u1', 'w-me', 'u1', 'Work', ?2, "
                        "'2025-03-01T09:00:00+00:00', CASE WHEN ?3 THEN NULL ELSE '2025-03-01T10:00:00+00:00' END, "
                        "?3, ?4, ?5, 1)",
                        stamp(c.original_stamp), c.copy_description, c.copy_running, stamp(c.copy_stamp),
                        c.copy_deleted ? std::optional<std::string>(stamp(c.copy_deleted)) : std::nullopt));
    ASSERT_TRUE(execute(db,
                        "INSERT INTO kept_copies (copy_id, user_id, original_id, original_workspace_id, "
                        "original_updated_at, copied_at) VALUES ('e-copy', 'u1', 'e-orig', 'w-team', ?1, ?2)",
                        stamp("T1"), stamp("C")));
    auto folded = fold_copies_into_returned_originals(db, "u1");
    ASSERT_TRUE(folded) << folded.error().text();
    EXPECT_EQ(*folded, c.folded);
    EXPECT_EQ(ids("SELECT description AS v FROM time_entries WHERE id = 'e-orig'"), c.description_after);
    EXPECT_EQ(ids("SELECT COUNT(*) AS v FROM time_entries WHERE id = 'e-copy' AND deleted_at IS NULL"), c.copies_live);
    EXPECT_EQ(ids("SELECT COUNT(*) AS v FROM kept_copies"), c.links_left);
    EXPECT_EQ(ids("SELECT action || ':' || json_extract(payload, '$.id') AS v FROM sync_queue ORDER BY id"), c.queued);
    auto again = fold_copies_into_returned_originals(db, "u1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0) << "met once";
  }
}

TEST_F(StoreWorkspaceRemoval, WithoutAPersonalWorkspaceNothingIsKept) {
  seed();
  auto kept = remove_workspace_keeping_own_work(db, "u1", "w-gone");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, 0);
  EXPECT_EQ(ids("SELECT id AS v FROM time_entries"), "e-keep");
}

TEST_F(StoreWorkspaceRemoval, UncachedWorkspaceIsRemovedAnywayAndVacuumFollows) {
  seed();
  must_run(db, "DELETE FROM workspaces");
  auto status = delete_workspace_data_and_vacuum(db, "u1", "w-gone");
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE user_id = 'u1' AND workspace_id = 'w-gone'"), 0);
}

TEST_F(StoreWorkspaceRemoval, FailureLeavesEveryRowInPlace) {
  seed();
  must_run(db, "CREATE TRIGGER refuse BEFORE DELETE ON sync_queue BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  ASSERT_FALSE(delete_workspace_data(db, "u1", "w-gone"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry_tags"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 3);
  // A failed removal has nothing to give back, so the VACUUM never runs.
  ASSERT_FALSE(delete_workspace_data_and_vacuum(db, "u1", "w-gone"));
}


// Runs `step` once, as a connection starts its first statement that begins
// with `starts` after one containing `after` ran.
struct Interleave {
  std::string after;
  std::string starts;
  std::function<void()> step;
  bool seen = false;
  bool done = false;
};

int on_statement(unsigned, void* context, void*, void* sql_text) {
  auto* interleave = static_cast<Interleave*>(context);
  const std::string_view sql(static_cast<const char*>(sql_text));
  if (interleave->done) return 0;
  if (interleave->seen && sql.starts_with(interleave->starts)) {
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
  ~SharedFile() {
    sqlite3_trace_v2(first.handle(), 0, nullptr, nullptr);
    sqlite3_trace_v2(second.handle(), 0, nullptr, nullptr);
  }

  // `on` runs the plan's step in the middle of its work; `other` meets a
  // lock `on` holds as busy at once instead of after the program's wait.
  void interleave(Connection& on, Connection& other, Interleave& plan) {
    sqlite3_busy_timeout(other.handle(), 0);
    sqlite3_trace_v2(on.handle(), SQLITE_TRACE_STMT, on_statement, &plan);
  }

  Status adopt(Connection& db) { return adopt_into_personal_workspace(db, "u1", {workspace("w-srv", true, true)}); }

  std::int64_t count(const std::string& sql) { return testing::integer_of(second, sql); }

  std::int64_t rows_in(const std::string& workspace_id) {
    std::int64_t total = 0;
    for (const char* table : {"clients", "projects", "tags", "time_entries"}) {
      total += count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE workspace_id = '" + workspace_id + "'");
    }
    return total;
  }

  testing::TempDir dir;
  Connection first = testing::must(open_database(dir / "tallyhour.db"));
  Connection second = testing::must(open_database(dir / "tallyhour.db"));
};

class StoreAdoptionAgainstCreates : public ::testing::Test {};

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
    SharedFile file;
    std::optional<Status> meanwhile;
    Interleave plan{"active_workspace_id FROM user_settings", "INSERT", [&] { meanwhile = file.adopt(file.second); }};
    file.interleave(file.first, file.second, plan);
    auto id = c.create(file.first);
    ASSERT_TRUE(id) << id.error().text();
    ASSERT_TRUE(plan.done);
    ASSERT_TRUE(meanwhile.has_value());
    EXPECT_FALSE(*meanwhile) << "the adoption got in between the create's read and its write";
    EXPECT_EQ(file.count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 1);

    ASSERT_TRUE(file.adopt(file.second));
    EXPECT_EQ(file.count(std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE id = '" + *id +
                         "' AND workspace_id = 'w-srv'"),
              1);
    EXPECT_EQ(file.rows_in("w-local"), 0);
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
  Interleave plan{"UPDATE time_entries SET workspace_id", "INSERT INTO workspaces",
                  [&] { meanwhile = create_client_record(file.first, "u1", "Acme", std::nullopt); }};
  file.interleave(file.second, file.first, plan);
  ASSERT_TRUE(file.adopt(file.second));
  ASSERT_TRUE(plan.done);
  ASSERT_TRUE(meanwhile.has_value());
  EXPECT_FALSE(*meanwhile) << "a create got in while the adoption ran";

  EXPECT_EQ(file.rows_in("w-local"), 0);
  EXPECT_EQ(file.rows_in("w-srv"), 4);
  EXPECT_EQ(file.count("SELECT COUNT(*) FROM workspaces WHERE workspace_id = 'w-local'"), 0);
  EXPECT_EQ(file.count("SELECT COUNT(*) FROM user_settings WHERE active_workspace_id = 'w-srv'"), 1);

  auto created = create_client_record(file.first, "u1", "Acme", std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  auto listed = load_clients(file.first, "u1", Archived::leave_out);
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> names;
  for (const records::Client& client : *listed) names.push_back(client.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Acme", "Old"}));
}

}  // namespace
}  // namespace th::store
