// Tray (appindicator by name, else a GTK status icon), X11 global shortcuts, notifications and the deep-link bus.
#include "webview/gtk/linux_desktop.hpp"

#include <X11/Xlib.h>
// Xlib defines Status as a macro; ours is th::Status.
#undef Status
#include <dlfcn.h>
#include <glib-unix.h>
#include <glib/gstdio.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace th::webview::detail {

// Expects tightly packed rows of 4 bytes per pixel: 16x16 needs exactly 1024 bytes, with 64 to a
// row. Any other size gives an empty pointer. The separate test for empty catches 0x0, where the
// sizes would match.
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(std::span<const std::uint8_t> rgba, int width, int height) {
  if (rgba.size() != static_cast<size_t>(width) * height * 4 || rgba.empty()) return {};
  // g_bytes_new() copies the pixels, and the pixbuf holds its own reference to that copy, so
  // neither the caller's span nor this reference has to outlive the call.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  return GObjectPtr<GdkPixbuf>::adopt(pixbuf);
}

// --- tray ---

namespace {

// The appindicator functions we use, with their C signatures.
struct Indicator {
  using New = GObject* (*)(const gchar* id, const gchar* icon_name, int category);
  using SetStatus = void (*)(GObject*, int status);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetTitle = void (*)(GObject*, const gchar*);
  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  // The one optional entry: load_indicator() accepts a library without it, so it must be tested
  // before each use.
  SetTitle set_title = nullptr;
};

// Tries the names in order and returns the first library that has the three required functions.
// Loading at run time lets the program start where neither is installed; nullopt then leads
// Tray::create() to the status icon.
std::optional<Indicator> load_indicator() {
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    // Kept loaded for the process: the indicator's code runs until exit.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) continue;
    Indicator api;
    api.create = reinterpret_cast<Indicator::New>(dlsym(library, "app_indicator_new"));
    api.set_status = reinterpret_cast<Indicator::SetStatus>(dlsym(library, "app_indicator_set_status"));
    api.set_menu = reinterpret_cast<Indicator::SetMenu>(dlsym(library, "app_indicator_set_menu"));
    api.set_title = reinterpret_cast<Indicator::SetTitle>(dlsym(library, "app_indicator_set_title"));
    if (api.create && api.set_status && api.set_menu) return api;
  }
  return std::nullopt;
}

// An indicator only shows where a StatusNotifier host watches the session bus.
bool status_notifier_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean present = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return present;
}

// The key under which each menu widget carries its item's id. Tray::create() writes it; relabel()
// and on_item() read it.
constexpr const char* kItemIdKey = "th-item-id";

}  // namespace

// Changes labels by id and nothing else: unknown ids are ignored, and items missing from the list
// keep their text. The stored config is updated as well as the widgets, so the two stay in step.
void Tray::relabel(const std::vector<TrayMenuItem>& items) {
  for (TrayMenuItem& item : config_.items) {
    for (const TrayMenuItem& fresh : items) {
      if (fresh.id == item.id) item.label = fresh.label;
    }
  }
  if (!menu_) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_.get()));
  for (GList* child = children; child; child = child->next) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(child->data), kItemIdKey));
    // A child without an id was not made from a config item and keeps its label.
    if (!id) continue;
    for (const TrayMenuItem& fresh : items) {
      if (fresh.id == id) gtk_menu_item_set_label(GTK_MENU_ITEM(child->data), fresh.label.c_str());
    }
  }
  // Frees the list cells; the widgets still belong to the menu.
  g_list_free(children);
}

