// The application context: identity, the main window and the allow list of the shell's own commands.
#include <gtest/gtest.h>

#include <map>

#include "test_support/version.hpp"
#include "ui/app_context.hpp"

namespace th::ui {
namespace {

// Checks the built context against literal values, then uses it to exercise the shell command
// check. One test compares the identity, window and icon, one counts the allowed commands and
// their order, and one asks for single commands from different windows and pages. Each test builds
// its own context, so they can run in any order.
TEST(AppContext, IdentityAndMainWindow) {
  const AppContext context = build_app_context_thunk();
  EXPECT_EQ(context.product_name, "Tallyhour");
  EXPECT_EQ(context.version_text, th::test_support::version_text());
  EXPECT_EQ(context.version.minor, 11);
  EXPECT_EQ(context.identifier, "com.tallyhour.desktop");
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Tallyhour");
  EXPECT_EQ(main.width, 1024);
  EXPECT_EQ(main.height, 720);
  EXPECT_EQ(main.min_width, 400);
  EXPECT_EQ(main.min_height, 400);
  // 32 rows of 32 pixels with 4 bytes each.
  EXPECT_EQ(context.default_window_icon.size(), 4096u);
  EXPECT_EQ(context.default_window_icon[3], 0);  // the corner is transparent
  // The alpha byte at row 16, column 4. Its doubled offsets are -23 and 1, so the squared distance
  // is 530, inside the disc's limit of 900.
  EXPECT_EQ(context.default_window_icon[(16 * 32 + 4) * 4 + 3], 0xff);
  EXPECT_EQ(json::write(context.plugins), R"({"deep-link":{"desktop":{"schemes":["tallyhour"]}}})");
}

TEST(AppContext, AllowListHas126CommandsSortedByPlugin) {
  const AppContext context = build_app_context();
  ASSERT_EQ(context.allowed.size(), 126u);
  std::map<std::string, int> per_plugin;
  for (size_t i = 0; i < context.allowed.size(); ++i) {
    const std::string& name = context.allowed[i].name;
    if (i > 0) {
      // Strictly less, so this rules out duplicate names as well as a wrong order.
      EXPECT_LT(context.allowed[i - 1].name, name);
    }
    // Stops the test before the substr below could start past the end of a short name.
    ASSERT_TRUE(name.starts_with("plugin:"));
    // 7 is the length of "plugin:". In "plugin:tray|new" the bar is at 11, so 4 characters are
    // taken and "tray" is counted.
    per_plugin[name.substr(7, name.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {
      {"app", 8},  {"deep-link", 1}, {"dialog", 3},     {"event", 4}, {"global-shortcut", 4},
      {"image", 5}, {"menu", 22},     {"notification", 17}, {"path", 8}, {"resources", 1},
      {"tray", 12}, {"webview", 4},   {"window", 37},
  };
  // Comparing whole maps also catches a plugin that is missing or was added. A command added to
  // the table has to change both its count here and the total of 126.
  EXPECT_EQ(per_plugin, expected);
}

// Each refused row breaks one condition or changes the spelling slightly, such as a capital
// letter, a trailing space or a lost prefix, which shows that names are matched exactly.
TEST(AppContext, ShellCommandsAreCheckedPerWindowAndPage) {
  const AppContext context = build_app_context();
  struct Case {
    const char* name;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      // admitted
      {"plugin:window|show", "main", true, true},
      {"plugin:window|set_size", "main", true, true},
      {"plugin:dialog|save", "main", true, true},
      {"plugin:global-shortcut|register", "picker", true, true},
      {"plugin:notification|notify", "main", true, true},
      // refused: not listed, another window, a foreign page, near misses
      {"plugin:window|close", "main", true, false},
      {"plugin:window|hide", "main", true, false},
      {"plugin:window|minimize", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|show", "settings", true, false},
      {"plugin:window|show", "", true, false},
      {"plugin:window|show", "main", false, false},
      {"plugin:Window|show", "main", true, false},
      {"plugin:window|show ", "main", true, false},
      {"window|show", "main", true, false},
      {"app_version", "main", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.window);
    EXPECT_EQ(shell_command_allowed(context, c.name, c.window, c.local), c.allowed);
  }
}

}  // namespace
}  // namespace th::ui
