// The Windows-only desktop commands: the probes as the build's platform answers them; the colour picker is absent here, so the interface falls back.
#include <cstdint>
#include <vector>

#include "commands/detail/handlers.hpp"
#include "windows/probes.hpp"

namespace th::commands::detail {
namespace {

// cancel_color_pick: nothing to do here.
Result<Body> do_nothing() {
  return Body([] { return answer_null(); });
}

}  // namespace

Result<Body> prepare_color_pick_available(const Call&) {
  return Body([] { return answer(false); });
}

Result<Body> prepare_start_color_pick(const Call&) {
  // Looked up when the call runs, so the language in force then is used.
  return Body([] { return failure(state::tr("screen.windows_only")); });
}

Result<Body> prepare_cancel_color_pick(const Call&) { return do_nothing(); }

Result<Body> prepare_play_system_sound(const Call&) {
  return Body([] {
    windows::play_system_sound();
    return answer_null();
  });
}

Result<Body> prepare_magnifier(const Call& call) {
  // Read though unused: the interface gets the same refusals on every build.
  TH_TRY_VOID(arg<std::int32_t>(call, "cx"));
  TH_TRY_VOID(arg<std::int32_t>(call, "cy"));
  return Body([] { return answer(std::vector<std::uint8_t>{}); });
}

Result<Body> prepare_idle_seconds(const Call&) {
  return Body([] { return answer(std::uint64_t{windows::idle_seconds()}); });
}

Result<Body> prepare_active_window_key(const Call&) {
  return Body([] { return answer(windows::active_window_key(windows::active_window_probe())); });
}

}  // namespace th::commands::detail
