// The device settings commands' bodies over the shared state: the configuration's change, then what follows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/time/time.hpp"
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

Status save_device_language(state::AppState& state, std::string_view language);
Status save_device_theme(state::AppState& state, std::string_view theme);
Status save_device_settings(state::AppState& state, const shell::DeviceSettings& settings);
// The sync worker's settings follow a written change, and the worker is woken.
Status save_sync_settings(state::AppState& state, std::uint64_t interval_sec, bool calm);
// The address stored, the worker's server address follows; a new server
// forgets the old one's sync data and the session; then the session thread starts.
Status save_server_url(state::AppState& state, std::string_view url, const ServerChangeServices& services);
Result<bool> maybe_support_prompt(state::AppState& state, const records::Clock& clock = records::real_clock());

}  // namespace th::commands::detail
