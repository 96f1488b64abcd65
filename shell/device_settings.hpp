// The device settings commands' changes of the configuration and the normalisation of a typed server address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/config.hpp"
#include "records/time/time.hpp"
#include "state/data_paths.hpp"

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

// The back-end message language only: English for exactly "en". Never fails.
// The listener (one, or none when empty) runs after each change, on the caller's thread.
void set_locale(std::string_view language);
void set_locale_listener(std::function<void()> listener);

// Each change below is made on the configuration under its lock (the
// caller's) and written to config.json at once; the change stays in memory
// when the write fails, so the next write carries it.
Status save_device_language(records::Config& config, const state::DataPaths& paths, std::string_view language);
Status save_device_theme(records::Config& config, const state::DataPaths& paths, std::string_view theme);
Status save_device_settings(records::Config& config, const state::DataPaths& paths, const DeviceSettings& settings);
// The interval pulled into its range (state::clamp_sync_interval).
Status save_sync_settings(records::Config& config, const state::DataPaths& paths, std::uint64_t interval_sec,
                          bool calm);
// The hint of inspect_server_url, or nothing; stores nothing.
std::optional<std::string> server_url_warning(std::string_view url);
// Stores the address as inspect_server_url gives it; answers whether it
// names another server than before (a trailing "/" makes no other). A
// malformed address (is_well_formed_server_url) fails with the "conn.bad_url"
// text and changes nothing.
Result<bool> save_server_address(records::Config& config, const state::DataPaths& paths, std::string_view url);
// True on days 100, 200, ... after the first start, once per such day.
Result<bool> maybe_support_prompt(records::Config& config, const state::DataPaths& paths,
                                  const records::Clock& clock = records::real_clock());

}  // namespace th::shell
