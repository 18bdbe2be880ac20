/*
 * Turns a window's configuration entry into web view options, creates the web view from them and
 * ties two events to the start report. The options are gathered first, with the asset scheme and,
 * when the state holds a PageBridge, the bridge's scripts, message and scheme. The load callback
 * and the map handler are attached next, and the view is created last. A failure on the way comes
 * back as an error string.
 */
#include "app/webview_setup.hpp"

#include "app/start_signal.hpp"
#include "shell/assets/asset_scheme.hpp"
#include "shell/assets/uri_path.hpp"
#include "shell/bridge/webview_bridge.hpp"
#include "shell/webview/data_directory.hpp"
#include "shell/webview/web_view.hpp"

#include <gtk/gtk.h>

namespace vantaglide::app {
namespace {

// The web view settings of one window entry.
std::expected<shell::webview::WebViewOptions, std::string> webview_options(const AppHandle& app,
                                                                           const config::WindowConfig& window) {
  shell::webview::WebViewOptions options;
  options.label = window.label;
  options.url = shell::start_url_for(window.url);
  options.user_agent = window.user_agent;
  options.incognito = window.incognito;
  options.proxy_url = window.proxy_url;
  // An entry that leaves devtools unset gets them switched off.
  options.devtools = window.devtools.value_or(false);
  options.zoom_hotkeys = window.zoom_hotkeys_enabled;
  options.drag_drop = window.drag_drop_enabled;
  options.javascript_disabled = window.javascript_disabled;
  options.background_color = window.background_color;
  options.visible = window.visible;
  options.focus = window.focus;
  if (window.data_directory) {
    options.data_directory = *window.data_directory;
  } else {
    // The fallback is derived from the application identifier; if it fails, no web view is created
    // for this window.
    auto directory = shell::webview::default_data_directory(app->context->config.identity.identifier);
    if (!directory) return std::unexpected(directory.error());
    options.data_directory = *directory;
  }
  // The handler is built from options.url, so the URL must be filled in before this step.
  options.schemes.push_back({std::string(shell::kAssetScheme),
                             shell::make_asset_scheme_handler(app->context, options.url)});
  // The page bridge: its scripts in every page, the "ipc" message and scheme.
  if (auto bridge = app->state.try_get<shell::bridge::PageBridge>()) {
    auto parts = shell::bridge::webview_bridge(std::move(bridge), window.label);
    for (auto& script : parts.init_scripts) options.init_scripts.push_back(std::move(script));
    options.script_messages.push_back(std::move(parts.script_message));
    // Joins the asset scheme added above, so both are registered with the same view.
    options.schemes.push_back(std::move(parts.scheme));
  }
  return options;
}

}  // namespace

std::expected<void, std::string> create_window_webview(const AppHandle& app, const config::WindowConfig& window,
                                                       GtkWindow* gtk_window, GtkBox* box) {
  auto options = webview_options(app, window);
  if (!options) return std::unexpected(options.error());
  // The start report (after an update): the window on screen, the start
  // page loaded.
  options->on_page_load = [start = options->url](shell::webview::PageLoadEvent event, const std::string& url) {
    // A prefix match: the start URL with something appended, such as a fragment, still counts,
    // while a page at another address does not.
    if (event == shell::webview::PageLoadEvent::Finished && url.starts_with(start)) note_start_page_loaded();
  };
  g_signal_connect(gtk_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     note_window_mapped();
                     // FALSE lets GTK carry on with its own handling of the event.
                     return FALSE;
                   }),
                   nullptr);
  // The options are moved away here, which is why the load callback keeps its own copy of the
  // start URL.
  auto view = shell::webview::create_web_view(gtk_window, GTK_WIDGET(box), std::move(*options));
  if (!view) return std::unexpected(view.error());
  return {};
}

std::expected<void, std::string> evaluate_script(const AppHandle&, std::string_view label, std::string script) {
  return shell::webview::evaluate_script(label, std::move(script));
}

}  // namespace vantaglide::app
