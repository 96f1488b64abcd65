// The fixed description of the desktop program that the web-view shell opens: identity, window, icons, allow list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/json.hpp"

namespace th::ui {

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct WindowConfig {
  std::string label;
  std::string page;  // relative to the program's own asset scheme
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  bool file_drop = true;
  std::optional<std::string> theme;  // "light" or "dark" from the first frame; unset follows the system
};

// The page may call a shell command only when it is listed, from a listed
// window, on a page the program serves itself.
struct AllowedCommand {
  std::string name;  // "plugin:window|show"
  std::vector<std::string> windows;
  bool local_pages_only = true;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  Version version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::vector<WindowConfig> windows;
  std::string dev_url;        // the page's development server, unused by release builds
  std::string frontend_dist;  // the page's build output, relative to the program's sources
  std::vector<std::string> icons;
  int icon_width = 0;
  int icon_height = 0;
  std::span<const std::uint8_t> default_window_icon;  // raw 8-bit RGBA, row by row
  json::Value plugins;                                // {"deep-link":{"desktop":{"schemes":["tallyhour"]}}}
  std::vector<std::string> deep_link_schemes;
  std::vector<AllowedCommand> allowed;  // sorted by name
};

// Built from constants; it cannot fail.
AppContext build_app_context();
// The body of the 8 MiB context thread.
AppContext build_app_context_thunk();

// Whether the page in `window` may call the shell command `name` ("plugin:x|y").
// The program's own commands are not shell commands and are never checked here.
bool shell_command_allowed(const AppContext& context, std::string_view name, std::string_view window, bool local_page);

// "plugin:window|show" for ("window", "show").
std::string shell_command_name(std::string_view plugin, std::string_view command);

}  // namespace th::ui
