// The page's own controls in the real GTK web view under Xvfb, in every theme: drop-downs and check
// boxes take the theme's colours instead of the system's grey widgets, and no screen visited shows a
// native select. Snapshots per theme are kept in the build folder (app/gui-theme-<id>.png and
// app/gui-theme-<id>-export.png) for a person to look at.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "app/desktop.hpp"
#include "app/gtests/window_test_support.hpp"
#include "records/config.hpp"
#include "webview/gtk_testing.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using namespace window_test;

struct Theme {
  const char* id;
  bool dark;
};
constexpr Theme themes[] = {
    {"slate", true},          {"midnight", true},     {"nord", true},           {"dracula", true},
    {"one_dark", true},       {"gruvbox_dark", true}, {"tokyo_night", true},    {"monokai", true},
    {"solarized_dark", true}, {"rose_pine", true},    {"light", false},         {"solarized_light", false},
    {"github_light", false},  {"one_light", false},   {"gruvbox_light", false}, {"nord_light", false},
    {"sepia", false},         {"mint", false},        {"lavender", false},      {"paper", false},
};

// The colours the engine computed for a drop-down, a check box and the page, as one text.
constexpr const char* control_colours = R"(
  const select = document.querySelector('.th-lb-button');
  const box = document.querySelector('input[type="checkbox"]');
  const look = (el) => { const s = getComputedStyle(el); return s.appearance + ' ' + s.backgroundColor; };
  return look(select) + ' | ' + look(box) + ' | ' + getComputedStyle(document.body).backgroundColor
    + ' | ' + getComputedStyle(document.documentElement).colorScheme;)";

// The number of native selects on the screen, and whether an open list wears its dialog's ground.
constexpr const char* open_list_look = R"(
  const list = document.querySelector('[role="listbox"]');
  const box = document.querySelector('[data-th-export]');
  return document.querySelectorAll('select').length + ' '
    + (getComputedStyle(list).backgroundColor === getComputedStyle(box).backgroundColor);)";

