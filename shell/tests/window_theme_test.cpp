// The window's theme for the device configuration's theme, and the light themes the page itself knows.
#include "shell/window_theme.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace th::shell {
namespace {

TEST(WindowTheme, LightThemesAreLightAndEverythingElseDark) {
  struct Case {
    const char* theme;
    const char* window;
  } cases[] = {
      {"light", "light"}, {"paper", "light"}, {"nord_light", "light"}, {"slate", "dark"},   {"nord", "dark"},
      {"", "dark"},       {"custom", "dark"}, {"Light", "dark"},       {"no_such", "dark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    EXPECT_EQ(window_theme_for(c.theme), c.window);
  }
}

// Each of the page's presets, read from its own source, gets the window theme the page draws it in.
TEST(WindowTheme, MatchesThePagesPresets) {
  std::ifstream file(std::string(TH_SOURCE_DIR) + "/ui/src/lib/theme/theme.ts");
  ASSERT_TRUE(file) << "the page's theme list";
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  const std::regex preset(R"(preset\('([a-z_]+)', '[^']*', (true|false),)");
  int seen = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), preset); it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[1];
    SCOPED_TRACE(id);
    EXPECT_EQ(window_theme_for(id), (*it)[2] == "true" ? "dark" : "light");
    ++seen;
  }
  EXPECT_GE(seen, 20);
}

}  // namespace
}  // namespace th::shell