// Builds the menu first, since both kinds of icon use it, then picks an indicator if a library and
// a host are there, else the status icon. Handlers receive the raw Tray pointer, which stays valid
// when the unique_ptr is moved to the caller. On a failed return the destructor undoes what was
// set up so far.
Result<std::unique_ptr<Tray>> Tray::create(TrayConfig config, GdkPixbuf* icon, std::string_view id) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->config_ = std::move(config);
  tray->menu_ = GObjectPtr<GtkWidget>::retain(gtk_menu_new());
  for (const TrayMenuItem& item : tray->config_.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    // The widget owns this copy of the id and frees it through g_free when it is destroyed, so the
    // id does not depend on the config's strings.
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(&Tray::on_item), tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_.get()), widget);
  }
  gtk_widget_show_all(tray->menu_.get());

  const auto indicator = load_indicator();
  if (indicator && status_notifier_host_present()) {
    std::string icon_path;
    if (icon) {
      // The indicator takes an icon file: a private folder of our own holds it.
      char folder[] = "/tmp/tallyhour_tray_XXXXXX";
      // Replaces the X's in `folder` with a unique suffix and creates the directory with access
      // for this user alone. icon_folder_ is set as soon as it exists, so the destructor removes
      // it even if saving the PNG fails.
      if (g_mkdtemp_full(folder, 0700)) {
        tray->icon_folder_ = folder;
        icon_path = tray->icon_folder_ + "/tallyhour.png";
        if (!gdk_pixbuf_save(icon, icon_path.c_str(), "png", nullptr, nullptr)) icon_path.clear();
      }
    }
    // Without a saved file the indicator gets the themed icon name "clock". A missing icon is
    // therefore no error on this path, unlike on the status icon path below.
    GObject* object = indicator->create(std::string(id).c_str(), icon_path.empty() ? "clock" : icon_path.c_str(), 0);
    if (!object) return fail_message("the tray icon could not be created");
    tray->indicator_ = GObjectPtr<GObject>::adopt(object);
    indicator->set_menu(object, GTK_MENU(tray->menu_.get()));
    // The indicator has no tooltip call among the functions loaded, so the tooltip text serves as
    // its title.
    if (indicator->set_title) indicator->set_title(object, tray->config_.tooltip.c_str());
    indicator->set_status(object, 1);  // APP_INDICATOR_STATUS_ACTIVE
    return tray;
  }

  if (!icon) return fail_message("the tray needs an icon");
  tray->status_icon_ = GObjectPtr<GtkStatusIcon>::adopt(status_icon_new(icon));
  status_icon_set_tooltip(tray->status_icon_.get(), tray->config_.tooltip.c_str());
  status_icon_set_title(tray->status_icon_.get(), tray->config_.tooltip.c_str());
  g_signal_connect(tray->status_icon_.get(), "button-press-event", G_CALLBACK(&Tray::on_button), tray.get());
  g_signal_connect(tray->status_icon_.get(), "popup-menu", G_CALLBACK(&Tray::on_popup), tray.get());
  return tray;
}

// The order matters. Handlers go first, so that nothing calls back into a half-destroyed Tray; the
// icons go before the menu they show; the folder goes last, once the indicator that was given its
// file has been released.
Tray::~Tray() {
  if (status_icon_) g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
  if (menu_) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_.get()));
    for (GList* child = children; child; child = child->next) g_signal_handlers_disconnect_by_data(child->data, this);
    g_list_free(children);
  }
  indicator_.reset();
  status_icon_.reset();
  if (menu_) gtk_widget_destroy(menu_.get());
  if (!icon_folder_.empty()) {
    // A destructor must not throw, so a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(icon_folder_, ignored);
  }
}

void Tray::on_item(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  // An empty std::function throws when called, so a tray without a menu handler must be caught
  // here.
  if (tray->config_.on_menu && id) tray->config_.on_menu(id);
}

// Connected for the status icon alone; with an indicator on_icon is not called. GDK sends the
// single presses of a double click too, so one double click arrives as click, click, double_click.
gboolean Tray::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  if (!tray->config_.on_icon) return FALSE;
  TrayEvent tray_event;
  tray_event.kind = event->type == GDK_2BUTTON_PRESS ? TrayEventKind::double_click : TrayEventKind::click;
  // Button 1 is left and 2 is middle; any other number is reported as right.
  tray_event.button = event->button == 1   ? MouseButton::left
                      : event->button == 2 ? MouseButton::middle
                                           : MouseButton::right;
  tray_event.pressed = true;
  tray->config_.on_icon(tray_event);
  // FALSE lets GTK go on with the press, which is what leads to the popup-menu signal for
  // on_popup().
  return FALSE;
}

