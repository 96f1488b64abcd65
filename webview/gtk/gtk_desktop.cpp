// The GTK layer's desktop services: the tray, system-wide shortcuts, notifications and the deep-link scheme.
#include <cerrno>

#include "store/atomic_file.hpp"
#include "webview/gtk/gtk_web_view.hpp"

namespace th::webview {
namespace detail {

// Runs on the loop thread and hands back the result. The pixbuf reference lives only until the
// lambda returns, and with no context the icon stays null. If creation fails, TH_TRY returns
// before the assignment, so tray_ keeps its former value.
Status GtkWebView::make_tray(TrayConfig config) {
  return on_loop([&]() -> Status {
    const ui::AppContext* running = context();
    GObjectPtr<GdkPixbuf> icon;
    if (running) icon = pixbuf_from_rgba(running->default_window_icon, running->icon_width, running->icon_height);
    const std::string id = running ? running->package_name : "tallyhour";
    tray_ = TH_TRY(Tray::create(std::move(config), icon.get(), id));
    return {};
  });
}

// Without a tray this does nothing and still reports success.
Status GtkWebView::relabel_tray_items(const std::vector<TrayMenuItem>& items) {
  return on_loop([&]() -> Status {
    if (tray_) tray_->relabel(items);
    return {};
  });
}

// Unlike its neighbours this does not go through on_loop, so send_notification runs on the calling
// thread.
Status GtkWebView::show_notification(std::string_view title, std::string_view body) {
  const ui::AppContext* running = context();
  const std::string app = running ? running->product_name : "Tallyhour";
  return send_notification(app, title, body);
}

Status GtkWebView::grab_shortcut(const Accelerator& accelerator, std::string_view text,
                                 std::function<void(bool)> pressed) {
  return on_loop([&]() -> Status {
    // Opened on the first grab only. A failed open leaves shortcuts_ empty, so the next grab tries
    // again.
    if (!shortcuts_) shortcuts_ = TH_TRY(X11Shortcuts::open());
    return shortcuts_->add(accelerator, text, std::move(pressed));
  });
}

// An empty optional releases every shortcut; the X11Shortcuts object itself stays for later grabs.
void GtkWebView::release_shortcuts(const std::optional<Accelerator>& accelerator) {
  on_loop([&] {
    if (!shortcuts_) return;
    if (accelerator) {
      shortcuts_->remove(*accelerator);
    } else {
      shortcuts_->clear();
    }
  });
}

bool GtkWebView::has_shortcut(const Accelerator& accelerator) {
  return on_loop([&] { return shortcuts_ && shortcuts_->has(accelerator); });
}

}  // namespace detail

// True means that a running instance owning the identifier on the session bus answered the Open
// call. Every failure, a missing bus included, gives a plain false.
bool hand_over_deep_links(const ui::AppContext& context, const json::Value& urls) {
  if (!urls.is_array() || urls.empty()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& url : urls) {
    // Entries that are not strings are skipped, so the list sent can be shorter than urls, or even
    // empty.
    if (url.is_string()) g_variant_builder_add(&list, "s", url.get_ref<const std::string&>().c_str());
  }
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  // NO_AUTO_START keeps the bus from launching a service for the name, so only an instance already
  // running can answer. The call blocks for at most 2000 ms. g_variant_new consumes both builders,
  // so neither is cleared here.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, context.identifier.c_str(), detail::bus_object_path(context.identifier).c_str(),
                                  "org.freedesktop.Application", "Open", g_variant_new("(asa{sv})", &list, &platform),
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

Status register_url_schemes(const ui::AppContext& context, const std::string& executable) {
  const char* data_home = g_get_user_data_dir();
  const std::string folder = std::string(data_home) + "/applications";
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return fail(Error::from_errno("mkdir", errno));
  // The Exec value quotes the path as the desktop entry format wants it.
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A percent sign starts a field code in Exec, like the %u appended below, so a literal one is
    // doubled: /opt/50%/app becomes /opt/50%%/app.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  std::string mime_types;
  // Each entry ends in a semicolon: schemes a and b give "x-scheme-handler/a;x-scheme-handler/b;".
  for (const std::string& scheme : context.deep_link_schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + context.product_name + "\nExec=" + quoted +
                            " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n";
  const std::string name = context.package_name + "-url-handler.desktop";
  const std::string path = folder + "/" + name;
  // Written again only when it changed: every start would otherwise sync a file to disk for nothing.
  gchar* found = nullptr;
  gsize found_size = 0;
  // If the read fails, && stops before the string_view is built from a null pointer, and the file
  // counts as changed.
  const bool same =
      g_file_get_contents(path.c_str(), &found, &found_size, nullptr) && std::string_view(found, found_size) == entry;
  g_free(found);
  // A failed write returns here, before xdg-mime could make a missing entry the default.
  if (!same) TH_TRY_VOID(store::replace_file_atomically(path, entry));
  // The desktop's default for the scheme; xdg-mime may be missing on minimal systems.
  gchar* xdg_mime = g_find_program_in_path("xdg-mime");
  if (xdg_mime) {
    for (const std::string& scheme : context.deep_link_schemes) {
      const std::string mime = "x-scheme-handler/" + scheme;
      // The spawn flags request no PATH search, so the first argument must be the full path found
      // above. The name is the entry's file name without its folder. This runs even when the file
      // was unchanged, and the outcome is neither awaited nor checked.
      const gchar* argv[] = {xdg_mime, "default", name.c_str(), mime.c_str(), nullptr};
      g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                    nullptr);
    }
    g_free(xdg_mime);
  }
  return {};
}

}  // namespace th::webview
