// The shared state's construction and the small readers over it.
#include "state/app_state.hpp"

namespace th::state {

std::atomic<bool> quit_requested = false;

// The shared objects are created here, so their pointers are set before any handles are taken from
// them. The paths and start-up facts keep their defaults until they are filled in.
AppState::AppState(store::Connection connection)
    : session(std::make_shared<Guarded<std::optional<OnlineSession>>>()),
      sync_status(std::make_shared<Guarded<records::SyncStatus>>()),
      sync_settings(std::make_shared<Guarded<SyncSettings>>()),
      sync_wake(std::make_shared<SyncWake>()),
      notifications(std::make_shared<Guarded<std::vector<records::TaskNotification>>>()),
      db(std::move(connection)) {}

// Takes no lock, because the fields copied here do not change after start-up.
DataPaths AppState::paths() const {
  DataPaths paths;
  paths.data_dir = data_dir;
  paths.config_path = config_path;
  paths.db_path = db_path;
  paths.fallback_dir = fallback_dir;
  paths.portable = portable;
  return paths;
}

SyncWorkerHandles AppState::worker_handles() const {
  // The values are matched by position, so their order has to follow SyncWorkerHandles.
  return SyncWorkerHandles{sync_settings, session,    sync_status, sync_wake,
                           notifications, sync_pause, keychain,    room_wait};
}

SyncSettings sync_settings_from(const records::Config& config) {
  SyncSettings settings;
  settings.api_base = api_base_url(config.server_url);
  settings.client_id = config.client_id;
  settings.interval_sec = clamp_sync_interval(config.sync_interval_sec);
  settings.calm = config.sync_calm_mode;
  return settings;
}

std::string current_user_id(AppState& state) {
  auto config = state.config.lock();
  // A poisoned configuration is treated like one without a user. Otherwise the id is copied out
  // while the lock is still held.
  if (config.poisoned()) return {};
  return config->last_user_id.value_or(std::string());
}

}  // namespace th::state