void Tray::on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  // The button and time come from the signal and are passed on, as GTK needs them to tie the
  // menu's grab to the click that opened it.
  status_icon_popup_menu(icon, GTK_MENU(tray->menu_.get()), button, time);
}

// --- X11 shortcuts ---

struct X11Shortcuts::Library {
  void* handle = nullptr;
  // decltype takes just the signatures from Xlib.h. No Xlib function is called by name, so the
  // program needs no link to libX11; open() fills these pointers.
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XDefaultRootWindow) default_root = nullptr;
  decltype(&XStringToKeysym) string_to_keysym = nullptr;
  decltype(&XKeysymToKeycode) keysym_to_keycode = nullptr;
  decltype(&XGrabKey) grab_key = nullptr;
  decltype(&XUngrabKey) ungrab_key = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  decltype(&XPending) pending = nullptr;
  decltype(&XNextEvent) next_event = nullptr;
  decltype(&XConnectionNumber) connection_number = nullptr;
  ~Library() {
    // Closing the library invalidates each pointer above, so the display must be closed before
    // this runs.
    if (handle) dlclose(handle);
  }
};

struct X11Shortcuts::Grab {
  // Together with the modifiers this identifies the grab, both for releasing it and for matching
  // events. The keycode is looked up once, when the shortcut is added.
  unsigned keycode = 0;
  unsigned modifiers = 0;  // X modifier mask
  std::string text;
  std::function<void(bool)> pressed;
};

namespace {

// Grabs must also match with Caps Lock and Num Lock on.
constexpr unsigned kIgnoredMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Applied to an event's state, this drops the lock bits again. Control+Shift with Num Lock on
// arrives as 21 and becomes 5, which equals the mask stored in the Grab.
constexpr unsigned kRelevantMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// XGrabKey reports a key taken by another client only through the error handler.
std::atomic<bool> grab_failed{false};
// Notes the refusal and returns, where Xlib's default handler would end the process. Other errors
// that arrive while it is installed are dropped.
int record_grab_error(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) grab_failed = true;
  return 0;
}

unsigned x_modifiers(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

}  // namespace

// Loads libX11, resolves every function, and only then opens a display and watches its socket from
// the main loop. Each early return lets Library's destructor close the handle.
Result<std::unique_ptr<X11Shortcuts>> X11Shortcuts::open() {
  auto x = std::make_unique<Library>();
  x->handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x->handle) return fail_message("global shortcuts need libX11");
  bool complete = true;
  const auto load = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(x->handle, name));
    // One missing function fails the whole load, so the rest of the class can call the pointers
    // without testing them.
    if (!function) complete = false;
  };
  load(x->open_display, "XOpenDisplay");
  load(x->close_display, "XCloseDisplay");
  load(x->default_root, "XDefaultRootWindow");
  load(x->string_to_keysym, "XStringToKeysym");
  load(x->keysym_to_keycode, "XKeysymToKeycode");
  load(x->grab_key, "XGrabKey");
  load(x->ungrab_key, "XUngrabKey");
  load(x->sync, "XSync");
  load(x->set_error_handler, "XSetErrorHandler");
  load(x->pending, "XPending");
  load(x->next_event, "XNextEvent");
  load(x->connection_number, "XConnectionNumber");
  if (!complete) return fail_message("global shortcuts need libX11");
  // Our own connection: the grabs' key events come to it, not to GTK's.
  Display* display = x->open_display(nullptr);
  if (!display) return fail_message("global shortcuts need an X11 display");
  std::unique_ptr<X11Shortcuts> shortcuts(new X11Shortcuts());
  shortcuts->x_ = std::move(x);
  shortcuts->display_ = display;
  shortcuts->root_ = shortcuts->x_->default_root(display);
  // The source keeps a raw pointer to the object, which is why the destructor removes it before
  // anything else.
  shortcuts->watch_ =
      g_unix_fd_add(shortcuts->x_->connection_number(display), G_IO_IN, &X11Shortcuts::on_events, shortcuts.get());
  return shortcuts;
}

