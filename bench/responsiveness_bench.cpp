// Responsiveness benchmark: how long the window's loop keeps a probe waiting while long commands run.
//
//   responsiveness_bench [--rows N] [--rss-rows M]   (defaults 250000 and 50000)
//
// Runs the program's own start-up and dispatcher over the headless platform
// layer (the test host's path: every call goes through the loop exactly as
// the window's page calls do) in a fresh data folder. While each long command
// runs on N entries (the import of a Toggl CSV file of N rows, the year's
// export as CSV, XLSX and PDF, a backup, a restore of it), a second thread
// sends `app_version` every 50 ms and notes how long each answer took.
// Prints, per command, its duration and the longest probe wait, then the
// worst wait of all and the peak resident memory of a program that backs up
// and restores a store of M entries with long descriptions (about 2 KB each:
// M = 500000 makes a store of about 2 GB). Each part runs in a child process of
// its own (a restore ends its process with a restart), so the memory figure
// is that program's alone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/program.hpp"
#include "bench/bench_support.hpp"
#include "records/accounts.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/sql.hpp"
#include "webview/app_shell_adapter.hpp"
#include "webview/headless_web_view.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using th::bench::Clock;
using th::bench::die;
using th::bench::integer;

constexpr std::string_view kUser = "bench-user";
constexpr auto kProbeEvery = 50ms;
constexpr auto kCommandTimeout = std::chrono::hours(2);
constexpr int kRssDescriptionBytes = 2000;

long long milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

long long whole_number(std::string_view text, const char* what) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1)
    die(std::string(what) + " needs a positive number");
  return value;
}

// The peak resident memory of this process so far, in MB.
long long peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) / 1024;  // "VmHWM:   123456 kB"
  }
  return -1;
}

// A store file with the bench user, made before the program starts over it.
void add_bench_user(const fs::path& db_path) {
  auto db = th::bench::must(th::store::open_database(db_path), "opening the store");
  th::records::LocalUser user;
  user.id = std::string(kUser);
  user.login = "bench";
  user.timezone = "UTC";
  th::bench::must(th::store::upsert_local_user(db, user), "adding the bench user");
}

// The application shell of start-up, but a restart ends this child with its report.
class ReportingShell final : public th::state::AppShell {
 public:
  ReportingShell(th::webview::WebViewAppShell& inner, std::function<void()> on_restart)
      : inner_(inner), on_restart_(std::move(on_restart)) {}
  th::Result<int> run(th::state::ShellHooks hooks, const th::ui::AppContext& context,
                      const th::ui::AssetTable& assets) override {
    return inner_.run(std::move(hooks), context, assets);
  }
  bool exit(int code) override { return inner_.exit(code); }
  [[noreturn]] void restart() override {
    on_restart_();
    std::fflush(stdout);
    std::_Exit(0);
  }
  void show_main_window() override { inner_.show_main_window(); }
  th::Status hide_window(std::string_view window) override { return inner_.hide_window(window); }
  void emit(std::string_view event, const th::json::Value& payload) override { inner_.emit(event, payload); }
  th::Status build_tray(const th::state::TraySpec& tray) override { return inner_.build_tray(tray); }
  th::Status relabel_tray(const th::state::TraySpec& tray) override { return inner_.relabel_tray(tray); }
  void listen_for_deep_links() override { inner_.listen_for_deep_links(); }

 private:
  th::webview::WebViewAppShell& inner_;
  std::function<void()> on_restart_;
};

