// One desktop program's sync side for the end-to-end suite: its own data folder and store, a signed-in account, its worker.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/time/time.hpp"
#include "state/credential_store.hpp"
#include "state/sync_worker.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"
#include "sync/cycle.hpp"
#include "sync/session.hpp"
#include "sync/worker.hpp"
#include "test_support/temp_folder.hpp"

namespace th::sync::itest {

namespace fs = std::filesystem;

// sign_in() both registers the account with it and stores it as the server password, so the two
// cannot differ.
inline constexpr std::string_view kPassword = "password-of-the-suite";

// The constructor builds the local side only: folder, handles, keychain, context, store and user.
// There is no session until sign_in(). Edits go through db_, while cycle() and worker() are given
// the path of the same store and the shared handles, so their effects show in status(), queued()
// and entries().
class Desktop {
 public:
  // `api_base`: where this desktop reaches the server (the proxy).
  Desktop(const std::string& name, const std::string& api_base) : user_id_("user-" + name), login_(name) {
    folder_ = th::test_support::make_private_folder("th_desktop_" + name + "");
    db_path_ = folder_ / "tallyhour.db";
    handles_.sync_settings = std::make_shared<store::Guarded<state::SyncSettings>>();
    handles_.session = std::make_shared<store::Guarded<std::optional<state::OnlineSession>>>();
    handles_.sync_status = std::make_shared<store::Guarded<records::SyncStatus>>();
    handles_.wake = std::make_shared<state::SyncWake>();
    handles_.notifications = std::make_shared<store::Guarded<std::vector<records::TaskNotification>>>();
    {
      // The block ends the lock before the same handles are passed on to worker_context().
      auto settings = handles_.sync_settings->lock();
      settings->api_base = api_base;
      settings->client_id = "device-" + name;
      settings->interval_sec = 15;
      settings->calm = false;
    }
    secrets_ = std::make_shared<state::MemoryCredentialStore>();
    // The lambda holds its own copy of the path, so a keychain that outlives this object never
    // reads a destroyed member.
    keychain_ = std::make_shared<state::Keychain>(secrets_, [folder = folder_] { return folder; });
    handles_.keychain = keychain_;
    context_ = worker_context(handles_, db_path_);
    auto opened = store::open_database(db_path_);
    EXPECT_TRUE(opened) << opened.error().text();
    db_ = std::move(*opened);
    // As in the program over a store file that opened normally.
    db_.set_sync_queuing(store::SyncQueuing::on);
    records::LocalUser user;
    user.id = user_id_;
    user.login = login_;
    user.email = name + "@example.test";
    EXPECT_TRUE(store::upsert_local_user(db_, user));
    EXPECT_TRUE(store::touch_last_login(db_, user_id_));
  }
  ~Desktop() {
    // Members are destroyed only after this body, so the open connection is given up here, before
    // its folder is removed.
    db_ = store::Connection();
    th::test_support::remove_folder(folder_);
  }
  // A copy would remove the same folder a second time.
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Registers the local account on the server under its own id, as the
  // online sign-in does, and keeps both secrets in the credential store.
  void sign_in() {
    // The outer result tells an error, the inner optional an answer without tokens. A failed
    // ASSERT leaves only this function, not the test. The session is set last, so has_session()
    // stays false when a step before it fails.
    auto tokens =
        login_or_register(sync_api_base(context_), user_id_, login_, kPassword, login_ + "@example.test", "", "UTC");
    ASSERT_TRUE(tokens) << tokens.error().text();
    ASSERT_TRUE(tokens->has_value());
    ASSERT_TRUE(keychain_->set_refresh_token(user_id_, (*tokens)->refresh_token));
    ASSERT_TRUE(keychain_->set_server_password(user_id_, kPassword));
    *handles_.session->lock() = state::OnlineSession{user_id_, (*tokens)->access_token};
  }

  std::string token() {
    // Without a session this is an empty string, and a FaultRule with an empty bearer matches
    // requests of any token, so sign in before building such a rule.
    auto session = handles_.session->lock();
    return session->has_value() ? (*session)->access_token : std::string();
  }
  bool has_session() { return handles_.session->lock()->has_value(); }

