// Builds the application context from constants; the window icon is drawn at compile time.
#include "ui/app_context.hpp"

#include <algorithm>

#include "th/version.hpp"

namespace th::ui {
namespace {

// Fills in the fixed description of the desktop program and answers which shell commands a window
// may call. build_app_context writes the identity, window, page and icon values, then flattens the
// per-plugin table into one list of full command names and sorts it. shell_command_allowed
// searches that list by halves, so its answers hold only for a context whose list is sorted. The
// tables are constant, and no function keeps state between calls.
constexpr int kIconSize = 32;

// A clock face: a teal disc with a light rim and two hands. Pure integer maths
// so it is evaluated by the compiler and stored raw, like a decoded PNG.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Distances in half pixels from the centre (15.5, 15.5).
      const int dx = 2 * x - 31;
      const int dy = 2 * y - 31;
      // Doubling keeps the centre, which falls between pixels, in whole numbers: column 0 gives
      // -31, column 15 gives -1 and column 16 gives 1.
      const int distance2 = dx * dx + dy * dy;
      std::uint8_t r = 0, g = 0, b = 0, a = 0;
      // The limits are doubled too, so 30 means a radius of 15 pixels. A corner pixel has 31 * 31
      // + 31 * 31 = 1922, which is over 900, and stays fully transparent.
      if (distance2 <= 30 * 30) {
        r = 0x0f, g = 0x76, b = 0x6e, a = 0xff;
        if (distance2 >= 26 * 26) r = 0xe2, g = 0xe8, b = 0xf0;
        // Offsets are odd, so this covers columns 15 and 16 in rows 8 to 16. The minute hand
        // covers rows 15 and 16 in columns 15 to 25. Both end inside the rim.
        const bool hour_hand = dx >= -1 && dx <= 1 && dy <= 1 && dy >= -16;
        const bool minute_hand = dy >= -1 && dy <= 1 && dx >= -1 && dx <= 20;
        if (hour_hand || minute_hand) r = 0xf8, g = 0xfa, b = 0xfc;
      }
      const int at = (y * kIconSize + x) * 4;
      pixels[at] = r;
      pixels[at + 1] = g;
      pixels[at + 2] = b;
      pixels[at + 3] = a;
    }
  }
  return pixels;
}

constexpr auto kWindowIcon = draw_icon();

// The initializer_list does not own its strings. Its backing array lives as long as the program
// because kAllowed is brace-initialised at namespace scope.
struct PluginCommands {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// The resolved allow list, by plugin: the core default sets, the dialog,
// notification and deep-link default sets, nine more window commands and the
// four global-shortcut commands (126 in all).
const PluginCommands kAllowed[] = {
    {"app",
     {"name", "version", "identifier", "bundle_type", "supports_multiple_windows", "register_listener",
      "remove_listener", "shell_version"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"get_all_windows",
      "scale_factor",
      "inner_position",
      "outer_position",
      "inner_size",
      "outer_size",
      "is_fullscreen",
      "is_minimized",
      "is_maximized",
      "is_focused",
      "is_decorated",
      "is_resizable",
      "is_maximizable",
      "is_minimizable",
      "is_closable",
      "is_visible",
      "is_enabled",
      "title",
      "current_monitor",
      "primary_monitor",
      "monitor_from_point",
      "available_monitors",
      "cursor_position",
      "theme",
      "is_always_on_top",
      "activity_name",
      "scene_identifier",
      "internal_toggle_maximize",
      "show",
      "set_focus",
      "unminimize",
      "maximize",
      "unmaximize",
      "set_position",
      "set_size",
      "set_size_constraints",
      "set_theme"}},
};

}  // namespace

// Joins the parts as they are, without checks or escaping. The list is filled with names made
// here, so a lookup must use exactly this form.
std::string shell_command_name(std::string_view plugin, std::string_view command) {
  std::string name = "plugin:";
  name += plugin;
  name += '|';
  name += command;
  return name;
}

AppContext build_app_context() {
  AppContext context;
  context.product_name = "Tallyhour";
  context.version_text = std::string(kProgramVersion);
  // Written by hand and not parsed from version_text, so a new version has to be entered here as
  // well.
  context.version = {0, 11, 28};
  context.identifier = "com.tallyhour.desktop";
  context.package_name = "tallyhour";
  context.authors = "Tallyhour";
  context.description = "Tallyhour desktop client";

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Tallyhour";
  main.width = 1024;
  main.height = 720;
  main.min_width = 400;
  main.min_height = 400;
  context.windows.push_back(std::move(main));

  context.dev_url = "http://localhost:1420";
  context.frontend_dist = "../dist";
  context.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  context.icon_width = kIconSize;
  context.icon_height = kIconSize;
  // Only a view is stored. It stays valid for copies of the context too, because the pixel array
  // has static storage.
  context.default_window_icon = kWindowIcon;

  context.deep_link_schemes = {"tallyhour"};
  context.plugins = json::Value::object();
  // The same scheme stands in deep_link_schemes above, so the two have to change together.
  context.plugins["deep-link"]["desktop"]["schemes"] = json::Value::array({"tallyhour"});

  // Each command is granted to both windows and to local pages only; a narrower grant for one
  // command would need its own entry.
  for (const PluginCommands& group : kAllowed) {
    for (std::string_view command : group.commands) {
      context.allowed.push_back({shell_command_name(group.plugin, command), {"main", "picker"}, true});
    }
  }
  // The table is grouped for reading and its window commands are not in alphabetical order, so the
  // binary search in shell_command_allowed depends on this sort.
  std::sort(context.allowed.begin(), context.allowed.end(),
            [](const AllowedCommand& a, const AllowedCommand& b) { return a.name < b.name; });
  return context;
}

AppContext build_app_context_thunk() { return build_app_context(); }

// Refuses by default: the name, the page's origin and the window must all pass. Only the first
// entry with a given name is looked at, so names have to be unique in the list.
bool shell_command_allowed(const AppContext& context, std::string_view name, std::string_view window, bool local_page) {
  const auto it = std::lower_bound(context.allowed.begin(), context.allowed.end(), name,
                                   [](const AllowedCommand& entry, std::string_view key) { return entry.name < key; });
  // The search stops at the first name not below the key, which may be another command:
  // "plugin:window|hide" lands on "plugin:window|inner_position" and is refused here.
  if (it == context.allowed.end() || it->name != name) return false;
  if (it->local_pages_only && !local_page) return false;
  // Labels are compared whole and by case, so an empty label matches neither "main" nor "picker".
  return std::find(it->windows.begin(), it->windows.end(), window) != it->windows.end();
}

}  // namespace th::ui