// Sends app_version every 50 ms and keeps when each was sent and answered. A
// command is charged with every probe whose wait overlaps its run, also one
// sent just before it began that the command then held up.
class Probe {
 public:
  explicit Probe(th::webview::HeadlessWebView& view) : view_(view), thread_([this] { run(); }) {}
  ~Probe() {
    stop_ = true;
    thread_.join();
  }
  // The longest wait of a probe that overlapped [start, end]; first waits for
  // the probe in flight, unless `still_blocked` (the loop may never answer it,
  // and its wait so far is charged).
  Clock::duration longest_within(Clock::time_point start, Clock::time_point end, bool still_blocked = false) {
    std::unique_lock lock(mutex_);
    if (!still_blocked) changed_.wait(lock, [&] { return !in_flight_ || *in_flight_ > end; });
    Clock::duration longest{};
    for (const auto& [sent, answered] : done_) {
      if (sent <= end && answered >= start) longest = std::max(longest, answered - sent);
    }
    if (still_blocked && in_flight_ && *in_flight_ <= end) longest = std::max(longest, Clock::now() - *in_flight_);
    return longest;
  }

 private:
  void run() {
    while (!stop_) {
      const auto sent = Clock::now();
      {
        std::lock_guard lock(mutex_);
        in_flight_ = sent;
      }
      auto answer = view_.invoke("main", "app_version", th::json::Value::object(), kCommandTimeout);
      if (!answer.answer) die("the probe failed: " + answer.answer.error());
      {
        std::lock_guard lock(mutex_);
        done_.emplace_back(sent, Clock::now());
        in_flight_.reset();
      }
      changed_.notify_all();
      std::this_thread::sleep_until(sent + kProbeEvery);
    }
  }

  th::webview::HeadlessWebView& view_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> done_;
  std::optional<Clock::time_point> in_flight_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One command under the probe: its line "result NAME DURATION_MS LONGEST_WAIT_MS".
void measure(th::webview::HeadlessWebView& view, Probe& probe, std::string_view label, std::string_view command,
             const th::json::Value& args) {
  const auto start = Clock::now();
  auto invoked = view.invoke("main", command, args, kCommandTimeout);
  const auto end = Clock::now();
  if (!invoked.answer) die(std::string(label) + " failed: " + invoked.answer.error());
  std::printf("result %.*s %lld %lld\n", static_cast<int>(label.size()), label.data(), milliseconds(end - start),
              milliseconds(probe.longest_within(start, end)));
  std::fflush(stdout);
}

std::string year_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return integer(utc.tm_year + 1900);
}

// N rows of this year's days up to today, each a distinct hour of work.
void write_toggl_csv(const fs::path& path, long long rows) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  gmtime_r(&now, &today);
  const int days = std::max(1, today.tm_yday);  // the days before today
  std::ofstream out(path, std::ios::binary);
  out << "User,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,Tags\r\n";
  for (long long i = 0; i < rows; ++i) {
    std::tm day{};
    day.tm_year = today.tm_year;
    day.tm_mday = 1 + static_cast<int>(i % days);
    day.tm_hour = 12;
    std::time_t at = timegm(&day);
    gmtime_r(&at, &day);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &day);
    const long long slot = (i / days) % 1400;  // distinct minutes within the day
    char start[16], end[16];
    std::snprintf(start, sizeof start, "%02lld:%02lld:00", slot / 60 % 24, slot % 60);
    std::snprintf(end, sizeof end, "%02lld:%02lld:30", slot / 60 % 24, slot % 60);
    out << "Bench,bench@example.com,Client " << i % 20 << ",Project " << i % 60 << ",Task " << i % 500 << ",\"Row " << i
        << ", with a comma\"," << (i % 2 ? "Yes" : "No") << ',' << date << ',' << start << ',' << date << ',' << end
        << ",tag" << i % 8 << "\r\n";
  }
}

