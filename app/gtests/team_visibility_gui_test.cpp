// The team panel's observer ticks in the real GTK web view under Xvfb against the real server: with no
// list stored they show everyone ticked, as the server shows the observer everyone; unticking a member
// stores a list without them in the server's table, and the panel reads it back. The snapshots stay in
// the build folder (app/gui-team-visibility-everyone.png, app/gui-team-visibility-stored.png).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/desktop.hpp"
#include "app/gtests/window_test_support.hpp"
#include "test_support/server_process.hpp"
#include "test_support/team_client.hpp"
#include "webview/gtk_testing.hpp"

namespace th::app {
namespace {

using namespace std::chrono_literals;
using namespace window_test;

// The check compares two views of one list: the checkboxes the page draws for Boris and the rows
// the server keeps for him. Accounts, roles and the team are made directly on the server first,
// then scripts sign Olga in and work the panel. The empty table has to be read before the first
// click, because that click is what creates the rows. A failed ASSERT inside the driver leaves
// only the lambda, so the status check after it is still reached.
TEST(TeamVisibilityWindow, TheTicksShowAndStoreWhatTheObserverSees) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  test_support::ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
  const test_support::Account olga = test_support::register_account(server, "olga");
  const test_support::Account anna = test_support::register_account(server, "anna");
  const test_support::Account boris = test_support::register_account(server, "boris");
  const std::string team = test_support::create_team(server, olga, "Crew");
  // A fatal failure inside the helper returns only from the helper; the wrapper stops this test as
  // well, so the window never opens on a half-built team.
  ASSERT_NO_FATAL_FAILURE(test_support::join_team(server, olga, anna, team, "member"));
  ASSERT_NO_FATAL_FAILURE(test_support::join_team(server, olga, boris, team, "observer"));
  const test_support::DatabaseFile table(server.database());
  // One row per member the observer may see, and no rows at all while no list is stored.
  const std::string stored_for_boris = "SELECT subject_id FROM workspace_member_visibility WHERE workspace_id = '" +
                                       team + "' AND observer_id = '" + boris.id + "' ORDER BY subject_id";

  const std::filesystem::path data_dir = private_folder("th_team_gui");
  ASSERT_FALSE(data_dir.empty());
  const int status = run_window(data_dir, [&](webview::WebView& view) {
    ASSERT_TRUE(wait_for(view, kPageMounted, "true", 60s));
    // The server's address is saved before the login that needs it. The later steps find the
    // settings button by its English text, hence the language saved for both the account and the
    // device. The reload is queued with a timer so that the script can return its answer before
    // the page goes away.
    const std::string signed_in = page(view, "const bridge = window.__TALLYHOUR__;\nconst url = " + quoted(url) +
                                                 ";\nconst team = " + quoted(team) + R"(;
      await bridge.invoke('save_server_url', { url });
      const { user } = await bridge.invoke('login_online', { login: 'olga', password: 'password1' });
      const settings = await bridge.invoke('get_settings', { userId: user.id });
      await bridge.invoke('save_settings', { userId: user.id, settings: { ...settings, language: 'en' } });
      await bridge.invoke('save_device_language', { language: 'en' });
      await bridge.invoke('refresh_workspaces', {});
      await bridge.invoke('set_active_workspace', { workspaceId: team });
      setTimeout(() => location.reload(), 0);
      return user.id;)");
    // The page's answer comes back as JSON text, so a string is compared with its quotes.
    ASSERT_EQ(signed_in, quoted(olga.id));
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('input[name=\"login\"]')", "true", 30s));
    (void)page(view, sign_in_form("olga", "password1"));
    ASSERT_TRUE(wait_for(view, "return !!document.querySelector('.th-side-foot')", "true", 30s));

    const std::string box = "[data-th-visibility] [data-observer-id=\"" + boris.id + "\"]";
    const std::string open_team = R"(
      [...document.querySelectorAll('.th-side-foot button')].find((b) => b.textContent.trim() === 'Settings').click();
      setTimeout(() => document.querySelector('[data-th-tab="team"]').click(), 300);
      return 1;)";
    // Gives 'none' until the box exists, which keeps the wait polling. Sorting makes the answer
    // independent of the order in which the panel lists the members, and the scroll brings the box
    // into the snapshot.
    const std::string ticks = "const box = document.querySelector('" + box + R"(');
      if (!box) return 'none';
      box.scrollIntoView({ block: 'center' });
      return [...box.querySelectorAll('input[type="checkbox"]')].map((c) => c.dataset.subjectId + '=' + c.checked).sort().join(' ');)";
    // The two members' ticks in id order, as the script lists them.
    const auto pair_text = [&](bool olga_on, bool anna_on) {
      // The ids come from registration, so their order isn't known beforehand. With Olga as "u9"
      // and Anna as "u3", pair_text(true, false) builds "u9=true" and "u3=false", then swaps them
      // into "u3=false u9=true".
      std::string first = olga.id + (olga_on ? "=true" : "=false");
      std::string second = anna.id + (anna_on ? "=true" : "=false");
      if (second < first) std::swap(first, second);
      return first + " " + second;
    };
    const std::string everyone = pair_text(true, true);

    (void)page(view, open_team);
    ASSERT_TRUE(wait_for(view, ticks, quoted(everyone), 30s)) << page(view, ticks);
    // A stored list naming everyone would show the same ticks, so only the table tells the two
    // cases apart.
    EXPECT_TRUE(table.column(stored_for_boris).empty()) << "no list is stored for the new observer";
    std::this_thread::sleep_for(300ms);
    const std::string everyone_shot = std::string(TH_BINARY_DIR) + "/app/gui-team-visibility-everyone.png";
    EXPECT_TRUE(snapshot_saved(view, everyone_shot));

    // Anna unticked: the server stores a list without her.
    (void)page(view,
               "document.querySelector('" + box + " input[data-subject-id=\"" + anna.id + "\"]').click(); return 1;");
    // The click returns without waiting for the save, so the table is polled until rows appear or
    // ten seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> stored;
    while (std::chrono::steady_clock::now() < deadline) {
      stored = table.column(stored_for_boris);
      if (!stored.empty()) break;
      std::this_thread::sleep_for(100ms);
    }
    // Fatal, because an empty list would also satisfy the count of zero for Anna below.
    ASSERT_FALSE(stored.empty()) << "the untick stored a list";
    EXPECT_EQ(std::count(stored.begin(), stored.end(), anna.id), 0) << "Anna is left out";
    EXPECT_EQ(std::count(stored.begin(), stored.end(), olga.id), 1) << "Olga stays visible";

    // The panel opened again reads the stored list back.
    (void)page(view, "document.querySelector('[data-th-settings] .th-settings-head button').click(); return 1;");
    // The old panel must be gone first, or the ticks could be read from its boxes instead of a
    // newly opened one.
    ASSERT_TRUE(wait_for(view, "return !document.querySelector('[data-th-settings]')", "true", 10s));
    (void)page(view, open_team);
    const std::string narrowed = pair_text(true, false);
    ASSERT_TRUE(wait_for(view, ticks, quoted(narrowed), 30s)) << page(view, ticks);
    std::this_thread::sleep_for(300ms);
    const std::string stored_shot = std::string(TH_BINARY_DIR) + "/app/gui-team-visibility-stored.png";
    EXPECT_TRUE(snapshot_saved(view, stored_shot));
  });
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace th::app
