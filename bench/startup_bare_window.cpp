// The floor of the start-up benchmark: a bare GTK 3 + WebKitGTK 4.1 window of the program's size
// loading one small page through a custom scheme; prints "first-screen bare" once the page's first
// frame is painted (two animation frames after its script ran, as the program's page does).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kWidth = 1024;  // the program's main window
constexpr int kHeight = 720;
constexpr const char* kScheme = "bare";

// The outer callback runs before the first frame is drawn and the inner one before the second, so
// the message is posted only after one frame has gone through. The handler name "bench" must match
// the one registered in main.
constexpr const char kPage[] = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Bare</title>
<style>body { font: 14px sans-serif; margin: 2rem; } button { padding: 0.5rem 1rem; }</style>
</head>
<body>
<h1>Bare window</h1>
<p>A small page served through a custom scheme.</p>
<button type="button">Start</button>
<script>
requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.bench.postMessage('painted')));
</script>
</body>
</html>
)";

// Answers every URI of the scheme with the same page, whatever its path. The stream reads kPage in
// place, with no free function, which works because the array is static. The request takes its own
// reference to the stream, so ours is dropped here.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

bool reported = false;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (reported) return;
  reported = true;
  std::printf("first-screen bare\n");
  // On a pipe stdout is fully buffered: without the flush the line would stay in this process
  // while gtk_main runs on, and the benchmark would wait until its time-out.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "startup_bare_window: cannot open the display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The signal
  // detail after "::" must equal the registered name.
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  // Both properties can only be set at construction. The view keeps its own reference to the
  // content manager.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The scheme must already be registered on the view's context by now.
  webkit_web_view_load_uri(view, "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
