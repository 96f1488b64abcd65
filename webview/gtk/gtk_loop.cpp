// The GTK layer's loop and signals: the task queue, the windows' web views, the in-memory scheme, the bridge.
//
// Pages get two events of their own window besides the program's:
// "window-moved:<label>" {x, y} and "window-resized:<label>" {width, height}, physical pixels.
//
// With TALLYHOUR_REPORT_FIRST_SCREEN=1 in the environment the page is asked to report its first
// settled screen once painted, and the layer writes "first-screen <name>" to standard output
// (the start-up benchmark waits for that line); otherwise the page reports nothing.
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/close_range.h>
#include <sys/syscall.h>

#include "webview/detail/bridge.hpp"
#include "webview/gtk/gtk_web_view.hpp"

namespace th::webview::detail {
namespace {

std::string own_page_prefix() { return std::string(kAssetOrigin) + "/"; }

bool is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with(own_page_prefix()); }

constexpr std::string_view kFirstScreenPrefix = R"({"firstScreen":)";

}  // namespace

bool first_screen_wanted() {
  const char* value = std::getenv("TALLYHOUR_REPORT_FIRST_SCREEN");
  return value != nullptr && std::string_view(value) == "1";
}

GtkWebView::GtkWebView(int argc, char** argv) : WebView(std::vector<std::string>(argv, argv + argc)) {}

// --- the loop's task queue: one FIFO, so every message keeps its order ---
void GtkWebView::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      // A drain that is still running takes this task too; only without one is a new one due.
      const bool schedule = drain_source_ == 0;
      tasks_.push_back(std::move(task));
      // An idle source, never g_main_context_invoke: that runs the task on the calling
      // thread whenever the loop has not started yet.
      if (schedule) drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWebView::drain, this, nullptr);
      return;
    }
  }
  task();  // not running: no window exists, the task runs here
}

gboolean GtkWebView::drain(gpointer self) {
  auto* web_view = static_cast<GtkWebView*>(self);
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(web_view->mutex_);
      if (web_view->tasks_.empty()) {
        web_view->drain_source_ = 0;
        break;
      }
      task = std::move(web_view->tasks_.front());
      web_view->tasks_.pop_front();
    }
    task();
  }
  return G_SOURCE_REMOVE;
}

Result<int> GtkWebView::run_loop(const ui::AssetTable& assets) {
  if (!gtk_init_check(nullptr, nullptr)) return fail_message("cannot open the display");
  // gtk_init took the user's locale for everything; numbers stay in the C form.
  setlocale(LC_NUMERIC, "C");
  const ui::AppContext& context = *this->context();
  assets_ = &assets;
  loop_thread_ = std::this_thread::get_id();
  g_set_prgname(context.package_name.c_str());
  g_set_application_name(context.product_name.c_str());
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &system_prefers_dark_, nullptr);
  if (!system_prefers_dark_) {
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_name, nullptr);
    system_prefers_dark_ = theme_name && g_str_has_suffix(theme_name, "-dark");
    g_free(theme_name);
  }

  web_context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  // One local page that never navigates: no memory kept for pages left behind
  // or for a browser's worth of cached resources.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(kAssetScheme).c_str(),
                                         &GtkWebView::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
  icon_ = pixbuf_from_rgba(context.default_window_icon, context.icon_width, context.icon_height);
  if (icon_) gtk_window_set_default_icon(icon_.get());

  {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  for (const ui::WindowConfig& config : context.windows) {
    if (auto opened = open_window(config); !opened) {
      finish_loop(1);
      return fail(std::move(opened).error());
    }
  }
  deep_link_bus_ =
      std::make_unique<DeepLinkBus>(context.identifier, [this](const json::Value& urls) { open_links(urls); });
  if (hooks().setup) {
    if (auto status = hooks().setup(*this); !status) {
      finish_loop(1);
      return fail(std::move(status).error());
    }
  }
  if (const json::Value links = start_links(); !links.empty()) {
    post([this, links] { open_links(links); });
  }

  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  finish_loop(exit_code_);
  return exit_code_;
}

