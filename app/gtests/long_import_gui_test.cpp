// The desktop window under Xvfb while a long import runs: the page keeps painting its advancing progress and the probe answers.
#include <gtest/gtest.h>

#include <chrono>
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
using webview::testing::evaluate_in_page;
using namespace window_test;

constexpr int kRows = 20000;

void write_csv(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "User,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time\r\n";
  for (int row = 0; row < kRows; ++row) {
    const int day = row % 28 + 1, minute = row / 28 % 720;
    char line[200];
    std::snprintf(line, sizeof line,
                  "Anna,anna@example.com,Acme,Site,Task %d,,No,2025-02-%02d,%02d:%02d:00,2025-02-%02d,%02d:%02d:30\r\n",
                  row % 300, day, 8 + minute / 60, minute % 60, day, 8 + minute / 60, minute % 60);
    out << line;
  }
}

// In animation frames the page notes every value its progress bar holds;
// beside the import a probe command goes out every 50 ms.
constexpr std::string_view kImportScript = R"(
  const bridge = window.__TALLYHOUR__;
  const bar = document.createElement('progress');
  bar.max = TOTAL;
  bar.value = 0;
  document.body.appendChild(bar);
  let answered = false, messages = 0, probes = 0;
  const painted = [];
  const frame = () => {
    if (answered) return;
    if (painted[painted.length - 1] !== bar.value) painted.push(bar.value);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  (async () => {
    while (!answered) {
      await bridge.invoke('app_version', {});
      if (!answered) probes += 1;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();
  const channel = { id: 91, deliver: (m) => { messages += 1; bar.value = m.processed; }, toJSON: () => ({ __channel: 91 }) };
  const answer = await bridge.invoke('import_toggl_csv', { userId: 'u1', path: PATH, mapping: {}, onProgress: channel });
  answered = true;
  const between = painted.filter((v) => v > 0 && v < TOTAL).length;
  return [answer.imported, messages > 3, between >= 3, probes >= 3];)";

TEST(LongImportWindow, ThePagePaintsItsAdvancingProgressAndTheProbeAnswersBeforeTheImportEnds) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  const std::filesystem::path data_dir = private_folder("th_long_import_gui");
  ASSERT_FALSE(data_dir.empty());
  const std::filesystem::path csv = data_dir / "entries.csv";
  write_csv(csv);
  std::string script(kImportScript);
  script.replace(script.find("PATH"), 4, quoted(csv.string()));
  for (std::size_t at; (at = script.find("TOTAL")) != std::string::npos;) script.replace(at, 5, std::to_string(kRows));

  const int status = run_window(data_dir, [&](webview::WebView& view) {
    ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s));
    auto result = evaluate_in_page(view, "main", script);
    ASSERT_TRUE(result) << result.error().text();
    // Imported all; progress reached the page while the import ran and was painted at three
    // or more values between the first and the last; the window answered other calls meanwhile.
    EXPECT_EQ(*result, "[" + std::to_string(kRows) + ",true,true,true]");
  });
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace th::app
