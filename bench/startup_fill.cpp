// The start-up benchmark's filled data folder: one signed-in account with automatic sign-in and N
// entries, made by the program's own start-up and commands, with the entries through the store.
#include "bench/startup_fill.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup.hpp"
#include "bench/bench_support.hpp"
#include "commands/commands.hpp"
#include "records/json/json.hpp"
#include "records/time/time.hpp"
#include "records/time_entry.hpp"
#include "shell/data_folder.hpp"
#include "store/database.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"

namespace th::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kEntriesPerDay = 20;
constexpr std::string_view kLogin = "bench";
constexpr std::string_view kPassword = "bench-password";

std::string two_digits(unsigned value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

// `rows` finished entries of `user`: twenty a day, back from today, so the week shows a working
// week's worth.
void insert_entries(th::store::Connection& db, const std::string& user, long long rows) {
  const std::optional<std::string> workspace = must(th::store::load_personal_workspace_id(db, user), "workspace");
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  auto tx = must(th::store::Transaction::begin(db), "begin");
  for (long long i = 0; i < rows; ++i) {
    const auto day = today - std::chrono::days(i / kEntriesPerDay);
    const auto start = day + 7h + std::chrono::minutes(25 * (i % kEntriesPerDay));
    th::records::TimeEntry e;
    e.id = "bench-entry-" + integer(i);
    e.user_id = user;
    e.workspace_id = workspace;
    e.task = "Task " + integer(i % 300);
    e.description = "Work on item " + integer(i % 5000) + " of list " + two_digits(static_cast<unsigned>(i % 97));
    e.start_time = th::records::timestamp_text(start);
    e.end_time = th::records::timestamp_text(start + 20min);
    e.is_billable = i % 3 == 0;
    e.updated_at = e.start_time;
    must(th::store::insert_entry_row(db, e), "insert_entry_row");
  }
  must(tx.commit(), "commit");
}

}  // namespace

void fill_folder(const fs::path& folder, long long rows) {
  th::app::StartupOptions options;
  options.single_instance_guard = false;
  options.folder_sources = [folder] {
    return th::shell::FolderSources{folder / "tallyhour", th::shell::home_folder()};
  };
  options.diagnostics = [](std::string_view line) {
    std::fprintf(stderr, "filling: %.*s\n", static_cast<int>(line.size()), line.data());
  };
  th::app::PreparedApp prepared = th::app::prepare_app(options);
  if (!prepared.state || prepared.fatal) die("the filled folder could not be prepared");
  th::state::AppState& state = *prepared.state;

  // Signed in as the page signs in: through the command table (no server is configured).
  auto signed_in = th::commands::dispatch(state, "login_online", {{"login", kLogin}, {"password", kPassword}});
  if (!signed_in) die("sign-in: " + signed_in.error());
  auto answer = th::json::parse(*signed_in);
  if (!answer || !(*answer)["user"]["id"].is_string()) die("sign-in answered no user: " + *signed_in);
  const std::string user = (*answer)["user"]["id"].get<std::string>();
  if (auto automatic = th::commands::dispatch(state, "set_auto_login", {{"userId", user}, {"enabled", true}});
      !automatic) {
    die("automatic sign-in: " + automatic.error());
  }
  // Entries of a synced account: none of them waits in the queue.
  {
    auto db = state.db.lock();
    db->set_sync_queuing(th::store::SyncQueuing::off);
    insert_entries(*db, user, rows);
  }
  th::shell::quit_cleanup(state);
}

}  // namespace th::bench
