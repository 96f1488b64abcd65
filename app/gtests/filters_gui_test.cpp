// The sidebar's filters in the real window under Xvfb: a client made with the sidebar's "+" while a timer
// runs leaves the timer in the list, projects of one name show their client, and a filtered list says
// so. Snapshots for a person to look at: app/gui-filters-created.png and app/gui-filters-on.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/desktop.hpp"
#include "app/gtests/window_test_support.hpp"
#include "webview/gtk_testing.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using namespace window_test;

// Leaves three entries: one stopped timer for each of the two clients, then a running one with no
// client. Both projects are called Site, so only the client note beside each can tell them apart.
// English is saved for the device and for the account because the test compares English label
// text. The reload is put off with setTimeout so that this script can still return its 1 before
// the page goes away.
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

// Setting the input's value from a script fires no event, so the input event is dispatched by hand
// before the submit. The two pauses let the page add the row and take in the name. The script
// returns right after the click without waiting for the client to exist, so the caller has to wait
// for the label.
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
  const std::filesystem::path data_dir = private_folder("th_filters_gui");
  ASSERT_FALSE(data_dir.empty());
  // A failed ASSERT inside this lambda leaves only the lambda, so the exit status is still checked
  // and the folder still removed.
  const int status = run_window(data_dir, [&](webview::WebView& view) {
    ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s));
    ASSERT_EQ(page(view, kPrepare), "1");
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('input[name=\"login\"]')", "true", 30s));
    (void)page(view, sign_in_form("ann", "correct-horse"));
    // Two stopped entries and the running one.
    ASSERT_TRUE(wait_for(view, "return document.querySelectorAll('[data-entry-id]').length", "3", 30s));
    (void)page(view, "document.querySelector('.th-modal-backdrop button')?.click(); return 1;");
    (void)page(view, kCreateClient);
    // The total of 3 is Acme, Globex and the new client; the 0 shows that making a client does not
    // also choose it as a filter.
    ASSERT_TRUE(wait_for(
        view,
        "return document.querySelector('[data-th-filter=\"clients\"] [data-th-section-label]').textContent.trim()",
        "\"Filter: clients (0/3 chosen)\"", 10s));
    // The label can change before the list does; the pause gives a late change in the rows time to
    // show up in the check below.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(page(view, kState), "\"Filter: clients (0/3 chosen) | 3 | Acme+Globex | false\"");
    EXPECT_TRUE(snapshot_saved(view, std::string(TH_BINARY_DIR) + "/app/gui-filters-created.png"));

    (void)page(view, R"(
      [...document.querySelectorAll('[data-th-filter="clients"] button.th-filter-row')]
        .find((b) => b.textContent.includes('Acme')).click();
      return 1;)");
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('[data-th-filtered]')", "true", 10s));
    std::this_thread::sleep_for(500ms);
    // Of the three entries only "Work for Acme" is left: the running one has no client and the
    // other belongs to Globex. Both project notes stay, as choosing a client does not shorten the
    // project list.
    EXPECT_EQ(page(view, kState), "\"Filter: clients (1/3 chosen) | 1 | Acme+Globex | true\"");
    // Here the 3 counts entries, while the 3 in the label above counts clients.
    EXPECT_EQ(page(view, "return document.querySelector('[data-th-filtered]').textContent"),
              "\"Filters are on: 1 of 3 shown\"");
    EXPECT_TRUE(snapshot_saved(view, std::string(TH_BINARY_DIR) + "/app/gui-filters-on.png"));
  });
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace th::app
