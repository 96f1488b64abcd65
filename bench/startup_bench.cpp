// Start-up benchmark: the real tallyhour from process start to its first settled screen, and the
// memory of its processes at that moment, beside a bare WebKitGTK window of the same size.
//
//   startup_bench [--rows N] [--rounds R] [--program PATH]   (defaults 100000, 5, the built tallyhour)
//
// Runs everything on a private Xvfb display and a private session bus with an unlocked keyring of
// its own (in a home of its own), in a private network namespace when the system allows one (the
// program's single-instance port then cannot meet another copy running on this machine). Each
// round starts, in turn: the bare window (startup_bare_window), tallyhour on a fresh data folder
// (it shows the first-run wizard) and tallyhour on a folder filled through the store API with N
// entries of one signed-in account (it shows the timer view with this week's entries). The page reports its first settled screen once
// painted (TALLYHOUR_REPORT_FIRST_SCREEN=1 makes the program print "first-screen <name>"); the
// time runs from just before the spawn to that line. PSS is the sum of /proc/<pid>/smaps_rollup
// over the started process and all its descendants (the WebKit processes) at that line. One
// warm-up round is not counted (it fills the caches a user's home keeps between starts); the
// medians of the others are printed with the medians of each round's ratios.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

extern char** environ;

namespace {

using namespace th::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kStartupTarget = 1.3;
constexpr double kMemoryTarget = 1.2;
constexpr auto kScreenTimeout = 90s;
constexpr int kEntriesPerDay = 20;
constexpr std::string_view kLogin = "bench";
constexpr std::string_view kPassword = "bench-password";

struct Arguments {
  long long rows = 100000;
  int rounds = 5;
  fs::path program = TH_TALLYHOUR;  // another build of the program, to compare before and after a change
};

long long whole_number(std::string_view text, long long minimum, const char* what) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < minimum) {
    die(std::string(what) + " needs a whole number of at least " + integer(minimum));
  }
  return value;
}

Arguments read_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      arguments.rows = whole_number(argv[++i], 1, "--rows");
    } else if (arg == "--rounds" && i + 1 < argc) {
      arguments.rounds = static_cast<int>(whole_number(argv[++i], 1, "--rounds"));
    } else if (arg == "--program" && i + 1 < argc) {
      arguments.program = fs::absolute(argv[++i]);
    } else {
      die("usage: startup_bench [--rows N] [--rounds R] [--program PATH]");
    }
  }
  return arguments;
}

// --- isolation: a private network namespace, a display, a session bus ---

void write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// A user namespace of our own (same ids) holding a network namespace whose loopback is up.
// Must run before any thread exists. False where the system refuses one.
bool isolate_network() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  write_text("/proc/self/setgroups", "deny");
  write_text("/proc/self/uid_map", integer(uid) + " " + integer(uid) + " 1");
  write_text("/proc/self/gid_map", integer(gid) + " " + integer(gid) + " 1");
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of its standard output, or -1
};

// Starts `argv` with `env`; its standard input from `input`, its standard output on a pipe (or the
// descriptor `keep_fd` left open as the pipe's write end when >= 0), standard error into `error_log`.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& error_log,
            bool pipe_output, int keep_fd = -1, const fs::path& input = "/dev/null") {
  int pipe_fds[2] = {-1, -1};
  if ((pipe_output || keep_fd >= 0) && ::pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  if (pipe_output) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], keep_fd);
  posix_spawn_file_actions_addopen(&actions, 2, error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child child;
  const int failed = ::posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (failed != 0) die("cannot start " + argv[0] + ": " + std::strerror(failed));
  child.output = pipe_fds[0];
  return child;
}

// One line from `fd` within the deadline; none on end of file or time-out.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next(Clock::time_point deadline) {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// Children started here are reaped as they end; descendants that outlive their parent are
// handed to us (we are their subreaper) and reaped the same way.
void reap_finished() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

