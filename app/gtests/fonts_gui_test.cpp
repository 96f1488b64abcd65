// The page's font lists in the real GTK web view under Xvfb: the lists it sets on the root hold none
// of the names the web view would look up and reject (system-ui, ui-monospace: this system's font
// configuration binds neither), and they draw every size and weight in the fonts the designed lists
// draw.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/gtests/window_test_support.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using namespace window_test;

// The designed lists (FONT_LISTS in the page's lib/theme/fonts.ts) beside the root's own, measured
// in the same text at each size and weight; "same" or the first difference.
constexpr const char* same_fonts = R"(
  const designed = {
    sans: 'Inter, system-ui, Avenir, Helvetica, Arial, sans-serif',
    mono: "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, 'Liberation Mono', 'Courier New', monospace",
  };
  const root = getComputedStyle(document.documentElement);
  const kept = { sans: root.fontFamily, mono: root.getPropertyValue('--th-font-mono').trim() };
  const width = (family, size, weight) => {
    const span = document.createElement('span');
    span.style.cssText = `font-family: ${family}; font-size: ${size}px; font-weight: ${weight}; white-space: pre`;
    span.textContent = 'Hamburgefonstiv 0123 Задача ₽ — 00:15:00';
    document.body.append(span);
    const w = span.getBoundingClientRect().width;
    span.remove();
    return w;
  };
  for (const kind of ['sans', 'mono'])
    for (const size of [11, 13, 16, 24])
      for (const weight of [400, 600, 700]) {
        const a = width(designed[kind], size, weight), b = width(kept[kind], size, weight);
        if (Math.abs(a - b) > 0.01) return `${kind} ${size}px ${weight}: ${a} against ${b} (${kept[kind]})`;
      }
  return 'same';)";

TEST(FontListsWindow, TheRootListsDropTheRejectedNamesAndDrawTheDesignedFonts) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  const std::filesystem::path data_dir = private_folder("th_fonts_gui");
  ASSERT_FALSE(data_dir.empty());
  const int status = run_window(data_dir, [&](webview::WebView& view) {
    ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s));
    // The lists are set once the program has answered which names it has fonts for.
    ASSERT_TRUE(wait_for(view, "return document.documentElement.style.fontFamily !== ''", "true", 10s));
    const std::string lists = page(view,
                                   "const s = document.documentElement.style; return s.fontFamily + ' | ' + "
                                   "s.getPropertyValue('--th-font-mono');");
    EXPECT_EQ(lists.find("system-ui"), std::string::npos) << lists;
    EXPECT_EQ(lists.find("ui-monospace"), std::string::npos) << lists;
    EXPECT_NE(lists.find("sans-serif"), std::string::npos) << lists;
    EXPECT_NE(lists.find("monospace"), std::string::npos) << lists;
    EXPECT_EQ(page(view, same_fonts), "\"same\"");
  });
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace th::app