TEST(ThemedControls, EveryThemeColoursDropDownsAndCheckBoxes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  const std::filesystem::path data_dir = private_folder("th_themes_gui");
  ASSERT_FALSE(data_dir.empty());
  const int status = run_window(data_dir, [&](webview::WebView& view) {
    ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s));
    const std::string user = page(view, R"(
      const bridge = window.__TALLYHOUR__;
      const { user } = await bridge.invoke('login_online', { login: 'ann', password: 'correct-horse' });
      await bridge.invoke('save_device_language', { language: 'en' });
      await bridge.invoke('start_timer', { userId: user.id, task: 'Themes', tagIds: [] });
      await bridge.invoke('stop_timer', { userId: user.id });
      return user.id;)");
    ASSERT_EQ(user.front(), '"') << user;
    for (const Theme& theme : themes) {
      SCOPED_TRACE(theme.id);
      const std::string id = theme.id;
      ASSERT_EQ(page(view, "const bridge = window.__TALLYHOUR__; const userId = " + user + R"(;
        const settings = await bridge.invoke('get_settings', { userId });
        await bridge.invoke('save_settings', { userId, settings: { ...settings, language: 'en', theme: ')" +
                               id + R"(' } });
        await bridge.invoke('save_device_theme', { theme: ')" +
                               id + R"(' });
        setTimeout(() => location.reload(), 0);
        return 1;)"),
                "1");
      ASSERT_TRUE(wait_for(view, "return !!document.querySelector('input[name=\"login\"]')", "true", 30s));
      (void)page(view, sign_in_form("ann", "correct-horse"));
      ASSERT_TRUE(wait_for(view, "return !!document.querySelector('.th-entry[data-entry-id]')", "true", 30s));
      // The entry's editor shows the check box and the time fields next to the sidebar's drop-downs.
      (void)page(view, "document.querySelector('.th-entry[data-entry-id]').click(); return 1;");
      ASSERT_TRUE(wait_for(view, "return !!document.querySelector('[data-th-editor]')", "true", 10s));
      EXPECT_EQ(page(view, "return document.documentElement.dataset.theme"), theme.dark ? "\"dark\"" : "\"light\"");
      const std::string colours = page(view, control_colours);
      // Neither control is left to the system's look, and both sit on the theme's own colours.
      EXPECT_EQ(colours.find("auto"), std::string::npos) << colours;
      EXPECT_EQ(colours.find("menulist"), std::string::npos) << colours;
      EXPECT_NE(colours.find(theme.dark ? "| dark\"" : "| light\""), std::string::npos) << colours;
      EXPECT_EQ(page(view, "return document.querySelectorAll('select').length"), "0")
          << "a native select on the timer screen";
      // A ticked box beside the empty ones; the editor is never saved.
      (void)page(view, "document.querySelector('[data-th-editor] input[type=\"checkbox\"]').click(); return 1;");
      std::this_thread::sleep_for(300ms);
      const std::string shot = std::string(TH_BINARY_DIR) + "/app/gui-theme-" + id + ".png";
      EXPECT_TRUE(snapshot_saved(view, shot));
      EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0u, 2000u);

      // The export dialog's drop-downs, one of them open over the dialog.
      (void)page(view, R"(
        [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Export').click();
        return 1;)");
      ASSERT_TRUE(
          wait_for(view, "return !!document.querySelector('[data-th-export] [name=\"export_period\"]')", "true", 10s));
      (void)page(view, "document.querySelector('[data-th-export] [name=\"export_period\"]').click(); return 1;");
      ASSERT_TRUE(wait_for(view, "return !!document.querySelector('[role=\"listbox\"]')", "true", 10s));
      EXPECT_EQ(page(view, open_list_look), "\"0 true\"") << "native selects, and the list on the dialog's ground";
      std::this_thread::sleep_for(300ms);
      const std::string export_shot = std::string(TH_BINARY_DIR) + "/app/gui-theme-" + id + "-export.png";
      EXPECT_TRUE(snapshot_saved(view, export_shot));
    }
  });
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(data_dir);
}

// GTK's dark preference is the configured theme's as soon as the window exists, before the page has
// run, and the page's own later ask leaves it so. A snapshot per case: app/gui-window-theme-<id>.png.
TEST(WindowTheme, TheWindowOpensInTheConfiguredTheme) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  for (const Theme& theme : {Theme{"paper", false}, Theme{"dracula", true}}) {
    SCOPED_TRACE(theme.id);
    const std::filesystem::path data_dir = private_folder("th_window_theme");
    ASSERT_FALSE(data_dir.empty());
    records::Config config = records::default_config();
    config.theme = theme.id;
    config.language = "en";
    std::ofstream(data_dir / "config.json") << records::write_config_pretty(config);
    gboolean dark_at_open = !theme.dark;
    gboolean dark_later = !theme.dark;
    window_test::WindowSetup setup;
    setup.on_window = [&](webview::WebView&) {
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark_at_open, nullptr);
    };
    const int status = run_window(
        data_dir,
        [&](webview::WebView& view) {
          ASSERT_TRUE(wait_for(view, "return document.getElementById('app')?.childElementCount > 0", "true", 60s));
          // Past the first painted screen, when the page sends its own theme.
          std::this_thread::sleep_for(2s);
          EXPECT_EQ(page(view, "return document.documentElement.dataset.theme"), theme.dark ? "\"dark\"" : "\"light\"");
          const std::string shot = std::string(TH_BINARY_DIR) + "/app/gui-window-theme-" + theme.id + ".png";
          EXPECT_TRUE(snapshot_saved(view, shot));
          auto state = view.window_state("main");
          EXPECT_EQ(state ? state->theme : "", theme.dark ? "dark" : "light");
        },
        std::move(setup));
    // Read on the loop's thread, now that the loop is over.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark_later, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(!!dark_at_open, theme.dark) << "GTK's preference when the window opened";
    EXPECT_EQ(!!dark_later, theme.dark) << "GTK's preference once the page set its theme";
    std::filesystem::remove_all(data_dir);
  }
}

}  // namespace
}  // namespace th::app
