// The long-task card in the real GTK web view under Xvfb while a long delete runs with the settings
// open, in Russian: its title is whole, and it covers neither the sidebar's buttons nor the settings.
// The snapshot stays in the build folder (app/gui-long-task-card.png) for a person to look at.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/desktop.hpp"
#include "app/gtests/window_test_support.hpp"
#include "webview/gtk_testing.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using namespace window_test;

// This test has always asked the page twice as often as the other window tests; it keeps doing so.
constexpr auto kPoll = 50ms;

// Enough rows that deleting them keeps the card on screen while it is measured.
constexpr int kRows = 50000;

void write_csv(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "User,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time\r\n";
  for (int row = 0; row < kRows; ++row) {
    // Each row a start of its own: 28 days × 720 minutes a month.
    const int day = row % 28 + 1, minute = row / 28 % 720, month = row / (28 * 720) + 1;
    char line[200];
    std::snprintf(
        line, sizeof line,
        "Anna,anna@example.com,Acme,Site,Task %d,,No,2025-%02d-%02d,%02d:%02d:00,2025-%02d-%02d,%02d:%02d:30\r\n",
        row % 300, month, day, 8 + minute / 60, minute % 60, month, day, 8 + minute / 60, minute % 60);
    out << line;
  }
}

// Whether the card's boxes meet the sidebar's foot or the settings box, and whether its title is cut.
constexpr const char* kCardLayout = R"(
  const rect = (el) => el.getBoundingClientRect();
  const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const card = rect(document.querySelector('.th-long-tasks'));
  const foot = rect(document.querySelector('.th-side-foot'));
  const settings = rect(document.querySelector('[data-th-settings]'));
  const name = document.querySelector('.th-long-task-name');
  return [meet(card, foot), meet(card, settings), name.scrollWidth <= name.clientWidth, name.textContent].join('|');)";

TEST(LongTaskCard, StaysWholeAndClearOfTheSidebarButtonsAndTheSettings) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  const std::filesystem::path data_dir = private_folder("th_long_task_gui");
  ASSERT_FALSE(data_dir.empty());
  const std::filesystem::path csv = data_dir / "entries.csv";
  write_csv(csv);

  const int status = run_window(data_dir, [&](webview::WebView& view) {
    ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s, kPoll));
    const std::string imported = page(view, R"(
      const bridge = window.__TALLYHOUR__;
      const { user } = await bridge.invoke('login_online', { login: 'ann', password: 'correct-horse' });
      const settings = await bridge.invoke('get_settings', { userId: user.id });
      await bridge.invoke('save_settings', { userId: user.id, settings: { ...settings, language: 'ru' } });
      await bridge.invoke('save_device_language', { language: 'ru' });
      const channel = { id: 7, deliver: () => {}, toJSON: () => ({ __channel: 7 }) };
      const answer = await bridge.invoke('import_toggl_csv', { userId: user.id, path: )" +
                                                quoted(csv.string()) + R"(, mapping: {}, onProgress: channel });
      setTimeout(() => location.reload(), 0);
      return answer.imported;)");
    ASSERT_EQ(imported, std::to_string(kRows));
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('input[name=\"login\"]')", "true", 30s, kPoll));
    (void)page(view, sign_in_form("ann", "correct-horse"));
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('.th-side-foot')", "true", 30s, kPoll));

    // Settings › Danger zone: every entry counted, then deleted.
    (void)page(view, R"(
      [...document.querySelectorAll('.th-side-foot button')].find((b) => b.textContent.trim() === 'Настройки').click();
      return 1;)");
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('[data-th-tab=\"danger\"]')", "true", 10s, kPoll));
    (void)page(view, "document.querySelector('[data-th-tab=\"danger\"]').click(); return 1;");
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('[name=\"delete_period\"]')", "true", 10s, kPoll));
    (void)page(view, "document.querySelector('[name=\"delete_period\"]').click(); return 1;");
    ASSERT_TRUE(
        wait_for(view, "return !!document.querySelector('[role=\"option\"][data-value=\"all\"]')", "true", 10s, kPoll));
    (void)page(view, R"(
      document.querySelector('[role="option"][data-value="all"]').click();
      setTimeout(() => [...document.querySelectorAll('[data-th-delete-period] button')]
        .find((b) => b.textContent.trim() === 'Посчитать записи').click(), 100);
      return 1;)");
    ASSERT_TRUE(wait_for(view, "return document.querySelector('[data-th-delete-entries]')?.disabled === false", "true",
                         30s, kPoll));
    (void)page(view, "document.querySelector('[data-th-delete-entries]').click(); return 1;");
    ASSERT_TRUE(
        wait_for(view, "return !!document.querySelector('[role=\"alertdialog\"] .th-btn-danger')", "true", 10s, kPoll));
    (void)page(view, "document.querySelector('[role=\"alertdialog\"] .th-btn-danger').click(); return 1;");
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('.th-long-task')", "true", 30s, kPoll));

    const std::string layout = page(view, kCardLayout);
    const std::string shot = std::string(TH_BINARY_DIR) + "/app/gui-long-task-card.png";
    EXPECT_TRUE(snapshot_saved(view, shot));
    EXPECT_EQ(layout, "\"false|false|true|Удаление записей\"")
        << "the card meets the sidebar's foot | the settings | its title is whole | the title";
    // The delete finishes before the window goes.
    EXPECT_TRUE(wait_for(view, "return !document.querySelector('.th-long-task')", "true", 200s, kPoll));
  });
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace th::app