bool process_exists(pid_t pid) {
  reap_finished();
  return ::kill(pid, 0) == 0;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent of `pid` from /proc/<pid>/stat (the name in parentheses may hold spaces).
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + integer(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long long parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return static_cast<pid_t>(parent);
}

// `root` and every process descended from it.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (const auto parent = parent_of(pid)) children[*parent].push_back(pid);
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

// The "Pss:" line of smaps_rollup in KiB; 0 when the process is gone.
long long pss_kib(pid_t pid) {
  std::istringstream lines(read_file("/proc/" + integer(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("Pss:")) return std::atoll(line.c_str() + 4);
  }
  return 0;
}

std::string process_name(pid_t pid) {
  std::string name = read_file("/proc/" + integer(pid) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

// Ends `pid` and, after it, whatever of `tree` is left; all were started by this program.
void stop_tree(pid_t pid, const std::vector<pid_t>& tree) {
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + 10s;
  while (process_exists(pid) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (process_exists(pid)) ::kill(pid, SIGKILL);
  for (pid_t other : tree) {
    const auto until = Clock::now() + 5s;
    while (other != pid && process_exists(other) && Clock::now() < until) std::this_thread::sleep_for(10ms);
    if (other != pid && process_exists(other)) ::kill(other, SIGKILL);
  }
  reap_finished();
}

struct Services {
  pid_t display_server = -1;
  pid_t bus = -1;
  pid_t keyring = -1;
  std::string display;
  std::string bus_address;
};

std::string first_line(int fd, const char* what) {
  LineReader reader(fd);
  auto line = reader.next(Clock::now() + 30s);
  ::close(fd);
  if (!line || line->empty()) die(std::string("no answer from ") + what);
  return *line;
}

// The session's own home and runtime folder. The bus starts its services (the keyring daemon, a
// password prompter) with this environment, so nothing reads, creates or waits on the keyrings of
// the account running the bench.
std::vector<std::string> session_environment(const fs::path& home) {
  for (const char* folder : {".local/share", ".config", ".cache"}) fs::create_directories(home / folder);
  const fs::path runtime = home / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  return {"PATH=/usr/bin:/bin",
          "HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / ".local/share").string(),
          "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_CACHE_HOME=" + (home / ".cache").string(),
          "XDG_RUNTIME_DIR=" + runtime.string()};
}

// True once `name` has an owner on the bus at `address` (asked with dbus-send).
bool bus_name_owned(const fs::path& work, const std::string& address, const char* name) {
  Child ask = spawn({"/usr/bin/dbus-send", "--bus=" + address, "--print-reply=literal", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", std::string("string:") + name},
                    {"PATH=/usr/bin:/bin"}, work / "dbus-send.log", true);
  LineReader reader(ask.output);
  std::string answer;
  while (auto line = reader.next(Clock::now() + 5s)) answer += *line;
  ::close(ask.output);
  if (process_exists(ask.pid)) ::kill(ask.pid, SIGKILL);
  ::waitpid(ask.pid, nullptr, 0);
  return answer.find("true") != std::string::npos;
}

// An unlocked keyring of the session's own, as the test suite has: with none, the program's first
// Secret Service call would make the daemon create one and wait for a password typed into a prompt.
void start_keyring(const fs::path& work, const std::vector<std::string>& session, Services& services) {
  constexpr const char* kDaemon = "/usr/bin/gnome-keyring-daemon";
  if (::access(kDaemon, X_OK) != 0) return;  // no Secret Service: the program's calls fail at once
  const fs::path password = work / "keyring-password";
  std::ofstream(password) << "startup-bench";
  fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  std::vector<std::string> env = session;
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + services.bus_address);
  services.keyring = spawn({kDaemon, "--foreground", "--unlock", "--components=secrets"}, env, work / "keyring.log",
                           false, -1, password)
                         .pid;
  const auto deadline = Clock::now() + 20s;
  while (!bus_name_owned(work, services.bus_address, "org.freedesktop.secrets")) {
    if (!process_exists(services.keyring) || Clock::now() > deadline) {
      die("the keyring daemon did not start; its standard error:\n" + read_file(work / "keyring.log"));
    }
    std::this_thread::sleep_for(50ms);
  }
}

// Fills `services` as each one starts, so a failure half-way still ends the one already running.
void start_services(const fs::path& work, Services& services) {
  // -displayfd: Xvfb chooses a free display itself and writes its number.
  Child x = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                  {"PATH=/usr/bin:/bin"}, work / "xvfb.log", false, 3);
  services.display_server = x.pid;
  services.display = ":" + first_line(x.output, "Xvfb");
  const std::vector<std::string> session = session_environment(work / "session");
  Child bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=3"}, session, work / "dbus.log",
                    false, 3);
  services.bus = bus.pid;
  services.bus_address = first_line(bus.output, "dbus-daemon");
  start_keyring(work, session, services);
}

void stop_services(const Services& services) {
  for (pid_t pid : {services.keyring, services.bus, services.display_server}) {
    if (pid > 0) stop_tree(pid, {pid});
  }
}

// --- the filled data folder ---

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

// The data folder a copy of the program in `folder` uses: one signed-in administrator with
// automatic sign-in on, and `rows` entries.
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

// --- one measured start ---

enum class Kind { bare, fresh, filled };

struct Sample {
  double seconds = 0;
  long long pss_kib = 0;
  std::vector<std::pair<std::string, long long>> processes;  // name, PSS KiB
};

struct Setup {
  fs::path work;
  fs::path program;
  fs::path bare_window;
  fs::path filled_template;
  Services services;
};

std::vector<std::string> environment_for(const Setup& setup, const fs::path& home) {
  static constexpr std::string_view kReplaced[] = {"HOME=",
                                                   "DISPLAY=",
                                                   "WAYLAND_DISPLAY=",
                                                   "DBUS_SESSION_BUS_ADDRESS=",
                                                   "XDG_DATA_HOME=",
                                                   "XDG_CONFIG_HOME=",
                                                   "XDG_CACHE_HOME=",
                                                   "XDG_STATE_HOME=",
                                                   "TALLYHOUR_REPORT_FIRST_SCREEN="};
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    if (std::none_of(std::begin(kReplaced), std::end(kReplaced),
                     [&](std::string_view key) { return text.starts_with(key); })) {
      env.emplace_back(text);
    }
  }
  for (const char* folder : {".local/share", ".config", ".cache", ".local/state"})
    fs::create_directories(home / folder);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
  env.push_back("DISPLAY=" + setup.services.display);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + setup.services.bus_address);
  env.push_back("TALLYHOUR_REPORT_FIRST_SCREEN=1");
  return env;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::bare: return "bare";
    case Kind::fresh: return "fresh";
    case Kind::filled: return "filled";
  }
  return "?";
}

