// Device settings: each change made on the locked configuration and written at once, plus the server address rules.
#include "shell/device_settings.hpp"

#include <array>
#include <charconv>
#include <mutex>

#include "records/text/ascii.hpp"
#include "state/config_file.hpp"
#include "state/messages.hpp"
#include "state/sync_worker.hpp"

namespace th::shell {
namespace {

// Works on a view, so nothing is copied and the caller's text must outlive the answer. Text made
// only of slashes becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Four decimal numbers 0..255 separated by dots, nothing else.
std::optional<std::array<unsigned, 4>> dotted_ipv4(std::string_view host) {
  std::array<unsigned, 4> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = host.find('.');
    const bool last = i + 1 == parts.size();
    // A dot must follow each of the first three numbers and none the fourth. "1.2.3" fails at the
    // third part, where no dot is left, and "1.2.3.4.5" at the fourth, where one still is.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return std::nullopt;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    // The end check refuses parts such as "1a", where the parse stops early without an error.
    // Leading zeros are read as decimal, so "010" is 10.
    if (error != std::errc() || end != part.data() + part.size() || parts[i] > 255) return std::nullopt;
    if (!last) host.remove_prefix(dot + 1);
  }
  return parts;
}

bool is_local_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".local")) return true;
  const auto ip = dotted_ipv4(host);
  if (!ip) return false;
  const unsigned a = (*ip)[0];
  const unsigned b = (*ip)[1];
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254) ||
         (a == 100 && b >= 64 && b <= 127);
}

// The common core of every change: change, write, answer the write's failure.
template <class Change>
Status update_config(records::Config& config, const state::DataPaths& paths, Change&& change) {
  // Runs before the write, so any side effect inside the change also stands when the write fails.
  change(config);
  // The change stays in memory when the write fails; the next write carries it.
  if (auto written = state::write_config(paths, config); !written) {
    return fail(std::move(written).error());
  }
  return {};
}

// Takes an unsigned byte because plain char may be signed, and the test for 0x80 and above would
// then miss international names.
bool is_host_name_byte(unsigned char c) {
  // Bytes above ASCII belong to international names, which the HTTP client converts itself.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c >= 0x80;
}

// The dot admits addresses with an IPv4 tail, such as ::ffff:10.0.0.1. Only the bytes are checked,
// not the grouping.
bool is_ipv6_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Accepts 1 to 65535 in at most five digits: "8080" passes, while "0", "65536", "80a" and empty
// text do not.
bool is_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return error == std::errc() && end == digits.data() + digits.size() && port >= 1 && port <= 65535;
}

std::uint64_t clamp_poll_interval(std::uint64_t seconds) { return state::clamp_sync_interval(seconds); }

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kSupportPromptEveryDays = 100;

}  // namespace

// Normalises what the user typed without judging it; is_well_formed_server_url does that
// afterwards. Blank input gives an empty address and no hint, and a missing scheme becomes http.
ServerUrlInfo inspect_server_url(std::string_view text) {
  const std::string_view trimmed = records::trim_ascii(text);
  if (trimmed.empty()) return {};

  std::string scheme = "http";
  std::string_view rest = trimmed;
  if (const std::size_t separator = trimmed.find("://"); separator != std::string_view::npos) {
    scheme = records::ascii_lower(trimmed.substr(0, separator));
    rest = trimmed.substr(separator + 3);
  }
  // Lowered only for the local host test. The address is rebuilt from rest, which keeps the typed
  // case, port and path.
  const std::string host = records::ascii_lower(rest.substr(0, rest.find_first_of("/:")));

  ServerUrlInfo info;
  if (scheme == "https" && is_local_host(host)) {
    info.url = "http://" + std::string(rest);
    info.hint = state::tr("settings.server_http_hint");
  } else {
    info.url = scheme + "://" + std::string(rest);
  }
  return info;
}

// Needs an explicit scheme, so text from the user goes through inspect_server_url first. Checks
// the form only; nothing is resolved or contacted.
bool is_well_formed_server_url(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  const std::string scheme = records::ascii_lower(url.substr(0, separator));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = url.substr(separator + 3);
  for (const char c : rest) {
    // The cast keeps bytes above ASCII from turning negative where char is signed, which would
    // refuse them as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A bracketed IPv6 host holds colons itself, so it is handled before the search for the port
  // colon. In "[::1]:8080" the host is "::1" and the remainder ":8080".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (const char c : authority.substr(1, close - 1)) {
      if (!is_ipv6_byte(static_cast<unsigned char>(c))) return false;
    }
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':' || !is_port(after.substr(1))) return false;
    }
    return true;
  }
  const std::size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  for (const char c : host) {
    if (!is_host_name_byte(static_cast<unsigned char>(c))) return false;
  }
  // Everything after the first colon must be a port, so "host:" and "host:80:90" are both refused.
  return colon == std::string_view::npos || is_port(authority.substr(colon + 1));
}

namespace {
// Guards g_locale_listener, which is only read or replaced with this mutex held.
std::mutex g_locale_listener_mutex;
std::function<void()> g_locale_listener;
}  // namespace

