// A team's roles on two desktops and the real server: an observer's refused entry, a team leaving a device, a
// visibility list; each person keeps their own unsent work and sees what they may.
#include <tuple>

#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/workspaces.hpp"
#include "sync/itests/two_desktops.hpp"

namespace th::sync::itest {
namespace {

TEST_F(TwoDesktops, ObserversEntryIsRefusedKeptAndNotRetriedForever) {
  auto demoted = server_.call("PATCH", "/api/v1/workspaces/" + team_ + "/members/" + bob_->user_id(),
                              json::write(json::Value{{"role", "observer"}}), ann_->token());
  ASSERT_EQ(demoted.status, 200) << demoted.body;
  ann_->add_entry("owners", team_, "Allowed");
  bob_->add_entry("observers", team_, "Refused");

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  records::SyncStatus refused = bob_->status();
  EXPECT_TRUE(refused.online);
  EXPECT_EQ(refused.last_error, std::nullopt);
  EXPECT_EQ(refused.last_applied, 0);
  EXPECT_EQ(refused.last_rejected, 1);
  EXPECT_EQ(refused.pending, 1) << "kept in the queue, listed with its reason";
  auto view = store::load_queue_view(bob_->db(), bob_->user_id(), 10);
  ASSERT_EQ(view->size(), 1u);
  ASSERT_TRUE((*view)[0].last_error.has_value());
  EXPECT_TRUE((*view)[0].last_error->starts_with("forbidden")) << *(*view)[0].last_error;

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(bob_->status().last_rejected, 0) << "not sent again";
  int sends = 0;
  for (const std::string& body : proxy_->bodies("POST /api/v1/sync/push")) {
    if (body.find("\"observers\"") != std::string::npos) ++sends;
  }
  EXPECT_EQ(sends, 1);

  // Still Bob's to see; nowhere else.
  std::vector<std::string> bobs = bob_->entries(team_);
  ASSERT_EQ(bobs.size(), 2u);
  EXPECT_TRUE(bobs[0].starts_with("observers|Refused|")) << bobs[0];
  std::vector<std::string> on_server = server_entries();
  EXPECT_EQ(ann_->entries(team_), on_server);
  ASSERT_EQ(on_server.size(), 1u);
  EXPECT_EQ(bobs[1], on_server[0]);
}

// Work a person made and the server never got outlives the team leaving
// their device, whoever made it leave: it moves to their personal workspace
// and goes to the server from there. Other people's rows and rows the server
// already has go with the team.
TEST_F(TwoDesktops, OwnUnsentWorkOutlivesTheTeamLeavingTheDevice) {
  Desktop ann_elsewhere("ann", proxy_->api_base());  // Ann's second device
  ann_elsewhere.sign_in();
  struct Case {
    const char* name;
    Desktop* device;
    std::string method;
    std::string path;  // after "/api/v1/workspaces/" + the team's id
    bool removal;      // said as "you were removed", not as a deleted team
  } cases[] = {
      {"the member is removed", bob_.get(), "DELETE", "/members/" + bob_->user_id(), true},
      {"the team is deleted", bob_.get(), "DELETE", "", false},
      {"the owner deletes it on another device", &ann_elsewhere, "DELETE", "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n);
    const std::string name = "Crew " + tag;
    Desktop& device = *c.device;
    const std::string team = test_support::create_team(server_, account(*ann_), name);
    ASSERT_FALSE(team.empty());
    if (&device == bob_.get()) test_support::join_team(server_, account(*ann_), account(*bob_), team, "member");
    const std::string stamp = records::current_timestamp();
    for (const auto& [type, id, label] :
         {std::tuple{"project", "site-" + tag, "Website"}, std::tuple{"tag", "urgent-" + tag, "Urgent"}}) {
      ASSERT_EQ(
          test_support::push_one(
              server_, account(*ann_),
              test_support::operation("1", type, "create", test_support::reference_payload(id, team, label, stamp))),
          "applied");
    }
    ann_->add_entry("anns-" + tag, team, "Ann's work");
    ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
    device.set_active(team);
    device.add_entry("sent-" + tag, team, "Sent before " + tag);
    ASSERT_NO_FATAL_FAILURE(expect_cycle(device));
    const std::string personal = store::load_personal_workspace_id(device.db(), device.user_id()).value().value();
    ASSERT_EQ(device.entries(team).size(), 2u) << "Ann's entry and the one sent";

    // Offline: three new entries, one of them on the team's project and tag, and an edit of the sent one.
    device.add_entry("new-a-" + tag, team, "Kept A " + tag);
    device.add_entry("new-b-" + tag, team, "Kept B " + tag);
    device.add_entry("new-c-" + tag, team, "On the project " + tag);
    ASSERT_TRUE(store::execute(device.db(), "UPDATE time_entries SET project_id = ?1 WHERE id = ?2", "site-" + tag,
                               "new-c-" + tag));
    ASSERT_TRUE(store::execute(device.db(), "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)",
                               "new-c-" + tag, "urgent-" + tag));
    device.edit_entry("sent-" + tag, "edited offline");

    const auto event = server_.call(c.method, "/api/v1/workspaces/" + team + c.path, "", ann_->token());
    ASSERT_EQ(event.status / 100, 2) << event.body;
    ASSERT_NO_FATAL_FAILURE(expect_cycle(device));

    records::SyncStatus status = device.status();
    EXPECT_EQ(status.workspaces_removed, std::vector<std::string>{name});
    EXPECT_EQ(status.workspaces_removed_from, c.removal ? std::vector<std::string>{name} : std::vector<std::string>{});
    EXPECT_EQ(status.workspaces_kept, json::Value::array({json::Value{{"entries", 4}, {"workspace", name}}}));
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(device.queued(), 0) << "the kept entries went to the server in the same cycle";
    EXPECT_TRUE(device.entries(team).empty()) << "nothing of the team is left";

    // The same four on the device and the server, in the personal workspace.
    const std::string kept_sql =
        "SELECT e.task || '|' || COALESCE(e.description, '') || '|' || COALESCE(p.name, '') || '|' || "
        "COALESCE((SELECT group_concat(t.name) FROM time_entry_tags l JOIN tags t ON t.id = l.tag_id AND "
        "t.workspace_id = e.workspace_id WHERE l.time_entry_id = e.id), '') FROM time_entries e LEFT JOIN projects p "
        "ON p.id = e.project_id AND p.workspace_id = e.workspace_id WHERE e.workspace_id = '" +
        personal + "' AND e.deleted_at IS NULL AND e.task LIKE '% " + tag + "' ORDER BY e.task";
    const std::vector<std::string> expected = {"Kept A " + tag + "|||", "Kept B " + tag + "|||",
                                               "On the project " + tag + "||Website|Urgent",
                                               "Sent before " + tag + "|edited offline||"};
    EXPECT_EQ(test_support::DatabaseFile(device.db_path()).column(kept_sql), expected);
    EXPECT_EQ(test_support::DatabaseFile(server_.database()).column(kept_sql), expected);
    // The team's own rows on the server are as they were: the edit did not reach them.
    EXPECT_EQ(server_value("SELECT COALESCE(description, '') FROM time_entries WHERE id = 'sent-" + tag + "'"), "");
    EXPECT_EQ(server_value("SELECT workspace_id FROM projects WHERE id = 'site-" + tag + "'"), team);
    ASSERT_NO_FATAL_FAILURE(expect_cycle(device));
    EXPECT_EQ(device.status().workspaces_kept, status.workspaces_kept) << "kept with the revision that told it";
    EXPECT_EQ(device.status().workspaces_rev, status.workspaces_rev);
  }
}

// The ids of a workspace's live entries on the desktop.
std::vector<std::string> entry_ids(Desktop& desktop, const std::string& workspace) {
  std::vector<std::string> ids;
  for (const std::string& row : desktop.entries(workspace)) ids.push_back(row.substr(0, row.find('|')));
  return ids;
}

// An observer whose list names one member sees that member's entries and
// their own, in the store and in the team feed; when the list changes, the
// next cycle drops what they may no longer see and brings what they now may.
TEST_F(TwoDesktops, AnObserversVisibilityListNarrowsWhatReachesTheirDesktop) {
  Desktop carol("carol", proxy_->api_base());
  carol.sign_in();
  test_support::join_team(server_, account(*ann_), account(carol), team_, "observer");
  carol.set_active(team_);
  auto show = [&](const std::vector<std::string>& visible) {
    auto put = server_.call("PUT", "/api/v1/workspaces/" + team_ + "/visibility/" + carol.user_id(),
                            json::write(json::Value{{"visible_user_ids", visible}}), ann_->token());
    ASSERT_EQ(put.status, 200) << put.body;
  };
  auto feed = [&] {
    std::vector<std::string> ids;
    auto reply = server_.call("GET", "/api/v1/time-entries?workspace_id=" + team_, "", carol.token());
    EXPECT_EQ(reply.status, 200) << reply.body;
    for (const json::Value& entry : reply.json["entries"]) ids.push_back(entry["id"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  ASSERT_NO_FATAL_FAILURE(show({bob_->user_id()}));
  ann_->add_entry("anns", team_, "Ann's work");
  bob_->add_entry("bobs", team_, "Bob's work");
  ASSERT_NO_FATAL_FAILURE(converge());

  ASSERT_NO_FATAL_FAILURE(expect_cycle(carol));
  EXPECT_EQ(entry_ids(carol, team_), std::vector<std::string>{"bobs"});
  EXPECT_EQ(feed(), std::vector<std::string>{"bobs"});
  // A later entry of Ann's does not reach Carol either.
  ann_->add_entry("anns-later", team_, "More of Ann's work");
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(carol));
  EXPECT_EQ(entry_ids(carol, team_), std::vector<std::string>{"bobs"});

  ASSERT_NO_FATAL_FAILURE(show({ann_->user_id()}));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(carol));
  EXPECT_EQ(entry_ids(carol, team_), (std::vector<std::string>{"anns", "anns-later"}));
  EXPECT_EQ(feed(), (std::vector<std::string>{"anns", "anns-later"}));

  // An empty list narrows nothing: every member's entries, as for any member.
  ASSERT_NO_FATAL_FAILURE(show({}));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(carol));
  EXPECT_EQ(entry_ids(carol, team_), (std::vector<std::string>{"anns", "anns-later", "bobs"}));
  EXPECT_EQ(feed(), (std::vector<std::string>{"anns", "anns-later", "bobs"}));
}

}  // namespace
}  // namespace th::sync::itest