// After the loop: nothing runs on it any more; queued work runs here without windows.
void GtkWebView::finish_loop(int code) {
  exit_code_ = code;
  close_all();
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // Left pending, the source would call into this object from a later loop
    // of the same process after it is gone.
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  drain(this);
  if (loop_) {
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
}

void GtkWebView::close_all() {
  while (!windows_.empty()) destroy_window(*windows_.back());
  tray_.reset();
  shortcuts_.reset();
  deep_link_bus_.reset();
}

bool GtkWebView::exit_loop(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || !loop_) return false;
  }
  post([this, code] {
    exit_code_ = code;
    // Each window hears a close request, so the close handler's clean-up runs.
    std::vector<std::string> labels;
    for (const auto& window : windows_) labels.push_back(window->label);
    for (const std::string& label : labels) {
      (void)close_decision(label);
      if (Window* window = find(label)) destroy_window(*window);
    }
    if (loop_) g_main_loop_quit(loop_);
  });
  return true;
}

void GtkWebView::restart_process() {
  if (!on_loop_thread()) {
    // A command body on a worker asks for it: the windows close on the loop,
    // as they do for a restart from there, and this thread waits for the new image.
    bool posted = false;
    {
      std::lock_guard lock(mutex_);
      posted = running_;
    }
    if (posted) {
      post([this] { restart_process(); });
      for (;;) ::pause();
    }
  }
  if (on_loop_thread()) close_all();
  // Every descriptor we hold (listeners, the store) must close in the new image.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  std::vector<std::string> args = start_args();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "Tallyhour: restart failed: %s\n", std::strerror(errno));
  std::_Exit(101);
}

Status GtkWebView::open_window(const ui::WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->owner = this;
  window->label = config.label;
  window->theme = config.theme;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  window->signals.emplace_back(content, g_signal_connect(content, "script-message-received::tallyhour",
                                                         G_CALLBACK(&GtkWebView::on_script_message), window.get()));
  webkit_user_content_manager_register_script_message_handler(content, "tallyhour");
  json::Value description = {{"label", config.label}};
  if (report_first_screen_) description["reportFirstScreen"] = true;
  const std::string source =
      "window.__TALLYHOUR_WINDOW__ = " + json::write(description) + ";\n" + std::string(bridge_script());
  const std::string pattern = own_page_prefix() + "*";
  const gchar* const allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  window->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is forms and lists: compositing on the GPU buys it nothing and
  // gives the page's process a GL context and buffers of its own, which over
  // a software GL (Xvfb, a VM) are nearly half of that process's memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  window->signals.emplace_back(
      view, g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWebView::on_decide_policy), window.get()));
  window->signals.emplace_back(
      view, g_signal_connect(view, "load-changed", G_CALLBACK(&GtkWebView::on_load_changed), window.get()));
  window->signals.emplace_back(
      view, g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkWebView::on_web_process_terminated),
                             window.get()));

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->widget = widget;
  gtk_window_set_title(GTK_WINDOW(widget), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(widget), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(widget), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(widget), config.decorations);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (icon_) gtk_window_set_icon(GTK_WINDOW(widget), icon_.get());
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  window->signals.emplace_back(
      widget, g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkWebView::on_delete), window.get()));
  window->signals.emplace_back(
      widget, g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkWebView::on_configure), window.get()));
  window->signals.emplace_back(
      widget, g_signal_connect(widget, "window-state-event", G_CALLBACK(&GtkWebView::on_window_state), window.get()));

  const std::string page = own_page_prefix() + config.page;
  webkit_web_view_load_uri(view, page.c_str());
  // GTK's theme reload (10-20 ms) runs while the page's process starts, and before the first frame,
  // when nothing is shown yet to restyle.
  if (config.theme) prefer_theme(config.theme);
  if (config.visible) {
    gtk_widget_show_all(widget);
    if (config.focused) gtk_window_present(GTK_WINDOW(widget));
  }
  windows_.push_back(std::move(window));
  return {};
}

void GtkWebView::destroy_window(Window& window) {
  window.signals.clear();
  GtkWidget* widget = window.widget;
  std::erase_if(windows_, [&](const auto& entry) { return entry.get() == &window; });
  gtk_widget_destroy(widget);
}

