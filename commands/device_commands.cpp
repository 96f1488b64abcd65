// The device settings commands (their changes of the configuration in the shell), foreign data discovery and the fixed facts of the program.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "commands/detail/device_commands.hpp"
#include "commands/detail/handlers.hpp"
#include "commands/detail/kit.hpp"
#include "commands/detail/sign_in.hpp"
#include "shell/device_settings.hpp"
#include "shell/foreign_data.hpp"
#include "shell/startup.hpp"
#include "store/resync.hpp"

namespace th::commands::detail {
namespace {

// A new server address forgets what the store holds from the old server and
// restores the user's session against the new one in the background.
ServerChangeServices server_change_services(state::AppState& state) {
  // Both steps go in as functions, so save_server_url names neither the store's clearing nor the
  // thread and skips a step that is left unset.
  ServerChangeServices services;
  services.clear_sync_data = [](store::Connection& db, std::string_view user_id) {
    return store::clear_sync_data(db, user_id);
  };
  // The lambda refers to the state itself, so the state must outlive the services. The id is taken
  // by value and moved on, because the thread goes on after this command has answered.
  services.start_session_thread = [&state](std::string user_id) { start_session_thread(state, std::move(user_id)); };
  return services;
}

}  // namespace

// The configuration comes first: if it fails, the function returns before the shared settings or
// the worker hear of the change, so both keep running on the old interval.
Status save_sync_settings(state::AppState& state, std::uint64_t interval_sec, bool calm) {
  // The capture reads state.paths() while the argument is being built, that is before with_config
  // is entered, so the lambda needs nothing but its copy.
  TH_TRY_VOID(with_config(state, [&, paths = state.paths()](records::Config& config) {
    return shell::save_sync_settings(config, paths, interval_sec, calm);
  }));
  {
    auto settings = state.sync_settings->lock();
    if (!settings.poisoned()) {
      // The running settings get the clamped interval, while the shell's save was given the number
      // as the page sent it. With a poisoned lock this block is skipped; the saved configuration
      // stands and the command still succeeds.
      settings->interval_sec = state::clamp_sync_interval(interval_sec);
      settings->calm = calm;
    }
  }
  // So the new interval applies now rather than after the old one runs out.
  state.sync_wake->wake();
  return {};
}

// The order counts: address saved, address put in memory, old data and old session dropped,
// session thread last. The thread makes a session only when none exists, so it has to find the old
// one gone and the new address in place.
Status save_server_url(state::AppState& state, std::string_view url, const ServerChangeServices& services) {
  // The shell's bool comes back through with_config and decides below whether the old server's
  // data is dropped. A failure ends the command here, with memory and store untouched.
  const bool changed = TH_TRY(with_config(state, [&, paths = state.paths()](records::Config& config) {
    return shell::save_server_address(config, paths, url);
  }));
  {
    auto settings = state.sync_settings->lock();
    // Set even when the address did not change. The base is built from the url that
    // inspect_server_url hands back, not from the raw argument.
    if (!settings.poisoned()) settings->api_base = state::api_base_url(shell::inspect_server_url(url).url);
  }

  // One reading serves both the clearing and the thread. An empty id skips the clearing but is
  // still passed on, and the session thread then only wakes the worker.
  const std::string user_id = state::current_user_id(state);
  if (changed) {
    // The previous server's revisions and workspaces mean nothing to the new one.
    if (!user_id.empty() && services.clear_sync_data) {
      // A poisoned store keeps them; the new server's pull puts them right.
      [[maybe_unused]] const Status ignored =
          with_store(state, [&](store::Connection& db) { return services.clear_sync_data(db, user_id); });
    }
    TH_TRY_VOID(with_session(state, [](std::optional<state::OnlineSession>& session) -> Status {
      session.reset();
      return {};
    }));
  }
  // Outside the test for a change, so saving the same address again also tries to restore a
  // missing session.
  if (services.start_session_thread) services.start_session_thread(user_id);
  return {};
}

Result<Body> prepare_set_locale(const Call& call) {
  std::string language = TH_TRY(arg<std::string>(call, "language"));
  return Body([language = std::move(language)] {
    shell::set_locale(language);
    return answer_null();
  });
}

Result<Body> prepare_save_device_language(const Call& call) {
  std::string language = TH_TRY(arg<std::string>(call, "language"));
  // The body may run after the Call is gone, which is a local of invoke_with. It therefore binds
  // the shared state behind call.state and owns its text.
  return Body([&state = call.state, language = std::move(language)] {
    return answer_result(with_config(state, [&, paths = state.paths()](records::Config& config) {
      return shell::save_device_language(config, paths, language);
    }));
  });
}

Result<Body> prepare_save_device_theme(const Call& call) {
  std::string theme = TH_TRY(arg<std::string>(call, "theme"));
  return Body([&state = call.state, theme = std::move(theme)] {
    return answer_result(with_config(state, [&, paths = state.paths()](records::Config& config) {
      return shell::save_device_theme(config, paths, theme);
    }));
  });
}

// Each key is read before the body is built. The first one that does not read ends the call with
// its error, so a half-filled set never reaches the shell's save.
Result<Body> prepare_save_device_settings(const Call& call) {
  shell::DeviceSettings s;
  s.hotkey_enabled = TH_TRY(arg<bool>(call, "hotkeyEnabled"));
  s.hotkey_combo = TH_TRY(arg<std::string>(call, "hotkeyCombo"));
  s.toggle_hotkey_enabled = TH_TRY(arg<bool>(call, "toggleHotkeyEnabled"));
  s.toggle_hotkey_combo = TH_TRY(arg<std::string>(call, "toggleHotkeyCombo"));
  s.notifications_enabled = TH_TRY(arg<bool>(call, "notificationsEnabled"));
  s.notify_long_timer_min = TH_TRY(arg<std::uint64_t>(call, "notifyLongTimerMin"));
  s.notify_idle_resume = TH_TRY(arg<bool>(call, "notifyIdleResume"));
  s.idle_poll_interval_sec = TH_TRY(arg<std::uint64_t>(call, "idlePollIntervalSec"));
  s.tracking_poll_interval_sec = TH_TRY(arg<std::uint64_t>(call, "trackingPollIntervalSec"));
  s.tracking_sound_enabled = TH_TRY(arg<bool>(call, "trackingSoundEnabled"));
  s.tracking_sound_source = TH_TRY(arg<std::string>(call, "trackingSoundSource"));
  s.tracking_sound_file = TH_TRY(arg<std::string>(call, "trackingSoundFile"));
  s.tracking_notify_enabled = TH_TRY(arg<bool>(call, "trackingNotifyEnabled"));
  s.tracking_notify_source = TH_TRY(arg<std::string>(call, "trackingNotifySource"));
  s.tracking_notify_text = TH_TRY(arg<std::string>(call, "trackingNotifyText"));
  s.tracking_bring_to_front = TH_TRY(arg<bool>(call, "trackingBringToFront"));
  return Body([&state = call.state, s = std::move(s)] {
    return answer_result(with_config(state, [&, paths = state.paths()](records::Config& config) {
      return shell::save_device_settings(config, paths, s);
    }));
  });
}

Result<Body> prepare_save_sync_settings(const Call& call) {
  const std::uint64_t interval = TH_TRY(arg<std::uint64_t>(call, "intervalSec"));
  const bool calm = TH_TRY(arg<bool>(call, "calm"));
  return Body(
      [&state = call.state, interval, calm] { return answer_result(save_sync_settings(state, interval, calm)); });
}

Result<Body> prepare_save_server_url(const Call& call) {
  std::string url = TH_TRY(arg<std::string>(call, "url"));
  return Body([&state = call.state, url = std::move(url)] {
    // The services are a temporary that lives until save_server_url returns, which is long enough
    // since both functions are called inside it.
    return answer_result(save_server_url(state, url, server_change_services(state)));
  });
}

Result<Body> prepare_server_url_warning(const Call& call) {
  std::string url = TH_TRY(arg<std::string>(call, "url"));
  return Body([url = std::move(url)] { return answer(shell::server_url_warning(url)); });
}

Result<Body> prepare_maybe_support_prompt(const Call& call) {
  return Body([&state = call.state] {
    return answer_result(with_config(state, [paths = state.paths()](records::Config& config) {
      // The clock is passed in, so the shell function takes its time from the caller.
      return shell::maybe_support_prompt(config, paths, records::real_clock());
    }));
  });
}

Result<Body> prepare_foreign_data(const Call& call) {
  return Body([&state = call.state] { return answer(shell::foreign_data(state.data_dir)); });
}

Result<Body> prepare_read_license(const Call&) {
  return Body([] { return answer(shell::read_license()); });
}

}  // namespace th::commands::detail
