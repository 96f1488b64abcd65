// One desktop program for the command tests against the real server: its own
// data folder, store file and in-memory secrets, configured for one server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "records/json/json.hpp"
#include "state/app_state.hpp"
#include "state/credential_store.hpp"
#include "store/database.hpp"
#include "store/sync_queue.hpp"
#include "sync/cycle.hpp"
#include "test_support/temp_folder.hpp"

namespace th::commands::itest {

struct Device {
  Device(const std::string& folder_prefix, const std::string& server_url, store::SyncQueuing queuing)
      : queuing_(queuing) {
    dir = test_support::make_private_folder(folder_prefix);
    open_state(server_url);
  }
  ~Device() {
    state.reset();
    test_support::remove_folder(dir);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The program ends and starts again over the same data folder and secrets:
  // what it held in memory is gone, its files stay.
  void restart() {
    const std::string server_url = state->config.lock()->server_url;
    state.reset();
    open_state(server_url);
  }

  // Where the server answers (again): the address the device is configured with.
  void point_at(const std::string& server_url) {
    state->config.lock()->server_url = server_url;
    state->sync_settings->lock()->api_base = state::api_base_url(server_url);
  }

  // A command that must succeed, its answer read as JSON.
  json::Value ok(std::string_view name, const json::Value& args = json::Value::object()) {
    Answer answer = dispatch(*state, name, args);
    if (!answer) {
      ADD_FAILURE() << name << " failed: " << answer.error();
      return nullptr;
    }
    return json::parse(*answer).value();
  }
  // A command that must fail, its message.
  std::string error_of(std::string_view name, const json::Value& args) {
    Answer answer = dispatch(*state, name, args);
    if (answer) {
      ADD_FAILURE() << name << " succeeded with " << *answer;
      return {};
    }
    return answer.error();
  }

  std::filesystem::path dir;
  std::shared_ptr<state::MemoryCredentialStore> secrets = std::make_shared<state::MemoryCredentialStore>();
  std::unique_ptr<state::AppState> state;

 private:
  void open_state(const std::string& server_url) {
    auto opened = store::open_database(dir / "tallyhour.db");
    ASSERT_TRUE(opened) << opened.error().text();
    opened->set_sync_queuing(queuing_);
    state = std::make_unique<state::AppState>(std::move(*opened));
    state->data_dir = dir;
    state->config_path = dir / "config.json";
    state->db_path = dir / "tallyhour.db";
    state->keychain = std::make_shared<state::Keychain>(secrets, [d = dir] { return d; });
    point_at(server_url);
  }

  store::SyncQueuing queuing_;
};

// A device that signs in online to one account and syncs it by the worker's own cycle: the shape the
// team and restore tests drive, kept here so each of them adds only what it needs.
struct SignedInDevice : Device {
  using Device::Device;

  // Command arguments for the signed-in account.
  json::Value mine(json::Value args = json::Value::object()) {
    args["userId"] = id;
    return args;
  }
  void sign_in(const std::string& login) {
    const json::Value result = ok("login_online", json::Value{{"login", login}, {"password", "password-" + login}});
    ASSERT_TRUE(result.is_object() && result.contains("user")) << result;
    id = result["user"]["id"].get<std::string>();
  }
  // The worker's own cycle.
  void cycle() {
    Status done = sync::run_sync_cycle(sync::worker_context(state->worker_handles(), state->db_path),
                                       *state->sync_status, state->db_path, id, *state->notifications);
    ASSERT_TRUE(done) << done.error().text();
  }
  // Changes of the account still waiting to go to the server.
  std::int64_t queued() {
    auto db = state->db.lock();
    return store::count_queue(*db, id).value_or(-1);
  }

  std::string id;
};

}  // namespace th::commands::itest
