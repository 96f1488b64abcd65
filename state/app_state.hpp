// The shared state of every command, the process-wide flags, and the facts start-up fixes.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/base/owned_thread.hpp"
#include "records/config.hpp"
#include "records/wire.hpp"
#include "state/credential_store.hpp"
#include "state/data_paths.hpp"
#include "state/sync_worker.hpp"
#include "store/database.hpp"
#include "store/file_hold.hpp"
#include "store/guarded.hpp"

namespace th::state {

using store::Guarded;

// Built once by start-up and reached by every command. The fields before
// `session` never change after start-up; the rest sit behind their own locks.
// Where two locks nest the store lock `db` is taken first.
struct AppState {
  explicit AppState(store::Connection connection);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::filesystem::path data_dir;
  std::filesystem::path config_path;
  std::filesystem::path db_path;
  std::optional<std::string> fallback_dir;  // display text, home-folder fallback only
  bool portable = false;
  std::string client_id;                       // the config's client_id once start-up filled it
  std::optional<std::string> startup_problem;  // a finished, translated message
  std::optional<std::string> storage_kind;     // "network" or "cloud"
  // The store file was in use by another program at start-up: db_error holds
  // why it could not be used, but the file is not damaged.
  bool db_in_use = false;

  // Shared with the sync worker thread.
  std::shared_ptr<Guarded<std::optional<OnlineSession>>> session;
  std::shared_ptr<Guarded<records::SyncStatus>> sync_status;
  std::shared_ptr<Guarded<SyncSettings>> sync_settings;
  std::shared_ptr<SyncWake> sync_wake;
  std::shared_ptr<Guarded<std::vector<records::TaskNotification>>> notifications;
  std::shared_ptr<SyncPause> sync_pause = std::make_shared<SyncPause>();
  // Lives as long as the state, so the worker's and the commands' handles share it.
  std::shared_ptr<Guarded<RoomWait>> room_wait = std::make_shared<Guarded<RoomWait>>();
  // store::queued_operations() when the status's pending figure was last
  // counted after a command: a command that queued counts it again.
  std::atomic<std::uint64_t> queue_seen{0};

  store::SharedConnection db;
  Guarded<records::Config> config;
  // The store file's corruption text, or the user's sentence for why it could not be
  // used; absent when it opened normally. Set at start-up only.
  Guarded<std::optional<std::string>> db_error;
  // Keeps other programs from taking the store file for unused while this
  // process runs (see store/file_hold.hpp); empty for an in-memory stand-in.
  Guarded<store::FileHold> store_hold;
  // The accounts' secrets in the OS credential store; its registry lives in
  // data_dir, which is fixed before anything is stored.
  std::shared_ptr<Keychain> keychain = default_keychain([this] { return data_dir; });
  // The threads of this state, last so that its end stops and joins them
  // before any other field goes: the sync worker start-up hands in, and the
  // session and sign-in threads the commands start, which hold the state.
  records::OwnedThread sync_worker;
  records::ThreadSet background;

  DataPaths paths() const;
  SyncWorkerHandles worker_handles() const;
};

// Set by the tray's quit item; a close request then really closes.
extern std::atomic<bool> quit_requested;

// Sync settings as start-up derives them from the configuration.
SyncSettings sync_settings_from(const records::Config& config);

// The id of the user the device-wide commands act for: the config's
// last_user_id, empty when unset or when the configuration lock is poisoned.
std::string current_user_id(AppState& state);

}  // namespace th::state
