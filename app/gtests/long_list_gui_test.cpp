// The timer screen of the real window under Xvfb over a long history: the page draws only the rows of
// its screen, the summary counts every entry, and a scroll far down shows the rows there. Snapshots for
// a person to look at: app/gui-long-list.png (the top) and app/gui-long-list-middle.png.
#include <gtest/gtest.h>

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

constexpr int kRows = 30000;

// A hundred entries a day over the first 300 days of 2025, of forty tasks, two clients and three projects.
void write_csv(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "Client,Project,Task,Description,Billable,Start date,Start time,End date,End time\r\n";
  for (int row = 0; row < kRows; ++row) {
    const int day = row % 300, slot = row / 300;
    const int month = 1 + day / 28, date = 1 + day % 28;
    char line[200];
    std::snprintf(line, sizeof line, "%s,%s,Task %d,,No,2025-%02d-%02d,%02d:%02d:00,2025-%02d-%02d,%02d:%02d:40\r\n",
                  row % 2 ? "Acme" : "Globex", row % 3 ? "Site" : "Audit", row % 40, month, date, 7 + slot / 10,
                  slot % 10 * 5, month, date, 7 + slot / 10, slot % 10 * 5);
    out << line;
  }
}

constexpr std::string_view kPrepare = R"(
  const bridge = window.__TALLYHOUR__;
  const { user } = await bridge.invoke('login_online', { login: 'ann', password: 'correct-horse' });
  await bridge.invoke('save_device_language', { language: 'en' });
  const settings = await bridge.invoke('get_settings', { userId: user.id });
  await bridge.invoke('save_settings', { userId: user.id, settings: { ...settings, language: 'en' } });
  const channel = { id: 92, deliver: () => {}, toJSON: () => ({ __channel: 92 }) };
  const answer = await bridge.invoke('import_toggl_csv', { userId: user.id, path: PATH, mapping: {}, onProgress: channel });
  await bridge.invoke('save_ui_state', { userId: user.id, uiState: JSON.stringify({ period_filter: 'all', grouping: 'day' }) });
  setTimeout(() => location.reload(), 0);
  return answer.imported;)";

// What the list shows: the summary's number, the rows drawn, the first group's head, and whether
// the scroll area stands for far more rows than are drawn.
constexpr std::string_view kListState = R"(
  const list = document.querySelector('.th-list-scroll');
  const rows = document.querySelectorAll('[data-th-slot]').length;
  const head = document.querySelector('[data-th-group]')?.getAttribute('data-th-group') ?? '';
  return [document.querySelector('[data-th-count]').textContent.replace(/\D/g, ''), rows < 80, rows > 5,
          list.scrollHeight > 40 * list.clientHeight, head].join(' ');)";

TEST(LongListWindow, DrawsTheRowsOfItsScreenOverThirtyThousandEntries) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  const std::filesystem::path data_dir = private_folder("th_long_list_gui");
  ASSERT_FALSE(data_dir.empty());
  const std::filesystem::path csv = data_dir / "entries.csv";
  write_csv(csv);
  std::string prepare(kPrepare);
  prepare.replace(prepare.find("PATH"), 4, quoted(csv.string()));

  const int status = run_window(data_dir, [&](webview::WebView& view) {
    ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s));
    ASSERT_EQ(page(view, prepare), std::to_string(kRows));
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('input[name=\"login\"]')", "true", 30s));
    (void)page(view, sign_in_form("ann", "correct-horse"));
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('[data-th-slot]')", "true", 60s));
    // The offer to take the computer's zone, when the account keeps another.
    (void)page(view, "document.querySelector('.th-modal-backdrop button')?.click(); return 1;");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(page(view, kListState), "\"30000 true true true 2025-11-20\"");
    EXPECT_TRUE(snapshot_saved(view, std::string(TH_BINARY_DIR) + "/app/gui-long-list.png"));

    // Half way down: the rows there come, and still only a screen of them.
    (void)page(view, R"(
      const list = document.querySelector('.th-list-scroll');
      list.scrollTop = list.scrollHeight / 2;
      return 1;)");
    EXPECT_TRUE(wait_for(view,
                         "return document.querySelector('[data-th-group]')?.getAttribute('data-th-group') < '2025-07'",
                         "true", 10s));
    std::this_thread::sleep_for(500ms);
    const std::string middle = page(view, kListState);
    EXPECT_EQ(middle.substr(0, 22), "\"30000 true true true ") << middle;
    EXPECT_TRUE(snapshot_saved(view, std::string(TH_BINARY_DIR) + "/app/gui-long-list-middle.png"));
  });
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace th::app
