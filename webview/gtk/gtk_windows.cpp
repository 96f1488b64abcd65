// The GTK layer's window operations, all carried out on the loop, and the test seams over the pages.
#include "webview/detail/bridge.hpp"
#include "webview/gtk/gtk_web_view.hpp"
#include "webview/gtk_testing.hpp"

namespace th::webview::detail {
namespace {

// GDK may have no model name for a monitor, so a null becomes an empty name. Position and size
// come from one shared desktop space: a monitor to the right of one 1920 wide starts at x = 1920.
Monitor describe(GdkMonitor* monitor, bool primary) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "",
                 {area.x, area.y},
                 {area.width, area.height},
                 static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                 primary};
}

// The monitor the window is on, else the first one.
std::optional<Monitor> monitor_of(GtkWidget* widget) {
  GdkDisplay* display = gdk_display_get_default();
  // A widget has no GdkWindow until it is realized. A window that was never shown therefore falls
  // through to monitor 0, and nullopt is left for a display without monitors.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return describe(monitor, monitor == gdk_display_get_primary_monitor(display));
}

}  // namespace

// The labels are copied on the loop, since windows_ belongs to that thread; the caller's list does
// not follow windows opened or closed later.
std::vector<std::string> GtkWebView::labels() {
  return on_loop([&] {
    std::vector<std::string> labels;
    for (const auto& window : windows_) labels.push_back(window->label);
    return labels;
  });
}

// Most of these calls are requests that the window manager carries out later. An empty Status
// means that the window exists and the request was made, so read_state() right afterwards may
// still report the old state.
Status GtkWebView::apply_action(std::string_view label, WindowAction action) {
  return with_window(label, [action](Window& w) -> Status {
    switch (action) {
      // show_all also shows the children, so the web view appears together with its toplevel.
      case WindowAction::show: gtk_widget_show_all(w.widget); break;
      case WindowAction::hide: gtk_widget_hide(w.widget); break;
      case WindowAction::focus:
        // Presenting raises the window and asks for its activation; the grab then sends keystrokes
        // to the page and not to the toplevel.
        gtk_window_present(GTK_WINDOW(w.widget));
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
        break;
      case WindowAction::unminimize: gtk_window_deiconify(GTK_WINDOW(w.widget)); break;
      case WindowAction::maximize: gtk_window_maximize(GTK_WINDOW(w.widget)); break;
      case WindowAction::unmaximize: gtk_window_unmaximize(GTK_WINDOW(w.widget)); break;
    }
    return {};
  });
}

// Gathers everything in one task on the loop, so no other loop task changes the window between two
// of the fields.
Result<WindowState> GtkWebView::read_state(std::string_view label) {
  return with_window(label, [this](Window& w) -> Result<WindowState> {
    GtkWindow* window = GTK_WINDOW(w.widget);
    WindowState state;
    const char* title = gtk_window_get_title(window);
    state.title = title ? title : "";
    state.visible = gtk_widget_get_visible(w.widget) != FALSE;
    // GTK 3 can say whether a GtkWindow is maximized but has no such call for iconified, so this
    // value comes from the Window record.
    state.minimized = w.minimized;
    state.maximized = gtk_window_is_maximized(window) != FALSE;
    state.focused = gtk_window_is_active(window) != FALSE;
    gtk_window_get_size(window, &state.inner_size.width, &state.inner_size.height);
    // The inner size stands in until the widget has a GdkWindow. After that the frame counts too:
    // an 800x600 window under a 30 pixel title bar drawn by the window manager gives 800x630.
    state.outer_size = state.inner_size;
    if (GdkWindow* gdk = gtk_widget_get_window(w.widget)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      state.outer_size = {frame.width, frame.height};
    }
    gtk_window_get_position(window, &state.outer_position.x, &state.outer_position.y);
    state.scale_factor = gtk_widget_get_scale_factor(w.widget);
    // A window without a theme of its own reports the system's, the same fallback that
    // prefer_theme() uses.
    state.theme = w.theme ? *w.theme : system_theme();
    state.monitor = monitor_of(w.widget);
    return state;
  });
}