void GtkWebView::deliver(Window& window, const std::string& message) {
  if (!window.ready) {
    window.held.push_back(message);
    return;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "m", "s", message.c_str());
  static constexpr char kBody[] = "window.__TALLYHOUR__._receive(m)";
  webkit_web_view_call_async_javascript_function(window.view, kBody, -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void GtkWebView::on_page_message(Window& window, const std::string& text) {
  // Only the program's own pages reach the back end; anything else is not answered.
  if (!is_own_page(webkit_web_view_get_uri(window.view))) return;
  if (text == R"({"ready":true})") {
    window.ready = true;
    for (const std::string& message : std::exchange(window.held, {})) deliver(window, message);
    return;
  }
  if (report_first_screen_ && std::string_view(text).starts_with(kFirstScreenPrefix)) {
    if (std::exchange(first_screen_reported_, true)) return;
    const json::Value message = json::parse(text).value_or(json::Value::object());
    const auto screen = message.is_object() ? message.find("firstScreen") : message.end();
    const bool named = screen != message.end() && screen->is_string();
    std::printf("first-screen %s\n", named ? screen->get_ref<const std::string&>().c_str() : "?");
    std::fflush(stdout);
    return;
  }
  auto request = parse_page_request(text);
  if (!request) {
    std::fprintf(stderr, "Tallyhour: a page request was dropped: %s\n", request.error().text().c_str());
    return;
  }
  Call call;
  call.command = std::move(request->command);
  call.args = std::move(request->args);
  call.window = window.label;
  for (const auto& [key, channel] : request->channels) {
    call.channels.emplace(key, [this, label = window.label, channel](std::string message) {
      send(label, channel_message(channel, message));
    });
  }
  call.respond = once_responder(
      [this, label = window.label, id = request->id](Answer answer) { send(label, answer_message(id, answer)); });
  route(call);
}

void GtkWebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* web_view = static_cast<GtkWebView*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto served = is_own_page(uri) ? ui::serve_asset(*web_view->assets_, webkit_uri_scheme_request_get_path(request))
                                 : Result<ui::ServedAsset>(fail_message("not a page of this program"));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().text().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(served->bytes.size());
  auto* bytes = new std::string(std::move(served->bytes));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, std::string(served->content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean GtkWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // No other origin ever loads in a window, and no page opens windows of its own.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_own_page(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void GtkWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // A new document: its bridge announces itself again.
    window->ready = false;
    window->held.clear();
  }
}

void GtkWebView::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  std::fprintf(stderr, "Tallyhour: the page's process ended; reloading\n");
  webkit_web_view_reload(view);
}

void GtkWebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->owner->on_page_message(*window, script_message_text(result));
}

gboolean GtkWebView::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkWebView* self = window->owner;
  const CloseDecision decision = self->close_decision(window->label);
  if (decision == CloseDecision::hide) {
    gtk_widget_hide(window->widget);
    return TRUE;
  }
  self->destroy_window(*window);
  if (self->windows_.empty() && self->loop_) g_main_loop_quit(self->loop_);
  return TRUE;
}

gboolean GtkWebView::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  Position position;
  Size size;
  gtk_window_get_position(GTK_WINDOW(widget), &position.x, &position.y);
  gtk_window_get_size(GTK_WINDOW(widget), &size.width, &size.height);
  if (position.x != window->last_position.x || position.y != window->last_position.y) {
    window->last_position = position;
    const int scale = gtk_widget_get_scale_factor(widget);
    window->owner->emit_to(window->label, "window-moved:" + window->label,
                           {{"x", position.x * scale}, {"y", position.y * scale}});
  }
  if (size.width != window->last_size.width || size.height != window->last_size.height) {
    window->last_size = size;
    const int scale = gtk_widget_get_scale_factor(widget);
    window->owner->emit_to(window->label, "window-resized:" + window->label,
                           {{"width", size.width * scale}, {"height", size.height * scale}});
  }
  return FALSE;
}

gboolean GtkWebView::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Window*>(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

}  // namespace th::webview::detail

namespace th::webview {

std::unique_ptr<WebView> make_gtk_web_view(int argc, char** argv) {
  return std::make_unique<detail::GtkWebView>(argc, argv);
}

}  // namespace th::webview