// Stops the events first, then releases the grabs while the connection is still open, then closes
// it. The library itself is unloaded afterwards, with x_.
X11Shortcuts::~X11Shortcuts() {
  if (watch_) g_source_remove(watch_);
  clear();
  if (display_) x_->close_display(static_cast<Display*>(display_));
}

// Registers all four lock variants or none. A duplicate is judged by canonical_text(); `text` is
// the wording used in error messages.
Status X11Shortcuts::add(const Accelerator& accelerator, std::string_view text, std::function<void(bool)> pressed) {
  const std::string key = canonical_text(accelerator);
  if (grabs_.contains(key)) return fail_message("the shortcut " + std::string(text) + " is already registered");
  auto* display = static_cast<Display*>(display_);
  const KeySym keysym = x_->string_to_keysym(accelerator.key.c_str());
  // Two lookups can fail: the name may be no keysym, or the keysym may have no key on the current
  // layout. Both end as keycode 0, which must not reach XGrabKey, where 0 means AnyKey.
  const unsigned keycode = keysym == NoSymbol ? 0 : x_->keysym_to_keycode(display, keysym);
  if (keycode == 0) return fail_message("the key of " + std::string(text) + " is not on this keyboard");
  Grab grab{keycode, x_modifiers(accelerator.modifiers), std::string(text), std::move(pressed)};
  // Errors arrive asynchronously. This round trip hands any from earlier requests to the old
  // handler, so they are not mistaken for a failed grab.
  x_->sync(display, False);
  grab_failed = false;
  // The error handler is shared by the whole process, so the previous one is put back as soon as
  // the answers are in.
  auto* previous = x_->set_error_handler(&record_grab_error);
  for (unsigned ignored : kIgnoredMasks) {
    // A grab on the root window delivers the key whichever window has the focus. The asynchronous
    // modes keep keyboard and pointer events flowing while it is active.
    x_->grab_key(display, static_cast<int>(keycode), grab.modifiers | ignored, root_, False, GrabModeAsync,
                 GrabModeAsync);
  }
  // Waits until the server has processed the four requests; without it grab_failed could be read
  // before a refusal arrived.
  x_->sync(display, False);
  x_->set_error_handler(previous);
  if (grab_failed) {
    // Some of the four may have succeeded. Releasing them all is fine, since ungrabbing a
    // combination this client does not hold has no effect.
    ungrab(grab);
    return fail_message("the shortcut " + std::string(text) + " is taken by another program");
  }
  grabs_.emplace(key, std::move(grab));
  return {};
}

void X11Shortcuts::ungrab(const Grab& grab) {
  auto* display = static_cast<Display*>(display_);
  for (unsigned ignored : kIgnoredMasks) {
    x_->ungrab_key(display, static_cast<int>(grab.keycode), grab.modifiers | ignored, root_);
  }
  // Sends the buffered requests at once, so the keys are free for other programs when this
  // returns.
  x_->sync(display, False);
}

void X11Shortcuts::remove(const Accelerator& accelerator) {
  const auto it = grabs_.find(canonical_text(accelerator));
  // Removing a shortcut that is not registered does nothing.
  if (it == grabs_.end()) return;
  ungrab(it->second);
  grabs_.erase(it);
}

void X11Shortcuts::clear() {
  for (const auto& [key, grab] : grabs_) ungrab(grab);
  grabs_.clear();
}

bool X11Shortcuts::has(const Accelerator& accelerator) const { return grabs_.contains(canonical_text(accelerator)); }

