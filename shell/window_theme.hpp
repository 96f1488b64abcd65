// The window's theme ("light" or "dark") for a theme the device configuration names.
#pragma once

#include <string>
#include <string_view>

namespace th::shell {

// The page's light themes are listed here; every other name, an empty one and an unknown one
// included, is drawn dark by the page, so its window is dark too.
std::string window_theme_for(std::string_view theme_id);

}  // namespace th::shell
