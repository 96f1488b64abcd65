// Wires the GTK platform layer with the stand-in dispatcher, the tray, the close handling and deep links.
#include "app/desktop.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "shell/messages.hpp"
#include "shell/single_instance.hpp"
#include "shell/webview/stand_in_dispatcher.hpp"
#include "shell/webview/window_commands.hpp"
#include "ui/app_context.hpp"
#include "ui/assets.hpp"

namespace th::app {
namespace {

std::atomic<bool> quit_requested{false};

std::string executable_path() {
  char path[4096];
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  return size > 0 ? std::string(path, static_cast<size_t>(size)) : std::string("tallyhour");
}

}  // namespace

int run_desktop(int argc, char** argv, const DesktopOptions& options) {
  const ui::AppContext context = ui::build_app_context_thunk();
  const std::vector<std::string> args(argv, argv + argc);

  // Links given to a new start go to the running program, which then joins.
  const json::Value links = shell::deep_links_in_args(context, std::span(args).subspan(args.empty() ? 0 : 1));
  if (!options.standalone && !links.empty() && shell::hand_over_deep_links(context, links)) return 0;

  std::optional<shell::InstanceListener> listener;
  if (!options.standalone) {
    shell::InstanceClaim claim = shell::claim_single_instance();
    if (claim.role == shell::InstanceRole::second) return 0;
    listener = std::move(claim.listener);
  }

  auto web_view = shell::make_gtk_web_view(argc, argv);
  web_view->set_dispatcher(shell::make_stand_in_dispatcher(*web_view));
  web_view->set_close_handler([](std::string_view) {
    return quit_requested.load() ? shell::CloseDecision::close : shell::CloseDecision::hide;
  });
  web_view->set_deep_link_handler([](const json::Value& urls) {
    shell::handle_deep_link_event(urls, [](std::string) {
      // Joining needs the sync client; until it lands the link is only recognised.
      std::fputs("Tallyhour: an invitation link arrived; joining is not available in this build\n", stderr);
    });
  });

  std::jthread instance_thread;
  web_view->set_setup([&](shell::WebView& view) -> Status {
    if (listener) {
      instance_thread = std::jthread([&view, listener = std::move(*listener)](std::stop_token stop) mutable {
        shell::serve_single_instance(
            std::move(listener),
            [&view](const std::string& notice) {
              shell::show_main_window(view);
              view.emit("single-instance", json::Value(notice));
            },
            stop);
      });
      listener.reset();
    }
    shell::TrayConfig tray;
    tray.tooltip = context.product_name;
    tray.items = {{"show", shell::tr("tray.show"), true}, {"quit", shell::tr("tray.quit"), true}};
    tray.on_menu = [&view](std::string_view id) { shell::handle_menu_event(view, id, quit_requested, {}); };
    tray.on_icon = [&view](const shell::TrayEvent& event) { shell::handle_tray_click(view, event); };
    TH_TRY_VOID(view.create_tray(std::move(tray)));
    if (!options.standalone) {
      if (auto registered = shell::register_url_schemes(context, executable_path()); !registered) {
        std::fprintf(stderr, "Tallyhour: the tallyhour: links could not be registered: %s\n",
                     registered.error().text().c_str());
      }
    }
    if (options.on_running) options.on_running(view);
    return {};
  });

  auto result = web_view->run(context, ui::embedded_assets());
  instance_thread.request_stop();
  if (!result) {
    std::fprintf(stderr, "Tallyhour: error while running Tallyhour: %s\n", result.error().text().c_str());
    return 101;
  }
  return *result;
}

}  // namespace th::app
