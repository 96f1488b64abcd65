// Linux desktop services behind the GTK layer: tray, X11 shortcuts, notifications, deep links over D-Bus.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "webview/accelerator.hpp"
#include "webview/gtk/gtk_compat.hpp"
#include "webview/web_view.hpp"

namespace th::webview::detail {

// A 32 × 32 RGBA icon as a pixbuf (the bytes are copied).
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(std::span<const std::uint8_t> rgba, int width, int height);

// The tray icon: libayatana-appindicator3 (else libappindicator3), loaded by
// name, when a StatusNotifier host is on the session bus; otherwise a GTK
// status icon, which also reports clicks and double clicks.
class Tray {
 public:
  static Result<std::unique_ptr<Tray>> create(TrayConfig config, GdkPixbuf* icon, std::string_view id);
  // The menu items of those ids take the new labels.
  void relabel(const std::vector<TrayMenuItem>& items);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray() = default;
  static void on_item(GtkMenuItem* item, gpointer self);
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  TrayConfig config_;
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<GObject> indicator_;
  GObjectPtr<GtkStatusIcon> status_icon_;
  std::string icon_folder_;  // private temporary folder of the indicator's icon file
};

// System-wide shortcuts grabbed on the X11 root window through libX11 loaded by name.
class X11Shortcuts {
 public:
  static Result<std::unique_ptr<X11Shortcuts>> open();
  ~X11Shortcuts();
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  Status add(const Accelerator& accelerator, std::string_view text, std::function<void(bool pressed)> pressed);
  void remove(const Accelerator& accelerator);
  void clear();
  bool has(const Accelerator& accelerator) const;

 private:
  struct Grab;
  struct Library;
  X11Shortcuts() = default;
  static gboolean on_events(gint fd, GIOCondition condition, gpointer self);
  void ungrab(const Grab& grab);
  std::unique_ptr<Library> x_;
  void* display_ = nullptr;
  unsigned long root_ = 0;
  guint watch_ = 0;
  std::map<std::string, Grab> grabs_;  // canonical text -> grab
};

// Sends a desktop notification over org.freedesktop.Notifications. The answer
// of the notification service is not waited for.
Status send_notification(std::string_view app_name, std::string_view title, std::string_view body);

// Owns the program's name on the session bus and takes links handed over by
// later starts (org.freedesktop.Application.Open).
class DeepLinkBus {
 public:
  DeepLinkBus(const std::string& bus_name, std::function<void(const json::Value& urls)> on_open);
  ~DeepLinkBus();
  DeepLinkBus(const DeepLinkBus&) = delete;
  DeepLinkBus& operator=(const DeepLinkBus&) = delete;

 private:
  static void on_bus(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  std::function<void(const json::Value&)> on_open_;
  guint owner_ = 0;
  guint registration_ = 0;
  GDBusConnection* connection_ = nullptr;  // borrowed while registered
};

// The object path of a bus name: "com.tallyhour.desktop" -> "/com/tallyhour/desktop".
std::string bus_object_path(std::string_view bus_name);

}  // namespace th::webview::detail
