// The real tallyhour under Xvfb with a Secret Service that never answers, as when a keyring prompt
// stays open: the window shows and the page reaches its first screen while the call still waits.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "commands/commands.hpp"
#include "records/json/json.hpp"
#include "shell/data_folder.hpp"
#include "shell/startup.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int output = -1;
};

// `argv` with `env`, its standard output on a pipe, standard error into `error_log`.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& error_log) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child child;
  if (::posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.output = fds[0];
  return child;
}

// The next line from `fd` before the deadline; none on end of file or time-out.
std::optional<std::string> next_line(int fd, std::string& buffer, Clock::time_point deadline) {
  for (;;) {
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[1024];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

void stop(Child& child) {
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGTERM);
  const auto deadline = Clock::now() + 10s;
  while (::waitpid(child.pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::close(child.output);
  child = {};
}

// Holds the Secret Service's name on the bus and drops every call made to it unanswered.
class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      failure_ = error ? error->message : "no connection";
      g_clear_error(&error);
      return;
    }
    filter_ = g_dbus_connection_add_filter(connection_, &SilentSecretService::drop, this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    guint32 answer = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    if (answer != 1) failure_ = error ? error->message : "the name was not granted";
    g_clear_error(&error);
  }
  ~SilentSecretService() {
    if (!connection_) return;
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  const std::string& failure() const { return failure_; }
  int calls() const { return calls_.load(); }

 private:
  static GDBusMessage* drop(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    static_cast<SilentSecretService*>(self)->calls_.fetch_add(1);
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::string failure_;
  std::atomic<int> calls_{0};
};

// A folder the program in it keeps its data in: one administrator with automatic sign-in, so the
// start-up looks for the account's server password in the credential store.
void fill_folder(const fs::path& bin) {
  th::app::StartupOptions options;
  options.single_instance_guard = false;
  options.folder_sources = [bin] { return th::shell::FolderSources{bin / "tallyhour", th::shell::home_folder()}; };
  options.diagnostics = [](std::string_view) {};
  th::app::PreparedApp prepared = th::app::prepare_app(options);
  ASSERT_TRUE(prepared.state);
  th::state::AppState& state = *prepared.state;
  state.keychain.reset();  // this process keeps nothing in any credential store
  auto signed_in =
      th::commands::dispatch(state, "login_online", {{"login", "keyring"}, {"password", "keyring-password"}});
  ASSERT_TRUE(signed_in) << signed_in.error();
  auto answer = th::json::parse(*signed_in);
  ASSERT_TRUE(answer && (*answer)["user"]["id"].is_string()) << *signed_in;
  const std::string user_id = (*answer)["user"]["id"].get<std::string>();
  auto automatic = th::commands::dispatch(state, "set_auto_login", {{"userId", user_id}, {"enabled", true}});
  ASSERT_TRUE(automatic) << automatic.error();
  th::shell::quit_cleanup(state);
}

TEST(StalledKeyring, TheWindowAndItsFirstScreenDoNotWaitForTheSecretService) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  std::string pattern = (fs::temp_directory_path() / "th_keyring_gui_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path work = pattern;
  const fs::path home = work / "home";
  for (const char* folder : {".local/share", ".config", ".cache"}) fs::create_directories(home / folder);

  // A session bus of the test's own, where nothing else offers a Secret Service.
  Child bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                    {"PATH=/usr/bin:/bin", "HOME=" + home.string()}, work / "dbus.log");
  ASSERT_GT(bus.pid, 0);
  std::string buffered;
  const std::optional<std::string> address = next_line(bus.output, buffered, Clock::now() + 30s);
  ASSERT_TRUE(address && !address->empty());
  {
    SilentSecretService keyring(*address);
    ASSERT_EQ(keyring.failure(), "");

    const fs::path bin = work / "bin";
    fs::create_directories(bin);
    fill_folder(bin);
    fs::copy_file(TH_TALLYHOUR, bin / "tallyhour");

    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !text.starts_with("HOME=") && !text.starts_with("XDG_")) {
        env.emplace_back(text);
      }
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    env.push_back("TALLYHOUR_REPORT_FIRST_SCREEN=1");
    Child program = spawn({(bin / "tallyhour").string()}, env, work / "tallyhour.log");
    ASSERT_GT(program.pid, 0);

    // D-Bus gives up on an unanswered call after 25 s: a start-up waiting for the store would
    // show its first screen only then, or never.
    std::string lines;
    std::optional<std::string> screen;
    const auto deadline = Clock::now() + 20s;
    while (auto line = next_line(program.output, lines, deadline)) {
      if (line->starts_with("first-screen ")) {
        screen = line->substr(13);
        break;
      }
    }
    // By then the automatic sign-in has asked the credential store and still waits for its answer.
    const int asked = keyring.calls();
    EXPECT_EQ(screen, "timer") << "the page's first screen did not come while the credential store was silent";
    EXPECT_GT(asked, 0) << "the start-up had not called the Secret Service before its first screen";
    stop(program);
  }
  stop(bus);
  fs::remove_all(work);
}

}  // namespace
