// The device settings whose change is followed by more than the configuration: the sync worker's settings, the session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "shell/device_settings.hpp"
#include "state/app_state.hpp"
#include "store/database.hpp"

namespace th::commands::detail {

// What save_server_url needs of the store and the sync client.
struct ServerChangeServices {
  // Forgets what the store holds from the previous server for the user.
  std::function<Status(store::Connection& db, std::string_view user_id)> clear_sync_data;
  // Restores the user's online session in the background (when the id is not
  // empty), then wakes the sync worker; returns at once.
  std::function<void(std::string user_id)> start_session_thread;
};

// The sync worker's settings follow a written change, and the worker is woken.
Status save_sync_settings(state::AppState& state, std::uint64_t interval_sec, bool calm);
// The address stored, the worker's server address follows; a new server
// forgets the old one's sync data and the session; then the session thread starts.
Status save_server_url(state::AppState& state, std::string_view url, const ServerChangeServices& services);

}  // namespace th::commands::detail
