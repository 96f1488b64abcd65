// tallyhour_testhost --data-dir DIR [--port N]: the asset table and the program's commands on 127.0.0.1.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "shell/webview/headless_web_view.hpp"
#include "shell/webview/stand_in_dispatcher.hpp"
#include "testhost/host.hpp"
#include "ui/app_context.hpp"

namespace {

int usage() {
  std::fputs("usage: tallyhour_testhost --data-dir DIR [--port N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (error != std::errc() || ptr != text.data() + text.size()) return usage();
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) return usage();
  if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "tallyhour_testhost: cannot create %s: %s\n", data_dir.c_str(), std::strerror(errno));
    return 1;
  }

  // SIGTERM is taken by a thread of its own; the others never see it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const th::ui::AppContext context = th::ui::build_app_context_thunk();
  const th::ui::AssetTable& assets = th::ui::embedded_assets();
  th::shell::HeadlessWebView web_view({argv[0]});
  web_view.set_dispatcher(th::shell::make_stand_in_dispatcher(web_view));

  auto server = th::testhost::HttpServer::listen(port, [&](const th::testhost::Request& request) {
    return th::testhost::handle_request(web_view, assets, request);
  });
  if (!server) {
    std::fprintf(stderr, "tallyhour_testhost: cannot listen: %s\n", server.error().text().c_str());
    return 1;
  }

  std::thread signal_waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    web_view.exit(0);
  });
  signal_waiter.detach();
  std::thread stdin_waiter([&] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    web_view.exit(0);
  });
  stdin_waiter.detach();

  web_view.set_setup([&](th::shell::WebView&) -> th::Status {
    std::cout << "listening http://127.0.0.1:" << (*server)->port() << "/" << std::endl;
    return {};
  });
  auto status = web_view.run(context, assets);
  (*server)->stop();
  // The waiter threads may still block in read/sigwait: leave without unwinding them.
  std::fflush(stdout);
  std::_Exit(status ? *status : 1);
}
