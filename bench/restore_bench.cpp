// Restore benchmark: restoring a backup of a big store beside what the plain tools take for the same.
//
//   restore_bench [--rows N]   (default 100000)
//
// Fills a store with N finished entries over nine years, spread over many
// tasks, clients and projects (see many_groups), makes a backup of it and
// restores that into a fresh data folder through the restore_database
// command. Then starts on that folder as the program does after a restore
// (prepare_app: the store's check and its opening) and answers a first
// list_time_entries of the last week, which is when the program serves
// again. Each runs in a process of its own, and the restore's ends without
// closing anything, as the program's restart replaces it. Beside these, the plain tools: unzip of the database entry and the
// sqlite3 shell's .restore of it into an empty store of the program's. Prints
// the three times and the target lines of both ratios.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "app/startup.hpp"
#include "bench/bench_support.hpp"
#include "bench/child_peak.hpp"
#include "bench/report_fill.hpp"
#include "commands/commands.hpp"
#include "exchange/backup/backup.hpp"
#include "records/json/json.hpp"
#include "records/time/time.hpp"
#include "state/app_state.hpp"
#include "store/database.hpp"

namespace {

using namespace th::bench;
namespace fs = std::filesystem;

constexpr double kRestoreOverPlainTarget = 2;
constexpr double kServingOverPlainTarget = 2;

// The program as it starts on `dir` (its data folder beside a program file
// there), with no single-instance guard and a temporary folder of its own.
std::unique_ptr<th::state::AppState> start_on(const fs::path& dir, const fs::path& temporary,
                                              const th::records::Clock& clock) {
  th::app::StartupOptions options;
  options.single_instance_guard = false;
  options.folder_sources = [dir] { return th::shell::FolderSources{dir / "tallyhour", th::shell::home_folder()}; };
  options.temporary_root = [temporary] { return temporary; };
  options.clock = &clock;
  options.diagnostics = [](std::string_view line) {
    std::fprintf(stderr, "start: %.*s\n", static_cast<int>(line.size()), line.data());
  };
  th::app::PreparedApp prepared = th::app::prepare_app(options);
  if (!prepared.state || prepared.fatal) die("the program did not start on " + dir.string());
  if (prepared.state->db_error.lock()->has_value()) die("the store did not open: " + **prepared.state->db_error.lock());
  return std::move(prepared.state);
}

// The restore through its command in a fresh data folder, as a first start
// leaves it; its seconds on standard output. The process then ends as the
// program's restart replaces it: nothing closed, nothing folded in.
[[noreturn]] void restore_child(const fs::path& dir, const fs::path& temporary, const fs::path& archive) {
  th::records::FixedClock clock(th::records::parse_rfc3339(kGroupsNow).value());
  auto state = start_on(dir, temporary, clock);
  th::json::Value args = th::json::Value::object();
  args["path"] = archive.string();
  const double seconds = seconds_of([&] {
    const th::commands::Answer restored = th::commands::dispatch(*state, "restore_database", args);
    if (!restored) die("restore: " + restored.error());
  });
  std::printf("%s\n", number(seconds, 4).c_str());
  std::fflush(stdout);
  std::_Exit(0);
}

// The start on the restored folder and the first list of the last week; the
// seconds up to its answer on standard output.
[[noreturn]] void serve_child(const fs::path& dir, const fs::path& temporary) {
  th::records::FixedClock clock(th::records::parse_rfc3339(kGroupsNow).value());
  th::json::Value args = th::json::Value::object();
  args["userId"] = std::string(kReportUser);
  args["from"] = "2024-12-25T00:00:00Z";
  args["to"] = "2025-01-01T00:00:00Z";
  std::unique_ptr<th::state::AppState> state;
  std::size_t listed_bytes = 0;
  const double seconds = seconds_of([&] {
    state = start_on(dir, temporary, clock);
    const th::commands::Answer listed = th::commands::dispatch(*state, "list_time_entries", args);
    if (!listed) die("list_time_entries: " + listed.error());
    listed_bytes = listed->size();
  });
  if (listed_bytes < 100) die("the restored store listed nothing for the last week");
  std::printf("%s\n", number(seconds, 4).c_str());
  std::fflush(stdout);
  std::_Exit(0);
}

void run_shell(const std::string& line) {
  if (std::system(line.c_str()) != 0) die("failed: " + line);
}

std::string shell_quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  th::bench::program_name = "restore_bench";
  if (argc == 5 && std::strcmp(argv[1], "--restore") == 0) restore_child(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) serve_child(argv[2], argv[3]);
  const long long rows = th::bench::rows_argument(argc, argv, 100000, 1);

  std::string pattern = (fs::temp_directory_path() / "tallyhour_restore_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  const fs::path dir = pattern;
  const fs::path temporary = dir / "tmp";
  const fs::path source = dir / "source";
  const fs::path into = dir / "restored";
  const fs::path plain = dir / "plain";
  for (const fs::path& folder : {temporary, source, into, plain}) fs::create_directories(folder);
  const fs::path archive = dir / "backup.zip";
  th::records::FixedClock clock(th::records::parse_rfc3339(kGroupsNow).value());

  const GroupShape shape = many_groups(rows);
  {
    auto state = start_on(source, temporary, clock);
    {
      auto db = state->db.lock();
      fill_report_groups(*db, rows, shape);
    }
    th::json::Value args = th::json::Value::object();
    args["path"] = archive.string();
    const th::commands::Answer made = th::commands::dispatch(*state, "backup_database", args);
    if (!made) die("backup: " + made.error());
    th::shell::quit_cleanup(*state);
  }

  const ChildRun restore = run_self({"--restore", into.string(), temporary.string(), archive.string()}, "the restore");
  const double restore_seconds = std::strtod(restore.output.c_str(), nullptr);
  const ChildRun serving = run_self({"--serve", into.string(), temporary.string()}, "the start after the restore");
  const double serving_seconds = std::strtod(serving.output.c_str(), nullptr);
  {
    // The same starting point: an empty store of the program's in WAL mode.
    auto state = start_on(plain, temporary, clock);
    th::shell::quit_cleanup(*state);
  }
  const double plain_seconds = seconds_of([&] {
    run_shell("unzip -q -o " + shell_quoted(archive) + " tallyhour.db -d " + shell_quoted(plain / "unzipped"));
    run_shell("sqlite3 " + shell_quoted(plain / "tallyhour.db") + " \".restore " +
              shell_quoted(plain / "unzipped" / "tallyhour.db") + "\"");
  });

  std::error_code ignored;
  std::printf("rows: %s (%d tasks, %d clients, %d projects), archive %s bytes\n", integer(rows).c_str(), shape.tasks,
              shape.clients, shape.projects, integer(static_cast<long long>(fs::file_size(archive, ignored))).c_str());
  std::printf("restore %s s, start and first list %s s, unzip + sqlite3 restore %s s\n",
              number(restore_seconds, 3).c_str(), number(serving_seconds, 3).c_str(), number(plain_seconds, 3).c_str());
  target_line("restore / unzip + sqlite3 restore", restore_seconds / plain_seconds, Goal::at_most,
              kRestoreOverPlainTarget);
  target_line("until serving again / unzip + sqlite3 restore", (restore_seconds + serving_seconds) / plain_seconds,
              Goal::at_most, kServingOverPlainTarget);

  fs::remove_all(dir, ignored);
  return 0;
}
