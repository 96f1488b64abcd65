// A new device's first sign-in while the server is down, work done offline, then the online sign-in and a sync cycle,
// through dispatch against the real tallyhour_server on 127.0.0.1: nothing made offline is lost or doubled.
#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/itests/device.hpp"
#include "state/app_state.hpp"
#include "state/credential_store.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "sync/cycle.hpp"
#include "sync/http.hpp"
#include "sync/session.hpp"
#include "test_support/server_process.hpp"
#include "test_support/tz_guard.hpp"

namespace th::commands {
namespace {

namespace fs = std::filesystem;
using test_support::ServerProcess;

// One desktop program: its own data folder, store file and secrets.
struct Device : itest::Device {
  explicit Device(const std::string& server_url)
      : itest::Device("th-offline-device", server_url, store::SyncQueuing::on) {}

  json::Value sign_in(const std::string& login, const std::string& password) {
    json::Value args = json::Value::object();
    args["login"] = login;
    args["password"] = password;
    return ok("login_online", args);
  }
  json::Value for_user(const std::string& user_id, json::Value args = json::Value::object()) {
    args["userId"] = user_id;
    return args;
  }
  // The worker's own cycle for the signed-in user.
  void cycle(const std::string& user_id) {
    Status done = sync::run_sync_cycle(sync::worker_context(state->worker_handles(), state->db_path),
                                       *state->sync_status, state->db_path, user_id, *state->notifications);
    ASSERT_TRUE(done) << done.error().text();
  }
  // The listed entries as id|task|project|workspace, in id order.
  std::set<std::string> listed_entries(const std::string& user_id) {
    std::set<std::string> rows;
    for (const json::Value& entry : ok("list_time_entries", for_user(user_id))) {
      rows.insert(entry["id"].get<std::string>() + "|" + entry["task"].get<std::string>() + "|" +
                  entry["project_id"].dump() + "|" + entry["workspace_id"].dump());
    }
    return rows;
  }
  std::vector<std::string> names(std::string_view command, const std::string& user_id) {
    std::vector<std::string> found;
    for (const json::Value& row : ok(command, for_user(user_id))) found.push_back(row["name"].get<std::string>());
    return found;
  }
};

// One number from the server's own database file.
std::int64_t server_count(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

class OfflineFirstSignIn : public ::testing::Test {
 protected:
  // Declared first: the server started below inherits the zone.
  th::test_support::TzGuard zone_{"Europe/Berlin"};

  void SetUp() override {
    state::set_message_language(state::Language::english);
    // The HTTP client's global set-up on this thread, whose OpenSSL state is freed at exit.
    (void)sync::command_http_agent();
    ASSERT_TRUE(server_.start()) << server_.banner();
  }
  void TearDown() override { state::set_message_language(state::Language::russian); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  ServerProcess server_;
};

TEST_F(OfflineFirstSignIn, WorkDoneBeforeTheFirstOnlineSignInStaysOnTheDeviceAndReachesTheOthersOnce) {
  // The account exists on the server already, from another device.
  Device other(url());
  const json::Value known = other.sign_in("ann", "password1");
  ASSERT_EQ(known["has_refresh_token"], true) << known;
  const std::string ann = known["user"]["id"].get<std::string>();

  // A new device signs in while the server is down and works offline.
  server_.stop();
  Device fresh(url());
  const json::Value offline = fresh.sign_in("ann", "password1");
  ASSERT_EQ(offline["offline"], true) << offline;
  const std::string device_id = offline["user"]["id"].get<std::string>();
  ASSERT_NE(device_id, ann) << "the device made its own account";

  json::Value client_args = fresh.for_user(device_id);
  client_args["name"] = "Acme";
  const std::string client = fresh.ok("create_client", client_args)["id"].get<std::string>();
  json::Value tag_args = fresh.for_user(device_id);
  tag_args["name"] = "deep";
  const std::string tag = fresh.ok("create_tag", tag_args)["id"].get<std::string>();
  json::Value project_args = fresh.for_user(device_id);
  project_args["name"] = "Site";
  project_args["clientId"] = client;
  const std::string project = fresh.ok("create_project", project_args)["id"].get<std::string>();
  std::vector<std::string> entries;
  for (const char* task : {"Design", "Review"}) {
    json::Value timer = fresh.for_user(device_id);
    timer["task"] = task;
    timer["projectId"] = project;
    timer["tagIds"] = json::Value::array({tag});
    entries.push_back(fresh.ok("start_timer", timer).get<std::string>());
    fresh.ok("stop_timer", fresh.for_user(device_id));
  }
  ASSERT_EQ(fresh.listed_entries(device_id).size(), 2u);
  json::Value settings = fresh.for_user(device_id);
  settings["settings"] = json::Value::object();
  settings["settings"]["week_start"] = "sunday";
  settings["settings"]["default_project_id"] = project;
  fresh.ok("save_settings", settings);

  // The server comes back; the online sign-in takes the server's id for the account.
  ASSERT_TRUE(server_.start()) << server_.banner();
  fresh.point_at(url());
  other.point_at(url());
  const json::Value online = fresh.sign_in("ann", "password1");
  ASSERT_EQ(online["has_refresh_token"], true) << online;
  ASSERT_EQ(online["user"]["id"], ann);
  fresh.cycle(ann);

  std::string personal;
  for (const json::Value& workspace : fresh.ok("list_workspaces", json::Value::object())) {
    if (workspace["is_personal"] == true) personal = workspace["id"].get<std::string>();
  }
  ASSERT_FALSE(personal.empty());
  EXPECT_EQ(fresh.ok("list_workspaces", json::Value::object()).size(), 1u) << "one personal workspace, the server's";
  EXPECT_EQ(fresh.ok("active_workspace", json::Value::object()), personal);
  const std::set<std::string> expected = {
      entries[0] + "|Design|\"" + project + "\"|\"" + personal + "\"",
      entries[1] + "|Review|\"" + project + "\"|\"" + personal + "\"",
  };
  EXPECT_EQ(fresh.listed_entries(ann), expected);
  EXPECT_EQ(fresh.names("list_projects", ann), std::vector<std::string>{"Site"});
  EXPECT_EQ(fresh.names("list_clients", ann), std::vector<std::string>{"Acme"});
  EXPECT_EQ(fresh.names("list_tags", ann), std::vector<std::string>{"deep"});
  for (const std::string& entry : entries) {
    json::Value args = json::Value::object();
    args["entryId"] = entry;
    EXPECT_EQ(fresh.ok("list_entry_tags", args).size(), 1u) << entry;
  }
  const json::Value kept = fresh.ok("get_settings", fresh.for_user(ann));
  EXPECT_EQ(kept["week_start"], "sunday");
  EXPECT_EQ(kept["default_project_id"], project);
  EXPECT_EQ(fresh.ok("sync_queue_info", fresh.for_user(ann)), json::Value::array()) << "everything was sent";

  // After one more cycle the server still holds each record once, in the personal workspace.
  fresh.cycle(ann);
  const fs::path database = server_.database();
  struct Held {
    const char* table;
    std::int64_t rows;
  } held[] = {{"time_entries", 2}, {"projects", 1}, {"clients", 1}, {"tags", 1}};
  for (const Held& h : held) {
    SCOPED_TRACE(h.table);
    EXPECT_EQ(server_count(database, std::string("SELECT COUNT(*) FROM ") + h.table), h.rows);
    EXPECT_EQ(server_count(database, std::string("SELECT COUNT(*) FROM ") + h.table + " WHERE user_id = '" + ann +
                                         "' AND workspace_id = '" + personal + "'"),
              h.rows);
  }

  // The other device of the same account sees the same work.
  other.cycle(ann);
  EXPECT_EQ(other.listed_entries(ann), expected);
  EXPECT_EQ(other.names("list_projects", ann), std::vector<std::string>{"Site"});
  EXPECT_EQ(other.names("list_clients", ann), std::vector<std::string>{"Acme"});
  // (The server keeps no default project: that one stays on the device.)
  EXPECT_EQ(other.ok("get_settings", other.for_user(ann))["week_start"], "sunday");
}

}  // namespace
}  // namespace th::commands
