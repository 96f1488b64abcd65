// The window's theme from the device configuration, known before the page runs.
#include "shell/window_theme.hpp"

#include <algorithm>
#include <array>

namespace th::shell {
namespace {

// The page's light themes (ui/src/lib/theme/theme.ts); a test keeps the two lists the same.
constexpr std::array<std::string_view, 10> kLightThemes = {
    "light",      "solarized_light", "github_light", "one_light", "gruvbox_light",
    "nord_light", "sepia",           "mint",         "lavender",  "paper",
};

}  // namespace

std::string window_theme_for(std::string_view theme_id) {
  return std::ranges::find(kLightThemes, theme_id) != kLightThemes.end() ? "light" : "dark";
}

}  // namespace th::shell
