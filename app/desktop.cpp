// The desktop program: links handed to a running instance, then start-up over the GTK layer with the program's commands.
#include "app/desktop.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "records/base/owned_thread.hpp"
#include "ui/app_context.hpp"
#include "webview/app_shell_adapter.hpp"

namespace th::app {
namespace {

std::string executable_file() {
  char path[4096];
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  return size > 0 ? std::string(path, static_cast<size_t>(size)) : std::string("tallyhour");
}

}  // namespace

int run_desktop(int argc, char** argv, const DesktopOptions& options) {
  const std::vector<std::string> args(argv, argv + argc);
  const ui::AppContext context = ui::build_app_context_thunk();

  // Links given to a new start go to the running program, which then joins.
  // This comes before start-up's own guard: a start whose links were taken
  // ends here, one whose links were not falls through to the guard, which
  // brings the running window forward and exits.
  if (!options.standalone) {
    const json::Value links = webview::deep_links_in_args(context, std::span(args).subspan(args.empty() ? 0 : 1));
    if (!links.empty() && webview::hand_over_deep_links(context, links)) return 0;
  }

  auto web_view = webview::make_gtk_web_view(argc, argv);
  webview::WebViewAppShell app_shell(*web_view);
  // The links' desktop entry matters only to links opened later, and writing
  // it and starting xdg-mime held the loop's start back by tens of
  // milliseconds; so it is done beside the loop, and waited for when it ends.
  auto registration = std::make_shared<records::OwnedThread>();
  app_shell.hold_until_loop_ends(registration);
  app_shell.add_setup([&options, &context, slot = registration.get()](webview::WebView& view) -> Status {
    if (!options.standalone) {
      *slot = records::OwnedThread("th-link-register", [&context] {
        if (auto registered = webview::register_url_schemes(context, executable_file()); !registered) {
          std::fprintf(stderr, "Tallyhour: the tallyhour: links could not be registered: %s\n",
                       registered.error().text().c_str());
        }
      });
    }
    if (options.on_running) options.on_running(view);
    return {};
  });

  StartupOptions startup = program_startup_options();
  if (options.standalone) startup.single_instance_guard = false;
  if (options.adjust_startup) options.adjust_startup(startup);
  return run_app(app_shell, install_program_commands(app_shell), startup);
}

}  // namespace th::app
