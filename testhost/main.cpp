// tallyhour_testhost --data-dir DIR [--port N] [--instance-port N]: the real start-up and commands, headless, on 127.0.0.1.
//
// The program's own start-up runs over DIR (the data folder, as if the
// program lived there) with the headless platform layer; the page's calls go
// to the same dispatcher as the desktop window's. With --instance-port the
// single-instance guard listens on that loopback port (off otherwise, so
// several hosts run side by side).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "records/base/owned_thread.hpp"
#include "testhost/host.hpp"
#include "webview/app_shell_adapter.hpp"
#include "webview/headless_web_view.hpp"

namespace {

int usage() {
  std::fputs("usage: tallyhour_testhost --data-dir DIR [--port N] [--instance-port N]\n", stderr);
  return 2;
}

bool read_port(std::string_view text, std::uint16_t& port) {
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  std::uint16_t port = 0;
  std::optional<std::uint16_t> instance_port;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      if (!read_port(argv[++i], port)) return usage();
    } else if (arg == "--instance-port" && i + 1 < argc) {
      std::uint16_t value = 0;
      if (!read_port(argv[++i], value) || value == 0) return usage();
      instance_port = value;
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) return usage();
  if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "tallyhour_testhost: cannot create %s: %s\n", data_dir.c_str(), std::strerror(errno));
    return 1;
  }
  std::error_code absolute_error;
  const std::filesystem::path data_folder = std::filesystem::absolute(data_dir, absolute_error);
  if (absolute_error) return usage();

  // SIGTERM is taken by a thread of its own; the others never see it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const th::ui::AssetTable& assets = th::ui::embedded_assets();
  // Listening comes first so a restart can keep the address the pages and tests already use.
  std::atomic<th::webview::HeadlessWebView*> view_for_requests{nullptr};
  auto server = th::testhost::HttpServer::listen(port, [&](const th::testhost::Request& request) {
    th::webview::HeadlessWebView* view = view_for_requests.load();
    if (view == nullptr) return th::testhost::Response{503, "text/plain", "starting"};
    return th::testhost::handle_request(*view, assets, request);
  });
  if (!server) {
    std::fprintf(stderr, "tallyhour_testhost: cannot listen: %s\n", server.error().text().c_str());
    return 1;
  }
  // The command line a restart (after a restore or a repair) runs again, on the same port.
  std::vector<std::string> restart_args(argv, argv + argc);
  bool port_given = false;
  for (std::size_t i = 1; i + 1 < restart_args.size(); ++i) {
    if (restart_args[i] == "--port") {
      restart_args[i + 1] = std::to_string((*server)->port());
      port_given = true;
    }
  }
  if (!port_given) restart_args.insert(restart_args.end(), {"--port", std::to_string((*server)->port())});
  th::webview::HeadlessWebView web_view(std::move(restart_args));
  view_for_requests.store(&web_view);
  th::webview::WebViewAppShell app_shell(web_view);

  // SIGTERM, SIGINT or the end of standard input stop the host; the waiter's
  // own pipe ends it once the loop is over, so it is joined before the exit.
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  int stop_pipe[2] = {-1, -1};
  if (signal_fd < 0 || ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    std::cerr << "tallyhour_testhost: cannot watch for the stop: " << std::strerror(errno) << "\n";
    return 1;
  }
  th::records::OwnedThread stop_waiter("th-host-stop", [&] {
    pollfd watch[] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    char buffer[256];
    while (true) {
      if (::poll(watch, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watch[2].revents != 0) return;  // the loop is over
      if (watch[1].revents != 0) break;   // a stop signal
      if (watch[0].revents != 0) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        break;  // the end of standard input, or it cannot be read
      }
    }
    if (!web_view.exit(0)) std::_Exit(0);
  });

  app_shell.add_setup([&](th::webview::WebView&) -> th::Status {
    std::cout << "listening http://127.0.0.1:" << (*server)->port() << "/" << std::endl;
    return {};
  });

  th::app::StartupOptions startup = th::app::program_startup_options();
  startup.single_instance_guard = instance_port.has_value();
  if (instance_port) startup.instance_port = *instance_port;
  // The data folder is "beside the program": start-up's own choice lands on DIR.
  startup.folder_sources = [data_folder] { return th::shell::FolderSources{data_folder / "tallyhour", data_folder}; };
  startup.assets = &assets;
  const int status = th::app::run_app(app_shell, th::app::install_program_commands(app_shell), startup);
  (*server)->stop();
  (void)!::write(stop_pipe[1], "x", 1);
  stop_waiter.join();
  // Leave without unwinding what the headless loop still holds.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
