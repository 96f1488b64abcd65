// The sidebar's filters in the real window under Xvfb: a client made with the sidebar's "+" while a timer
// runs leaves the timer in the list, projects of one name show their client, and a filtered list says
// so. Snapshots for a person to look at: app/gui-filters-created.png and app/gui-filters-on.png.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/desktop.hpp"
#include "webview/detail/gtk_testing.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using webview::detail::evaluate_in_page;

std::string page(webview::WebView& view, std::string_view body) {
  auto value = evaluate_in_page(view, "main", body);
  return value ? *value : "error: " + value.error().text();
}

bool wait_for(webview::WebView& view, std::string_view body, std::string_view expected,
              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (page(view, body) == expected) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

constexpr std::string_view kPrepare = R"(
  const bridge = window.__TALLYHOUR__;
  const { user } = await bridge.invoke('login_online', { login: 'ann', password: 'correct-horse' });
  await bridge.invoke('save_device_language', { language: 'en' });
  const settings = await bridge.invoke('get_settings', { userId: user.id });
  await bridge.invoke('save_settings', { userId: user.id, settings: { ...settings, language: 'en' } });
  for (const name of ['Acme', 'Globex']) {
    const client = await bridge.invoke('create_client', { userId: user.id, name, color: null });
    await bridge.invoke('create_project', { userId: user.id, name: 'Site', color: null, clientId: client.id,
      billableDefault: false, hourlyRate: null, budget: null, currency: null });
    await bridge.invoke('start_timer', { userId: user.id, task: 'Work for ' + name, clientRefId: client.id, tagIds: [] });
    await bridge.invoke('stop_timer', { userId: user.id });
  }
  await bridge.invoke('start_timer', { userId: user.id, task: 'Running without client', tagIds: [] });
  setTimeout(() => location.reload(), 0);
  return 1;)";

constexpr std::string_view kSignIn = R"(
  const put = (name, value) => {
    const field = document.querySelector(`input[name="${name}"]`);
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  put('login', 'ann');
  put('password', 'correct-horse');
  setTimeout(() => document.querySelector('button[type="submit"]').click(), 50);
  return 1;)";

constexpr std::string_view kCreateClient = R"(
  document.querySelector('[data-th-filter="clients"] [data-th-section-actions] button:last-child').click();
  await new Promise((resolve) => setTimeout(resolve, 100));
  const input = document.querySelector('.th-create-row input');
  input.value = 'Fresh client';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((resolve) => setTimeout(resolve, 50));
  document.querySelector('.th-create-row button[type="submit"]').click();
  return 1;)";

// The clients' header, the rows shown, and the projects' client notes.
constexpr std::string_view kState = R"(
  const label = document.querySelector('[data-th-filter="clients"] [data-th-section-label]').textContent.trim();
  const rows = document.querySelectorAll('[data-entry-id]').length;
  const details = [...document.querySelectorAll('[data-th-filter="projects"] [data-th-detail]')].map((d) => d.textContent).sort();
  return [label, rows, details.join('+'), !!document.querySelector('[data-th-filtered]')].join(' | ');)";

TEST(FiltersWindow, AClientMadeInTheSidebarHidesNothingAndAFilteredListSaysSo) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  std::string folder = (std::filesystem::temp_directory_path() / "th_filters_gui_XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path data_dir = folder;
  std::thread driver;
  DesktopOptions options;
  options.standalone = true;
  options.adjust_startup = [&](shell::StartupOptions& startup) {
    startup.folder_sources = [data_dir] { return shell::FolderSources{data_dir / "tallyhour", data_dir}; };
  };
  options.on_running = [&](webview::WebView& view) {
    driver = std::thread([&view] {
      struct ExitAtEnd {
        webview::WebView& view;
        ~ExitAtEnd() { view.exit(0); }
      } exit_at_end{view};
      ASSERT_TRUE(wait_for(
          view, "return !!window.__TALLYHOUR__ && document.getElementById('app')?.childElementCount > 0", "true", 60s));
      ASSERT_EQ(page(view, kPrepare), "1");
      ASSERT_TRUE(wait_for(view, "return !!document.querySelector('input[name=\"login\"]')", "true", 30s));
      (void)page(view, kSignIn);
      ASSERT_TRUE(wait_for(view, "return document.querySelectorAll('[data-entry-id]').length", "3", 30s));
      (void)page(view, "document.querySelector('.th-modal-backdrop button')?.click(); return 1;");
      (void)page(view, kCreateClient);
      ASSERT_TRUE(wait_for(
          view,
          "return document.querySelector('[data-th-filter=\"clients\"] [data-th-section-label]').textContent.trim()",
          "\"Filter: clients 3/0\"", 10s));
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(page(view, kState), "\"Filter: clients 3/0 | 3 | Acme+Globex | false\"");
      EXPECT_TRUE(
          webview::detail::save_page_snapshot(view, "main", std::string(TH_BINARY_DIR) + "/app/gui-filters-created.png")
              .has_value());

      (void)page(view, R"(
        [...document.querySelectorAll('[data-th-filter="clients"] button.th-filter-row')]
          .find((b) => b.textContent.includes('Acme')).click();
        return 1;)");
      ASSERT_TRUE(wait_for(view, "return !!document.querySelector('[data-th-filtered]')", "true", 10s));
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(page(view, kState), "\"Filter: clients 3/1 | 1 | Acme+Globex | true\"");
      EXPECT_EQ(page(view, "return document.querySelector('[data-th-filtered]').textContent"),
                "\"Filters are on: 1 of 3 shown\"");
      EXPECT_TRUE(
          webview::detail::save_page_snapshot(view, "main", std::string(TH_BINARY_DIR) + "/app/gui-filters-on.png")
              .has_value());
    });
  };
  char name[] = "tallyhour";
  char* argv[] = {name, nullptr};
  const int status = run_desktop(1, argv, options);
  if (driver.joinable()) driver.join();
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace th::app