// Each part of the placement is optional and a missing one leaves that property alone. The limits
// go first so that the resize after them is judged by the new limits and not by the old ones.
// Capturing the placement by reference works because with_window() waits for the lambda.
Status GtkWebView::apply_placement(std::string_view label, const Placement& placement) {
  return with_window(label, [&](Window& w) -> Status {
    GtkWindow* window = GTK_WINDOW(w.widget);
    if (const auto& limits = placement.limits) {
      GdkGeometry geometry{};
      // GTK reads just the fields whose bit is set here, so the zeros of a missing limit do no
      // harm. With neither min nor max the mask stays 0, which replaces earlier limits with none.
      int hints = 0;
      if (limits->min) {
        geometry.min_width = limits->min->width;
        geometry.min_height = limits->min->height;
        hints |= GDK_HINT_MIN_SIZE;
      }
      if (limits->max) {
        geometry.max_width = limits->max->width;
        geometry.max_height = limits->max->height;
        hints |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    if (const auto& size = placement.size) {
      // gtk_window_resize() requires both sides to be above zero; a request for 0x400 becomes
      // 1x400.
      gtk_window_resize(window, std::max(size->width, 1), std::max(size->height, 1));
    }
    if (const auto& position = placement.position) gtk_window_move(window, position->x, position->y);
    return {};
  });
}

Status GtkWebView::apply_theme(std::string_view label, std::optional<std::string> theme) {
  return with_window(label, [&](Window& w) -> Status {
    // The choice is kept per window for read_state(), while prefer_theme() changes the setting
    // that all windows share. After "dark" for one window and "light" for another, GTK uses light,
    // yet each window reports its own.
    w.theme = theme;
    prefer_theme(theme);
    return {};
  });
}

// GTK 3 has one dark preference for the whole program; no theme follows the system's.
void GtkWebView::prefer_theme(const std::optional<std::string>& theme) const {
  // Any named theme other than "dark" counts as light.
  const gboolean dark = theme ? *theme == "dark" : system_prefers_dark_;
  // Setting it reloads GTK's theme even when it is unchanged, which holds up the loop for tens of milliseconds.
  gboolean now = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &now, nullptr);
  // The negations turn both values into plain truth values before comparing, because a gboolean is
  // an int and two true values need not be equal.
  if (!now != !dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

Result<std::vector<Monitor>> GtkWebView::list_monitors() {
  return on_loop([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the calls below would have nothing to ask, so this is reported as an error
    // and not as an empty list.
    if (!display) return fail_message("no display");
    std::vector<Monitor> list;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      // If GDK names no primary monitor, the first one takes the role: two monitors and no primary
      // give true, false. A non-empty list thus has a primary entry.
      list.push_back(describe(monitor, monitor == primary || (!primary && i == 0)));
    }
    return list;
  });
}

// Does not wait. The label is copied and the message built before post(), because the task may run
// after the caller's views and payload are gone. Without a label the message goes to the windows
// open when the task runs, not when it was sent; a label that matches no window by then is dropped
// silently.
void GtkWebView::send_event(std::optional<std::string_view> label, std::string_view event, const json::Value& payload) {
  std::optional<std::string> to;
  if (label) to.emplace(*label);
  post([this, to = std::move(to), message = event_message(event, payload)] {
    if (!to) {
      for (const auto& window : windows_) deliver(*window, message);
    } else if (Window* window = find(*to)) {
      deliver(*window, message);
    }
  });
}

// Starts the script on the loop and blocks the calling thread until WebKit's callback fulfils the
// promise. The body is run as the body of an async function, so a value comes back through
// `return`, as JSON text: `return [1, 2]` yields "[1,2]".
Result<std::string> GtkWebView::evaluate(std::string_view label, std::string_view body) {
  // The callback runs on the loop. Waiting here on that same thread would keep it from running,
  // and the wait would not end.
  if (on_loop_thread()) return fail_message("evaluate_in_page waits for the loop; call it from another thread");
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  // The length of -1 below makes WebKit read up to a terminating NUL, which a string_view need not
  // have.
  const std::string script(body);
  auto started = with_window(label, [&](Window& w) -> Status {
    // A C callback carries one plain pointer, so the shared_ptr itself goes on the heap. The
    // callback takes it back into a unique_ptr first, which frees it on both the error and the
    // success path.
    auto* holder = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
    webkit_web_view_call_async_javascript_function(
        w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<std::string>>>> owner(
              static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            (*owner)->set_value(fail_message(error ? error->message : "the script failed"));
            g_clear_error(&error);
            return;
          }
          // Neither undefined nor a value without a JSON form has text to return; both are
          // reported as "null".
          gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          (*owner)->set_value(std::string(text ? text : "null"));
          g_free(text);
          g_object_unref(value);
        },
        holder);
    return {};
  });
  // Without a window no script was started and nothing will fulfil the promise, so this must
  // return before future.get().
  if (!started) return fail(std::move(started).error());
  return future.get();
}

// Works like evaluate(): start on the loop, wait on the caller's thread, and refuse the loop's own
// thread for the same reason. The image covers the visible part of the page, not its full scroll
// height.
Status GtkWebView::snapshot(std::string_view label, const std::string& png_path) {
  if (on_loop_thread()) return fail_message("save_page_snapshot waits for the loop; call it from another thread");
  auto promise = std::make_shared<std::promise<Status>>();
  auto future = promise->get_future();
  // Travels through the C callback as its data pointer. It owns a copy of the path, and the
  // callback deletes it on each way out.
  struct Pending {
    std::shared_ptr<std::promise<Status>> promise;
    std::string path;
  };
  auto started = with_window(label, [&](Window& w) -> Status {
    webkit_web_view_get_snapshot(
        w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!surface) {
            pending->promise->set_value(fail_message(error ? error->message : "no snapshot"));
            g_clear_error(&error);
            return;
          }
          // The file is written on the loop before the promise is set, so the PNG is complete when
          // the caller gets success.
          const cairo_status_t written = cairo_surface_write_to_png(surface, pending->path.c_str());
          cairo_surface_destroy(surface);
          pending->promise->set_value(written == CAIRO_STATUS_SUCCESS ? Status() : fail_message("PNG not written"));
        },
        new Pending{promise, png_path});
    return {};
  });
  if (!started) return fail(std::move(started).error());
  return future.get();
}

// Asks as the window's close button does, through the delete-event, so its handler can still
// refuse. Success means that the request was made, not that the window is gone.
Status GtkWebView::close_request(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_window_close(GTK_WINDOW(w.widget));
    return {};
  });
}

}  // namespace th::webview::detail

namespace th::webview::testing {

using detail::GtkWebView;

// The cast yields null for any other WebView implementation, which becomes an ordinary error here
// and in the two functions below.
Result<std::string> evaluate_in_page(WebView& web_view, std::string_view label, std::string_view body) {
  auto* gtk = dynamic_cast<GtkWebView*>(&web_view);
  if (!gtk) return fail_message("not a GTK window layer");
  return gtk->evaluate(label, body);
}

Status save_page_snapshot(WebView& web_view, std::string_view label, const std::string& png_path) {
  auto* gtk = dynamic_cast<GtkWebView*>(&web_view);
  if (!gtk) return fail_message("not a GTK window layer");
  return gtk->snapshot(label, png_path);
}

Status request_window_close(WebView& web_view, std::string_view label) {
  auto* gtk = dynamic_cast<GtkWebView*>(&web_view);
  if (!gtk) return fail_message("not a GTK window layer");
  return gtk->close_request(label);
}

}  // namespace th::webview::testing