  Status cycle() {
    return run_sync_cycle(context_, *handles_.sync_status, db_path_, user_id_, *handles_.notifications);
  }
  // A worker over this desktop's handles with the program's own hooks.
  SyncWorker worker(WorkerClock& clock) {
    return SyncWorker(handles_, db_path_, clock, program_hooks(handles_, context_));
  }

  // The temporary lock lasts until the status has been copied out.
  records::SyncStatus status() { return *handles_.sync_status->lock(); }

  void set_active(const std::string& workspace) {
    ASSERT_TRUE(store::store_active_workspace(db_, user_id_, workspace));
  }

  // A finished entry in the workspace, stamped now, queued as a create.
  std::string add_entry(const std::string& id, const std::string& workspace, const std::string& task) {
    records::TimeEntry entry;
    entry.id = id;
    entry.user_id = user_id_;
    entry.workspace_id = workspace;
    entry.task = task;
    entry.start_time = "2024-03-01T09:00:00+00:00";
    entry.end_time = "2024-03-01T10:00:00+00:00";
    entry.updated_at = records::current_timestamp();
    // EXPECT, because ASSERT returns no value and cannot be used in a function that returns a
    // string. The id comes back even when the insert failed.
    EXPECT_TRUE(store::insert_entry_row(db_, entry));
    return id;
  }
  void edit_entry(const std::string& id, const std::string& description) {
    auto stored = store::load_entry(db_, user_id_, id);
    ASSERT_TRUE(stored && stored->has_value()) << id;
    // A full copy of the stored row: only the description changes, and updated_at is passed on as
    // it was loaded.
    records::TimeEntry entry = **stored;
    entry.description = description;
    ASSERT_TRUE(store::update_entry_row(db_, entry));
  }
  void delete_entry(const std::string& id) { ASSERT_TRUE(store::soft_delete_entry_row(db_, user_id_, id)); }

  // A failed count gives -1, which no test can mistake for an empty queue.
  std::int64_t queued() { return store::count_queue(db_, user_id_).value_or(-1); }

  // The entries of a workspace as every side must agree on them.
  std::vector<std::string> entries(const std::string& workspace) { return entry_rows(db_.handle(), workspace); }

  // Static and over a raw handle, so it can read any SQLite database with such a table, not just
  // this desktop's.
  static std::vector<std::string> entry_rows(sqlite3* db, const std::string& workspace) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    // A live entry e1 with task Plan, no description and no version reads
    // "e1|Plan||live|<updated_at>|1". Joining a NULL would make the whole text NULL, hence
    // COALESCE. Deleted rows stay in the list, and the order by id lets two lists be compared
    // directly.
    sqlite3_prepare_v2(db,
                       "SELECT id || '|' || task || '|' || COALESCE(description, '') || '|' || "
                       "CASE WHEN deleted_at IS NULL THEN 'live' ELSE 'deleted' END || '|' || updated_at || '|' || "
                       "COALESCE(version, 1) FROM time_entries WHERE workspace_id = ?1 ORDER BY id",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, workspace.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite's text is valid only until the next step or finalize, so it is copied into the
      // string here.
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return rows;
  }

  const std::string& user_id() const { return user_id_; }
  const fs::path& db_path() const { return db_path_; }
  const std::string& login() const { return login_; }
  store::Connection& db() { return db_; }
  state::SyncWorkerHandles& handles() { return handles_; }
  // PageFetcher keeps a reference to the context it is given, so this desktop must outlive one
  // built on it.
  const WorkerContext& context() const { return context_; }
  state::Keychain& keychain() { return *keychain_; }

 private:
  std::string user_id_;
  std::string login_;
  fs::path folder_;
  fs::path db_path_;
  state::SyncWorkerHandles handles_;
  std::shared_ptr<state::MemoryCredentialStore> secrets_;
  // The same object as handles_.keychain, so secrets stored by sign_in() are there for the worker
  // too.
  std::shared_ptr<state::Keychain> keychain_;
  WorkerContext context_;
  store::Connection db_;
};

}  // namespace th::sync::itest
