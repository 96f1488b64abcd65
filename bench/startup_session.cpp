// The processes of the start-up benchmark: a private network namespace, spawned children and their
// lines, the process tree and its PSS, and the display, session bus and keyring the starts run on.
#include "bench/startup_session.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace th::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// Children started here are reaped as they end; descendants that outlive their parent are
// handed to us (we are their subreaper) and reaped the same way.
void reap_finished() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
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

}  // namespace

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

// Starts `argv` with `env`; its standard input from `input`, its standard output on a pipe (or the
// descriptor `keep_fd` left open as the pipe's write end when >= 0), standard error into `error_log`.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& error_log,
            bool pipe_output, int keep_fd, const fs::path& input) {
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

std::optional<std::string> LineReader::next(Clock::time_point deadline) {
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

namespace {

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

}  // namespace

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

}  // namespace th::bench
