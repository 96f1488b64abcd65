// The sign-in tests' fixture: a real store file in a private folder, the shared state, an in-memory credential store.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/detail/sign_in.hpp"
#include "state/app_state.hpp"
#include "state/credential_store.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/tz_guard.hpp"

namespace th::commands::testing {

class AccountsTest : public ::testing::Test {
 public:
  void SetUp() override {
    zone_.emplace("America/New_York");
    state::set_message_language(state::Language::english);
    dir_ = th::test_support::make_private_folder("th-accounts");
    reopen();
  }

  void TearDown() override {
    state_.reset();
    th::test_support::remove_folder(dir_);
    state::set_message_language(state::Language::russian);
    zone_.reset();
  }

  // A fresh state over the same folder, as after a restart; the credential store survives.
  void reopen() {
    state_.reset();
    auto opened = store::open_database(dir_ / "tallyhour.db");
    ASSERT_TRUE(opened) << opened.error().text();
    state_ = std::make_unique<state::AppState>(std::move(*opened));
    state_->data_dir = dir_;
    state_->config_path = dir_ / "config.json";
    state_->db_path = dir_ / "tallyhour.db";
    state_->portable = true;
    state_->keychain = std::make_shared<state::Keychain>(secrets_, [dir = dir_] { return dir; });
  }

  void set_server_url(std::string url) {
    auto config = state_->config.lock();
    config->server_url = std::move(url);
  }

  // A sign-in's outcome as one comparable text.
  static std::string summary(const Result<shell::LoginResult>& result) {
    if (!result) return "refused: " + state::error_text(result.error());
    return std::string("login=") + result->user.login + " admin=" + (result->user.is_admin ? "1" : "0") +
           " online=" + (result->has_refresh_token ? "1" : "0") + " offline=" + (result->offline ? "1" : "0");
  }

  std::filesystem::path dir_;
  std::shared_ptr<state::MemoryCredentialStore> secrets_ = std::make_shared<state::MemoryCredentialStore>();
  std::unique_ptr<state::AppState> state_;

 private:
  std::optional<th::test_support::TzGuard> zone_;
};

}  // namespace th::commands::testing