void set_locale(std::string_view language) {
  state::set_message_language(state::language_from_setting(language));
  // The listener is copied under the lock and called after its release, so it may itself call
  // set_locale_listener without deadlock. A listener replaced meanwhile may still get this one
  // call.
  std::function<void()> listener;
  {
    std::lock_guard lock(g_locale_listener_mutex);
    listener = g_locale_listener;
  }
  if (listener) listener();
}

// Replaces the previous listener; an empty function turns the notification off.
void set_locale_listener(std::function<void()> listener) {
  std::lock_guard lock(g_locale_listener_mutex);
  g_locale_listener = std::move(listener);
}

// Stores the resolved language as "en" or "ru", not the text given, and switches the messages
// along with it. The locale listener is not called here.
Status save_device_language(records::Config& config, const state::DataPaths& paths, std::string_view language) {
  const state::Language chosen = state::language_from_setting(language);
  return update_config(config, paths, [&](records::Config& c) {
    c.language = chosen == state::Language::english ? "en" : "ru";
    state::set_message_language(chosen);
  });
}

Status save_device_theme(records::Config& config, const state::DataPaths& paths, std::string_view theme) {
  return update_config(config, paths, [&](records::Config& c) { c.theme = std::string(theme); });
}

Status save_device_settings(records::Config& config, const state::DataPaths& paths, const DeviceSettings& s) {
  return update_config(config, paths, [&](records::Config& c) {
    c.hotkey_enabled = s.hotkey_enabled;
    c.hotkey_combo = s.hotkey_combo;
    c.toggle_hotkey_enabled = s.toggle_hotkey_enabled;
    c.toggle_hotkey_combo = s.toggle_hotkey_combo;
    c.notifications_enabled = s.notifications_enabled;
    c.notify_long_timer_min = s.notify_long_timer_min;
    c.notify_idle_resume = s.notify_idle_resume;
    // Both poll intervals go through the same limits as the sync interval; the other fields are
    // stored as given.
    c.idle_poll_interval_sec = clamp_poll_interval(s.idle_poll_interval_sec);
    c.tracking_poll_interval_sec = clamp_poll_interval(s.tracking_poll_interval_sec);
    c.tracking_sound_enabled = s.tracking_sound_enabled;
    c.tracking_sound_source = s.tracking_sound_source;
    c.tracking_sound_file = s.tracking_sound_file;
    c.tracking_notify_enabled = s.tracking_notify_enabled;
    c.tracking_notify_source = s.tracking_notify_source;
    c.tracking_notify_text = s.tracking_notify_text;
    c.tracking_bring_to_front = s.tracking_bring_to_front;
  });
}

Status save_sync_settings(records::Config& config, const state::DataPaths& paths, std::uint64_t interval_sec,
                          bool calm) {
  return update_config(config, paths, [&](records::Config& c) {
    c.sync_interval_sec = state::clamp_sync_interval(interval_sec);
    c.sync_calm_mode = calm;
  });
}

std::optional<std::string> server_url_warning(std::string_view url) { return inspect_server_url(url).hint; }

// An empty address skips the form check and clears the server. The answer tells whether the
// address really changed.
Result<bool> save_server_address(records::Config& config, const state::DataPaths& paths, std::string_view url) {
  const std::string address = inspect_server_url(url).url;
  if (!address.empty() && !is_well_formed_server_url(address)) return fail_text(state::tr("conn.bad_url"));
  bool changed = false;
  TH_TRY_VOID(update_config(config, paths, [&](records::Config& c) {
    changed = without_trailing_slashes(c.server_url) != without_trailing_slashes(address);
    c.server_url = address;
  }));
  return changed;
}

// Answers true on days 100, 200 and so on after the first run, at most once for each such day. A
// day on which this is not called is not made up later.
Result<bool> maybe_support_prompt(records::Config& config, const state::DataPaths& paths, const records::Clock& clock) {
  const records::Instant now = clock.now();

  const auto first_run = config.first_run_at ? records::parse_rfc3339(*config.first_run_at)
                                             : Result<records::Instant>(fail_message("no first run"));
  // A missing or unreadable first-run time starts the count afresh from now.
  if (!first_run) {
    config.first_run_at = records::timestamp_text(now);
    if (auto written = state::write_config(paths, config); !written) {
      return fail(std::move(written).error());
    }
    return false;
  }

  const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *first_run).count();
  // Rules out day 0, which would pass the remainder test below, and a clock set back before the
  // first run.
  if (elapsed < kSecondsPerDay) return false;
  const std::int64_t days = elapsed / kSecondsPerDay;
  // With 8,650,000 seconds elapsed, days is 100 and the prompt is due; a second call that day
  // finds 100 already recorded.
  if (days % kSupportPromptEveryDays != 0 || days == config.last_support_prompt_day) return false;

  // Kept in memory even when the write fails, so the prompt is not offered twice today.
  config.last_support_prompt_day = days;
  if (auto written = state::write_config(paths, config); !written) {
    return fail(std::move(written).error());
  }
  return true;
}

}  // namespace th::shell