// Runs start-up over `dir` with the headless layer; `drive` runs beside the loop once it is up.
int run_program(const fs::path& dir, const std::function<void(th::webview::HeadlessWebView&)>& drive,
                std::function<void()> on_restart) {
  th::webview::HeadlessWebView web_view;
  th::webview::WebViewAppShell app_shell(web_view);
  ReportingShell shell(app_shell, std::move(on_restart));
  std::thread driver;
  app_shell.add_setup([&](th::webview::WebView&) -> th::Status {
    driver = std::thread([&] {
      drive(web_view);
      web_view.exit(0);
    });
    return {};
  });
  th::app::StartupOptions startup = th::app::program_startup_options();
  startup.single_instance_guard = false;
  startup.folder_sources = [dir] { return th::shell::FolderSources{dir / "tallyhour", dir}; };
  const int status = th::app::run_app(shell, th::app::install_program_commands(app_shell), startup);
  if (driver.joinable()) driver.join();
  return status;
}

th::json::Value export_args(const fs::path& path, std::string_view format) {
  th::json::Value args = th::json::Value::object();
  args["userId"] = std::string(kUser);
  args["format"] = std::string(format);
  args["preset"] = "this_year";
  args["path"] = path.string();
  for (const char* key : {"startDate", "endDate", "columns", "clientIds", "projectIds", "tagIds", "memberIds"}) {
    args[key] = nullptr;
  }
  return args;
}

// The child that measures the probe: import, the three exports, backup, restore.
int probe_phase(const fs::path& dir, long long rows) {
  fs::create_directories(dir);
  add_bench_user(dir / "tallyhour.db");
  const fs::path csv = dir / "entries.csv";
  write_toggl_csv(csv, rows);
  std::unique_ptr<Probe> probe;
  Clock::time_point restore_start;
  auto restarted = [&] {
    const auto now = Clock::now();
    std::printf("result restore_database %lld %lld\n", milliseconds(now - restore_start),
                milliseconds(probe->longest_within(restore_start, now, true)));
  };
  return run_program(
      dir,
      [&](th::webview::HeadlessWebView& view) {
        probe = std::make_unique<Probe>(view);
        th::json::Value import = th::json::Value::object();
        import["userId"] = std::string(kUser);
        import["path"] = csv.string();
        import["mapping"] = th::json::Value::object();
        import["onProgress"] = {{ "__channel", 1 }};
        measure(view, *probe, "import_toggl_csv", "import_toggl_csv", import);
        for (const char* format : {"csv", "xlsx", "pdf"}) {
          measure(view, *probe, std::string("export_report_") + format, "export_report",
                  export_args(dir / (std::string("year.") + format), format));
        }
        measure(view, *probe, "backup_database", "backup_database", {{"path", (dir / "backup.zip").string()}});
        restore_start = Clock::now();
        // Answered only when the restart does not come (the program keeps running).
        auto restored =
            view.invoke("main", "restore_database", {{"path", (dir / "backup.zip").string()}}, kCommandTimeout);
        die("the restore answered instead of restarting: " +
            (restored.answer ? *restored.answer : restored.answer.error()));
      },
      restarted);
}

// The child that fills the store for the memory figure, straight through SQLite.
int fill_phase(const fs::path& dir, long long rows) {
  fs::create_directories(dir);
  add_bench_user(dir / "tallyhour.db");
  auto db = th::bench::must(th::store::open_database(dir / "tallyhour.db"), "opening the store");
  const std::string description(kRssDescriptionBytes, 'd');
  th::bench::must(th::store::execute_batch(db, "BEGIN"), "begin");
  auto insert = th::bench::must(
      th::store::Statement::prepare(db,
                                    "INSERT INTO time_entries (id, user_id, task, description, start_time, "
                                    "end_time, updated_at, version) VALUES (?, ?, ?, ?, ?, ?, ?, 1)"),
      "preparing the insert");
  const std::string day = year_text() + "-01-01";
  for (long long i = 0; i < rows; ++i) {
    insert.reset();
    th::bench::must(insert.bind("rss-" + integer(i), kUser, "Task " + integer(i % 500), description + integer(i),
                                day + "T08:00:00+00:00", day + "T09:00:00+00:00", day + "T09:00:00.000Z"),
                    "binding an entry");
    th::bench::must(insert.run(), "inserting an entry");
  }
  th::bench::must(th::store::execute_batch(db, "COMMIT"), "commit");
  std::printf("store %lld\n", static_cast<long long>(fs::file_size(dir / "tallyhour.db") / (1024 * 1024)));
  return 0;
}

