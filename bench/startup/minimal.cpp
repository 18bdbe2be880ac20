// The baseline of the start-up benchmark: the least a WebKitGTK program does
// for the same flow. A custom-scheme start page, then
// window.location.replace(<hosted address>) at the first commit, with a
// persistent data directory and a text cookie file.
//   startup_minimal [--program-choices] <hosted address>
// --program-choices makes the rendering choices the program makes on this
// machine, decided by the program's own code (without a GPU: classic
// scrollbars, pages drawn on the CPU without compositing); without it the
// engine's defaults hold.
#include "shell/webview/software_rendering.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

constexpr char kStartPage[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Vantaglide</title>
<style>
body { margin: 0; padding: 0; display: flex; justify-content: center; align-items: center; height: 100vh;
       background-color: #f5f5f5; font-family: sans-serif; }
.loading { text-align: center; color: #666; }
.spinner { width: 40px; height: 40px; border: 3px solid #e0e0e0; border-top-color: #3498db;
           border-radius: 50%; animation: spin 1s linear infinite; margin: 0 auto 16px; }
@keyframes spin { to { transform: rotate(360deg); } }
</style></head>
<body><div class="loading"><div class="spinner"></div><p>Loading Vantaglide...</p></div></body></html>
)";

std::string g_handoff;
bool g_committed = false;

void serve_start_page(WebKitURISchemeRequest* request, gpointer) {
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(kStartPage, sizeof kStartPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kStartPage - 1, "text/html");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED || g_committed) return;
  g_committed = true;
  webkit_web_view_evaluate_javascript(view, g_handoff.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool program_choices = argc == 3 && std::strcmp(argv[1], "--program-choices") == 0;
  if (argc != 2 && !program_choices) {
    g_printerr("usage: %s [--program-choices] <hosted address>\n", argv[0]);
    return 2;
  }
  g_handoff = std::string("window.location.replace('") + argv[argc - 1] + "');";
  namespace webview = vantaglide::shell::webview;
  if (program_choices) webview::prefer_classic_scrollbars_without_gpu();

  g_autofree char* directory = g_build_filename(g_get_user_data_dir(), "startup-minimal", nullptr);
  g_mkdir_with_parents(directory, 0777);
  g_autofree char* cookies = g_build_filename(directory, "cookies", nullptr);
  g_autoptr(WebKitWebsiteDataManager) manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", directory, "base-cache-directory", directory, nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  webkit_web_context_register_uri_scheme(context, "bench", serve_start_page, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vantaglide");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (program_choices) webview::prefer_cpu_drawing_without_gpu(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