gboolean X11Shortcuts::on_events(gint, GIOCondition, gpointer self) {
  auto* shortcuts = static_cast<X11Shortcuts*>(self);
  auto* display = static_cast<Display*>(shortcuts->display_);
  // Xlib can read several events from the socket into its own queue in one go. Handling just one
  // would leave the rest there while the descriptor no longer reports data, so the loop empties
  // the queue.
  while (shortcuts->x_->pending(display) > 0) {
    XEvent event;
    shortcuts->x_->next_event(display, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const unsigned state = event.xkey.state & kRelevantMask;
    for (const auto& [key, grab] : shortcuts->grabs_) {
      if (grab.keycode == event.xkey.keycode && grab.modifiers == state) {
        auto pressed = grab.pressed;  // the handler may unregister this very grab
        if (pressed) pressed(event.type == KeyPress);
        // The handler may have changed grabs_, so the iteration must not continue after it. The
        // next event starts a new one.
        break;
      }
    }
  }
  // Keeps the source installed; any other return would end the shortcuts after the first batch.
  return G_SOURCE_CONTINUE;
}

// --- notifications ---

Status send_notification(std::string_view app_name, std::string_view title, std::string_view body) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    return fail_message("notifications need a session bus: " + text);
  }
  // g_variant_new() reads NUL-terminated strings, which the views need not be.
  const std::string app(app_name), summary(title), text(body);
  // The id 0 asks for a new notification instead of replacing one, the two nulls stand for empty
  // action and hint arrays, and -1 leaves the display time to the server. The pending call keeps
  // the connection alive past the unref below.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", summary.c_str(), text.c_str(), nullptr, nullptr, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  g_object_unref(bus);
  return {};
}

// --- deep links over the session bus ---

std::string bus_object_path(std::string_view bus_name) {
  std::string path = "/";
  for (char c : bus_name) path += (c == '.') ? '/' : (c == '-' ? '_' : c);
  return path;
}

namespace {

// GDBus checks each call's arguments against this description before on_call() runs, so the
// signature of Open must agree with the format string used there.
constexpr const char* kApplicationInterface =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='Open'><arg type='as' name='uris' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
    "<arg type='av' name='parameter' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

}  // namespace

DeepLinkBus::DeepLinkBus(const std::string& bus_name, std::function<void(const json::Value&)> on_open)
    : on_open_(std::move(on_open)) {
  // DO_NOT_QUEUE means that if another process holds the name, this one does not wait in line for
  // it. on_bus is the handler for the bus connection, which runs before the name is requested, so
  // the object is already there when a caller can first find the name.
  owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                          &DeepLinkBus::on_bus, nullptr, nullptr, this, nullptr);
}

DeepLinkBus::~DeepLinkBus() {
  // registration_ and connection_ are set together in on_bus(); if the bus was not reached or
  // registering failed, there is nothing to unregister.
  if (registration_ && connection_) g_dbus_connection_unregister_object(connection_, registration_);
  if (owner_) g_bus_unown_name(owner_);
}

void DeepLinkBus::on_bus(GDBusConnection* connection, const gchar* name, gpointer self) {
  auto* bus = static_cast<DeepLinkBus*>(self);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kApplicationInterface, nullptr);
  if (!info) return;
  static const GDBusInterfaceVTable vtable = {&DeepLinkBus::on_call, nullptr, nullptr, {}};
  // Registering returns 0 on failure, for example when the path is already in use. The
  // registration holds its own reference to the interface, so the parsed description can be
  // released below.
  bus->registration_ = g_dbus_connection_register_object(connection, bus_object_path(name).c_str(), info->interfaces[0],
                                                         &vtable, bus, nullptr, nullptr);
  if (bus->registration_) bus->connection_ = connection;
  g_dbus_node_info_unref(info);
}

// Only Open carries links; Activate and ActivateAction are acknowledged and otherwise ignored. All
// the URIs of one call reach on_open_ together as one array, and a call with an empty list does
// not reach it.
void DeepLinkBus::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* bus = static_cast<DeepLinkBus*>(self);
  if (g_strcmp0(method, "Open") == 0) {
    GVariantIter* uris = nullptr;
    // The null skips the platform data. The iterator is newly allocated and must be freed, while
    // the "&s" strings it yields are borrowed from the parameters and are not.
    g_variant_get(parameters, "(asa{sv})", &uris, nullptr);
    json::Value links = json::Value::array();
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) links.push_back(json::valid_utf8(uri));
    g_variant_iter_free(uris);
    if (bus->on_open_ && !links.empty()) bus->on_open_(links);
  }
  // Every call must be answered or its sender waits for a timeout. Null stands for an empty reply,
  // which fits since none of the three methods has an output argument.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace th::webview::detail
