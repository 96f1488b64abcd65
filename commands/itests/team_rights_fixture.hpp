// The team tests' fixture: Ann owns the team, Bob is a member and Cid an observer, each on a desktop of their own
// that signs in online to the real tallyhour_server on 127.0.0.1, and a reader of the server's own database.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "commands/itests/device.hpp"
#include "records/time/time.hpp"
#include "state/messages.hpp"
#include "store/sync_queue.hpp"
#include "sync/http.hpp"
#include "test_support/server_process.hpp"
#include "test_support/tz_guard.hpp"

namespace th::commands::team_rights {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ServerProcess;

// One desktop program: its own data folder, store file and secrets, signed in online.
struct Device : itest::SignedInDevice {
  explicit Device(const std::string& server_url)
      : itest::SignedInDevice("th-rights-device", server_url, store::SyncQueuing::on) {}

  // The commands' connection reads this clock from now on.
  void set_clock(const records::Clock& clock) { state->db.lock()->set_clock(clock); }

  records::SyncStatus status() { return *state->sync_status->lock(); }

  // A finished entry of today in the active workspace; its id.
  std::string add_entry(const std::string& task) {
    ok("start_timer", mine(json::Value{{"task", task}, {"tagIds", json::Value::array()}}));
    ok("stop_timer", mine());
    return entry_with("task", task)["id"].get<std::string>();
  }
  // The listed entry whose field holds the value; null when none.
  json::Value entry_with(const std::string& field, const std::string& value) {
    for (json::Value& entry : ok("list_time_entries", mine())) {
      if (entry[field] == value) return entry;
    }
    return nullptr;
  }
  json::Value entry(const std::string& entry_id) { return entry_with("id", entry_id); }
  std::vector<std::string> tasks() {
    std::vector<std::string> found;
    for (const json::Value& entry : ok("list_time_entries", mine())) found.push_back(entry["task"].get<std::string>());
    std::sort(found.begin(), found.end());
    return found;
  }
  // Edits the listed entry's description through the interface's command.
  Answer describe(const std::string& entry_id, const std::string& description) {
    json::Value edited = entry(entry_id);
    edited["description"] = description;
    return dispatch(*state, "update_time_entry", json::Value{{"entry", edited}});
  }
};

// One value from the server's own database file.
inline std::string server_value(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value = "(none)";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      value = text ? reinterpret_cast<const char*>(text) : "(null)";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// Ann owns the team, Bob is a member and Cid an observer, each on a desktop of their own.
class TeamRights : public ::testing::Test {
 protected:
  // Declared first: the server started below inherits the zone.
  th::test_support::TzGuard zone_{"Europe/Berlin"};

  explicit TeamRights(ServerProcess::Options options = {}) : server_(std::move(options)) {}

  void SetUp() override {
    state::set_message_language(state::Language::english);
    (void)sync::command_http_agent();
    ASSERT_TRUE(server_.start()) << server_.banner();
    url_ = "http://127.0.0.1:" + std::to_string(server_.port());
    ann_ = std::make_unique<Device>(url_);
    bob_ = std::make_unique<Device>(url_);
    cid_ = std::make_unique<Device>(url_);
    ASSERT_NO_FATAL_FAILURE(ann_->sign_in("ann"));
    ASSERT_NO_FATAL_FAILURE(bob_->sign_in("bob"));
    ASSERT_NO_FATAL_FAILURE(cid_->sign_in("cid"));
    const json::Value created = ann_->ok("create_workspace", json::Value{{"name", "Team"}});
    ASSERT_TRUE(created.is_object() && created.contains("workspace")) << created;
    team_ = created["workspace"]["id"].get<std::string>();
    ASSERT_NO_FATAL_FAILURE(join(*bob_, "member"));
    ASSERT_NO_FATAL_FAILURE(join(*cid_, "observer"));
    for (Device* device : {ann_.get(), bob_.get(), cid_.get()}) {
      device->ok("set_active_workspace", json::Value{{"workspaceId", team_}});
    }
  }
  void TearDown() override { state::set_message_language(state::Language::russian); }

  void join(Device& device, const std::string& role) {
    const json::Value invite = ann_->ok("create_invite", json::Value{{"workspaceId", team_}, {"role", role}});
    ASSERT_TRUE(invite.is_object() && invite["code"].is_string()) << invite;
    device.ok("join_workspace", json::Value{{"code", invite["code"]}});
  }
  std::string on_server(const std::string& entry_id, const std::string& column) {
    return server_value(server_.database(), "SELECT " + column + " FROM time_entries WHERE id = '" + entry_id + "'");
  }
  static json::Value today(json::Value args) {
    args["preset"] = "today";
    return args;
  }
  static json::Value with_progress(json::Value args) {
    args["onProgress"] = json::Value{{"__channel", 1}};
    return args;
  }

  ServerProcess server_;
  std::string url_;
  std::unique_ptr<Device> ann_;
  std::unique_ptr<Device> bob_;
  std::unique_ptr<Device> cid_;
  std::string team_;
};

}  // namespace th::commands::team_rights
