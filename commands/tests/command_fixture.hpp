// The command tests' fixture: a real store file in a private folder, the shared state around it, a pinned clock and zone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "records/accounts.hpp"
#include "records/json/json.hpp"
#include "records/time/time.hpp"
#include "state/app_state.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/sql.hpp"
#include "sync/http.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/tz_guard.hpp"

namespace th::commands::testing {

// 2025-03-10T23:00:00Z: an evening an hour before a UTC midnight.
inline records::Instant evening() { return records::parse_rfc3339("2025-03-10T23:00:00Z").value(); }

inline records::Instant at(std::string_view stamp) { return records::parse_rfc3339(stamp).value(); }

class CommandTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "user-a";
  static constexpr const char* kOtherUser = "user-b";

  void SetUp() override {
    // A zone with daylight saving, so nothing here may lean on the machine's zone.
    zone_.emplace("Europe/Berlin");
    dir_ = th::test_support::make_private_folder("th-commands");
    // Commands that look at the home folder (foreign data) find only this one.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", dir_.c_str(), 1);
    state::set_message_language(state::Language::english);
    // The HTTP client's global set-up belongs on this thread: OpenSSL frees
    // the state of the thread that made it at exit, and a pool thread made it
    // would be reported as a leak.
    (void)sync::command_http_agent();

    auto opened = store::open_database(dir_ / "tallyhour.db");
    if (!opened) throw std::runtime_error("open failed: " + opened.error().text());
    opened->set_clock(clock_);
    opened->set_sync_queuing(store::SyncQueuing::on);
    state_ = std::make_unique<state::AppState>(std::move(*opened));
    state_->data_dir = dir_;
    state_->config_path = dir_ / "config.json";
    state_->db_path = dir_ / "tallyhour.db";
    state_->portable = true;
    state_->client_id = "device-1";
    add_user(kUser, "UTC");
    add_user(kOtherUser, "UTC");
  }

  void TearDown() override {
    state_.reset();
    th::test_support::remove_folder(dir_);
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    zone_.reset();
    state::set_message_language(state::Language::russian);
  }

  void add_user(const std::string& id, const std::string& timezone) {
    records::LocalUser user;
    user.id = id;
    user.login = id;
    user.timezone = timezone;
    auto db = state_->db.lock();
    auto added = store::upsert_local_user(*db, user);
    if (!added) throw std::runtime_error(added.error().text());
  }

  Answer run(std::string_view name, const json::Value& args, ProgressSink progress = {}) {
    return dispatch(*state_, name, args, std::move(progress));
  }

  // The parsed result of a call that must succeed.
  json::Value ok(std::string_view name, const json::Value& args) {
    Answer answer = run(name, args);
    if (!answer) {
      ADD_FAILURE() << name << " failed: " << answer.error();
      return nullptr;
    }
    auto value = json::parse(*answer);
    if (!value) {
      ADD_FAILURE() << name << " answered no JSON: " << *answer;
      return nullptr;
    }
    return *value;
  }

  // The message of a call that must fail.
  std::string error_of(std::string_view name, const json::Value& args) {
    Answer answer = run(name, args);
    if (answer) {
      ADD_FAILURE() << name << " succeeded with " << *answer;
      return {};
    }
    return answer.error();
  }

  std::int64_t count(const std::string& sql) {
    auto db = state_->db.lock();
    auto value = store::query_one_integer(*db, sql);
    if (!value) throw std::runtime_error(sql + ": " + value.error().text());
    return *value;
  }

  std::vector<std::string> texts(const std::string& sql) {
    auto db = state_->db.lock();
    auto rows = store::query_rows(*db, sql, [](const store::Statement& s) { return s.text(0); });
    if (!rows) throw std::runtime_error(sql + ": " + rows.error().text());
    return *rows;
  }

  void exec(const std::string& sql) {
    auto db = state_->db.lock();
    auto done = store::execute_batch(*db, sql);
    if (!done) throw std::runtime_error(sql + ": " + done.error().text());
  }

  void poison_store() {
    try {
      auto guard = state_->db.lock();
      throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
    }
  }

  records::FixedClock clock_{evening()};
  std::filesystem::path dir_;
  std::unique_ptr<state::AppState> state_;
  std::optional<th::test_support::TzGuard> zone_;
  std::optional<std::string> saved_home_;
};

// Arguments written as the interface sends them.
inline json::Value js(std::string_view text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error("bad test JSON: " + std::string(text));
  return *value;
}

}  // namespace th::commands::testing