// The child whose peak memory is the figure: start-up, a backup, a restore of it.
int rss_phase(const fs::path& dir) {
  return run_program(
      dir,
      [&](th::webview::HeadlessWebView& view) {
        auto backup =
            view.invoke("main", "backup_database", {{"path", (dir / "rss-backup.zip").string()}}, kCommandTimeout);
        if (!backup.answer) die("the backup failed: " + backup.answer.error());
        auto restored =
            view.invoke("main", "restore_database", {{"path", (dir / "rss-backup.zip").string()}}, kCommandTimeout);
        die("the restore answered instead of restarting: " +
            (restored.answer ? *restored.answer : restored.answer.error()));
      },
      [] { std::printf("rss %lld\n", peak_rss_mb()); });
}

// Runs this program again with `args` and answers its standard output.
std::string run_child(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  std::string self = fs::read_symlink("/proc/self/exe").string();
  argv.push_back(self.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) die("spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("a part failed: " + args.front() + " " + args[1]);
  return output;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find(' ', at);
    out.push_back(line.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  th::bench::program_name = "responsiveness_bench";
  long long rows = 250000;
  long long rss_rows = 50000;
  std::string phase;
  fs::path dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      rows = whole_number(argv[++i], "--rows");
    } else if (arg == "--rss-rows" && i + 1 < argc) {
      rss_rows = whole_number(argv[++i], "--rss-rows");
    } else if (arg == "--phase" && i + 2 < argc) {
      phase = argv[++i];
      dir = argv[++i];
    } else {
      die("usage: responsiveness_bench [--rows N] [--rss-rows M]");
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (phase == "probe") return probe_phase(dir, rows);
  if (phase == "fill") return fill_phase(dir, rss_rows);
  if (phase == "rss") return rss_phase(dir);

  std::string folder = (fs::temp_directory_path() / "th_responsiveness_XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) die("no temporary folder");
  const fs::path root = folder;
  std::printf("responsiveness_bench: %lld entries; the memory figure over %lld entries with long descriptions\n", rows,
              rss_rows);
  std::fflush(stdout);

  long long worst = 0;
  const std::string probed = run_child({"--rows", integer(rows), "--phase", "probe", (root / "probe").string()});
  for (const std::string& line : lines(probed)) {
    const std::vector<std::string> fields = words(line);
    if (fields.size() != 4 || fields[0] != "result") continue;
    const long long took = std::stoll(fields[2]), waited = std::stoll(fields[3]);
    worst = std::max(worst, waited);
    std::printf("%-22s took %7lld ms, longest probe wait %6lld ms\n", fields[1].c_str(), took, waited);
  }
  std::fflush(stdout);

  long long store_mb = 0, rss_mb = -1;
  for (const std::string& line :
       lines(run_child({"--rss-rows", integer(rss_rows), "--phase", "fill", (root / "rss").string()}))) {
    const std::vector<std::string> fields = words(line);
    if (fields.size() == 2 && fields[0] == "store") store_mb = std::stoll(fields[1]);
  }
  for (const std::string& line : lines(run_child({"--phase", "rss", (root / "rss").string()}))) {
    const std::vector<std::string> fields = words(line);
    if (fields.size() == 2 && fields[0] == "rss") rss_mb = std::stoll(fields[1]);
  }
  std::printf("store for the memory figure: %lld MB\n", store_mb);
  std::error_code removed;
  fs::remove_all(root, removed);
  std::printf("worst probe wait: %lld ms (target <= 100)\n", worst);
  std::printf("peak RSS of backup and restore: %lld MB (target <= 300)\n", rss_mb);
  return 0;
}
