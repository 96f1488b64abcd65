// The probes on a system without them: what the Linux build answers.
#include "windows/probes.hpp"

namespace th::windows {

std::optional<ActiveWindow> active_window_probe() { return std::nullopt; }
std::uint32_t idle_seconds() { return 0; }
void play_system_sound() {}
// 0 is the system's "cannot tell", which gives no warning.
std::uint32_t drive_type_probe(std::string_view) { return 0; }

}  // namespace th::windows
