// The colour picker's Win32 side: the hook thread's system calls, the screen and the hook procedure.
#pragma once

#include "windows/picker.hpp"

namespace th::windows {

// The hook thread's calls on Win32. One process-wide picker: the hook
// procedure finds it through the instance made by make_win32_picker().
class Win32PickerSystem final : public PickerSystem {
 public:
  std::optional<ScreenPoint> cursor_position() override;
  std::expected<std::uint32_t, std::uint32_t> install_mouse_hook() override;
  void run_hook_loop() override;
  void post_quit(std::uint32_t thread_id) override;
};

// The process's picker on Win32, made once with the host given the first time.
ColorPicker& win32_color_picker(PickerHost& host);

// One pixel of the screen as "#rrggbb"; none when it cannot be read.
std::optional<std::string> sample_screen_colour(ScreenPoint point);
// The virtual screen of every monitor, from the system metrics.
VirtualScreen read_virtual_screen();
// The 21 × 21 square around (cx, cy) as red, green, blue, alpha bytes; all
// zeros when the screen cannot be copied.
std::vector<std::uint8_t> capture_magnifier(ScreenPoint centre);

}  // namespace th::windows