const char* expected_screen(Kind kind) {
  switch (kind) {
    case Kind::bare: return "bare";
    case Kind::fresh: return "wizard";
    case Kind::filled: return "timer";
  }
  return "?";
}

std::string tail_of(const fs::path& log) {
  const std::string text = read_file(log);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// One start of `kind` in a folder of its own, ended once measured.
Sample measure(const Setup& setup, Kind kind, int round) {
  const fs::path folder = setup.work / ("round-" + integer(round)) / kind_name(kind);
  fs::create_directories(folder / "bin");
  fs::path program = setup.bare_window;
  if (kind != Kind::bare) {
    // The program keeps its data beside itself: a copy per start, with the filled files beside it.
    program = folder / "bin" / "tallyhour";
    std::error_code linked;
    fs::create_hard_link(setup.program, program, linked);  // the program reads its folder from the link's path
    if (linked) fs::copy_file(setup.program, program);
    if (kind == Kind::filled) {
      for (const auto& file : fs::directory_iterator(setup.filled_template)) {
        if (file.is_regular_file() && file.path().filename() != "tallyhour") {
          fs::copy_file(file.path(), folder / "bin" / file.path().filename());
        }
      }
    }
  }
  // The home (caches of GL shaders, fonts and WebKit) is one per kind for the whole run, as a
  // user's is across starts; the warm-up round fills it.
  const std::vector<std::string> env = environment_for(setup, setup.work / "homes" / kind_name(kind));
  const fs::path log = folder / "stderr.log";

  const auto started = Clock::now();
  Child child = spawn({program.string()}, env, log, true);
  LineReader reader(child.output);
  const auto deadline = started + kScreenTimeout;
  std::optional<std::string> screen;
  while (auto line = reader.next(deadline)) {
    if (line->starts_with("first-screen ")) {
      screen = line->substr(13);
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  Sample sample;
  sample.seconds = seconds;
  const std::vector<pid_t> tree = process_tree(child.pid);
  for (pid_t pid : tree) {
    const long long kib = pss_kib(pid);
    sample.pss_kib += kib;
    sample.processes.emplace_back(process_name(pid), kib);
  }
  stop_tree(child.pid, tree);
  ::close(child.output);
  if (!screen)
    die(std::string(kind_name(kind)) + ": no first screen within the time-out; its standard error:\n" + tail_of(log));
  if (*screen != expected_screen(kind)) {
    die(std::string(kind_name(kind)) + ": the first screen was \"" + *screen + "\", not \"" + expected_screen(kind) +
        "\"");
  }
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  double seconds = 0;
  double pss_mib = 0;
  double fastest = 0;
  double slowest = 0;
};

Figures figures_of(const std::vector<Sample>& samples) {
  std::vector<double> seconds, pss;
  for (const Sample& s : samples) {
    seconds.push_back(s.seconds);
    pss.push_back(static_cast<double>(s.pss_kib) / 1024.0);
  }
  return {median(seconds), median(pss), *std::min_element(seconds.begin(), seconds.end()),
          *std::max_element(seconds.begin(), seconds.end())};
}

void print_processes(const char* what, const Sample& sample) {
  std::printf("  %-18s", what);
  for (const auto& [name, kib] : sample.processes)
    std::printf(" %s %s MiB;", name.c_str(), number(static_cast<double>(kib) / 1024.0, 1).c_str());
  std::printf("\n");
}

// The ratios are the medians of each round's own ratios: the program and the bare window of a
// round start seconds apart, so a change in the machine's load or in what other processes share
// of the libraries (which moves PSS) touches both alike.
void print_ratios(const std::string& what, const std::vector<Sample>& program, const std::vector<Sample>& bare) {
  std::vector<double> startup, memory;
  for (std::size_t i = 0; i < program.size() && i < bare.size(); ++i) {
    startup.push_back(program[i].seconds / bare[i].seconds);
    memory.push_back(static_cast<double>(program[i].pss_kib) / static_cast<double>(std::max(bare[i].pss_kib, 1LL)));
  }
  target_line(what + " start-up", median(startup), Goal::at_most, kStartupTarget);
  target_line(what + " PSS", median(memory), Goal::at_most, kMemoryTarget);
}

// The work folder and the display and bus started here; ended at exit, also when a failure stops
// the run (die() exits without unwinding).
struct Leftovers {
  fs::path work;
  Services services;
};
Leftovers leftovers;

void clean_up() {
  stop_services(leftovers.services);
  leftovers.services = {};
  if (!leftovers.work.empty()) {
    std::error_code ignored;
    fs::remove_all(leftovers.work, ignored);
    leftovers.work.clear();
  }
}

fs::path make_work_folder() {
  std::string pattern = (fs::temp_directory_path() / "th-startup-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) die("mkdtemp failed");
  return pattern;
}

}  // namespace

int run(const Arguments& arguments);

int main(int argc, char** argv) {
  th::bench::program_name = "startup_bench";
  const Arguments arguments = read_arguments(argc, argv);
  for (const fs::path& program : {arguments.program, fs::path(TH_BARE_WINDOW)}) {
    if (::access(program.c_str(), X_OK) != 0) die("no program at " + program.string());
  }
  try {
    return run(arguments);
  } catch (const std::exception& failure) {
    die(failure.what());  // exits through clean_up
  }
}

int run(const Arguments& arguments) {
  const bool isolated = isolate_network();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  leftovers.work = make_work_folder();
  std::atexit(clean_up);
  Setup setup;
  setup.work = leftovers.work;
  setup.program = arguments.program;
  setup.bare_window = TH_BARE_WINDOW;
  setup.filled_template = setup.work / "filled";
  fs::create_directories(setup.filled_template);
  // The services first: filling signs the account in, which stores its password in the session's
  // keyring (never in the keyring of whoever runs the bench), where the filled starts find it.
  start_services(setup.work, leftovers.services);
  setup.services = leftovers.services;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", setup.services.bus_address.c_str(), 1);
  const double fill_seconds = seconds_of([&] { fill_folder(setup.filled_template, arguments.rows); });
  std::vector<Sample> bare, fresh, filled;
  constexpr Kind kKinds[] = {Kind::bare, Kind::fresh, Kind::filled};
  for (int round = 0; round <= arguments.rounds; ++round) {
    for (Kind kind : kKinds) {
      Sample sample = measure(setup, kind, round);
      if (round == 0) continue;  // the warm-up round fills the caches
      (kind == Kind::bare ? bare : kind == Kind::fresh ? fresh : filled).push_back(std::move(sample));
    }
    std::error_code ignored;
    fs::remove_all(setup.work / ("round-" + integer(round)), ignored);
  }
  clean_up();

  std::printf(
      "start-up to the first painted screen, %d rounds after one warm-up; filled folder: %s entries (filled in %s "
      "s)%s\n",
      arguments.rounds, integer(arguments.rows).c_str(), number(fill_seconds, 1).c_str(),
      isolated ? "" : "; no private network namespace: another running copy of the program may interfere");
  const Figures b = figures_of(bare), f = figures_of(fresh), l = figures_of(filled);
  for (const auto& [what, figures] :
       {std::pair{"bare window", b}, std::pair{"tallyhour, fresh", f}, std::pair{"tallyhour, filled", l}}) {
    std::printf("%-18s median %8s ms  (min %8s, max %8s)   PSS median %7s MiB\n", what,
                number(figures.seconds * 1000, 1).c_str(), number(figures.fastest * 1000, 1).c_str(),
                number(figures.slowest * 1000, 1).c_str(), number(figures.pss_mib, 1).c_str());
  }
  std::printf("processes at the first screen (last round):\n");
  print_processes("bare window", bare.back());
  print_processes("tallyhour, fresh", fresh.back());
  print_processes("tallyhour, filled", filled.back());
  print_ratios("fresh / bare", fresh, bare);
  print_ratios("filled / bare", filled, bare);
  return 0;
}
