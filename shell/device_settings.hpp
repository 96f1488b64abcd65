// The device settings commands' bodies and the normalisation of a typed server address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.hpp"
#include "records/time.hpp"
#include "state/app_state.hpp"

namespace th::shell {

// A typed server address as it is stored, with the notice shown beside the field.
struct ServerUrlInfo {
  std::string url;  // empty for a blank input
  std::optional<std::string> hint;
};

// Trims, supplies "http" when no scheme is given, lowers the scheme, and
// turns "https" to "http" for a host on the local network (with the hint).
// The rest keeps its case, port, path and slashes. Never fails.
ServerUrlInfo inspect_server_url(std::string_view text);

// Whether an address as inspect_server_url gives it can name a sync server:
// http or https, a host (a name, an IPv4 address or a bracketed IPv6 one), an
// optional port from 1 to 65535, and no blanks or control characters.
bool is_well_formed_server_url(std::string_view url);

// The arguments of save_device_settings, in their order.
struct DeviceSettings {
  bool hotkey_enabled = false;
  std::string hotkey_combo;
  bool toggle_hotkey_enabled = false;
  std::string toggle_hotkey_combo;
  bool notifications_enabled = false;
  std::uint64_t notify_long_timer_min = 0;
  bool notify_idle_resume = false;
  std::uint64_t idle_poll_interval_sec = 0;
  std::uint64_t tracking_poll_interval_sec = 0;
  bool tracking_sound_enabled = false;
  std::string tracking_sound_source;
  std::string tracking_sound_file;
  bool tracking_notify_enabled = false;
  std::string tracking_notify_source;
  std::string tracking_notify_text;
  bool tracking_bring_to_front = false;
};

// What save_server_url needs of the store and the sync client.
struct ServerChangeServices {
  // Forgets what the store holds from the previous server for the user.
  std::function<Status(store::Connection& db, std::string_view user_id)> clear_sync_data;
  // Restores the user's online session in the background (when the id is not
  // empty), then wakes the sync worker; returns at once.
  std::function<void(std::string user_id)> start_session_thread;
};

// The back-end message language only: English for exactly "en". Never fails.
// The listener (one, or none when empty) runs after each change, on the caller's thread.
void set_locale(std::string_view language);
void set_locale_listener(std::function<void()> listener);
Status save_device_language(state::AppState& state, std::string_view language);
Status save_device_theme(state::AppState& state, std::string_view theme);
Status save_device_settings(state::AppState& state, const DeviceSettings& settings);
Status save_sync_settings(state::AppState& state, std::uint64_t interval_sec, bool calm);
// The hint of inspect_server_url, or nothing; stores nothing.
std::optional<std::string> server_url_warning(std::string_view url);
// A malformed address (is_well_formed_server_url) fails with the "conn.bad_url"
// text and changes nothing.
Status save_server_url(state::AppState& state, std::string_view url, const ServerChangeServices& services);
// True on days 100, 200, ... after the first start, once per such day.
Result<bool> maybe_support_prompt(state::AppState& state, const records::Clock& clock = records::real_clock());

}  // namespace th::shell
