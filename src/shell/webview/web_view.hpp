// The WebKitGTK web view that fills a window: its context and storage, the
// fixed settings, the signal handlers, the schemes and scripts the shell
// gives every page, and script evaluation with the queue that holds scripts
// until the first page has committed.
#pragma once

#include "shell/assets/http_message.hpp"
#include "shell/assets/scheme_request.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCValue JSCValue;

namespace vantaglide::shell::webview {

struct InitScript {
  std::string source;
  bool main_frame_only = false;
};

struct SchemeRegistration {
  std::string scheme;
  SchemeHandler handler;
};

// A page's message to a named script-message handler (window.webkit.
// messageHandlers.<name>.postMessage). GUI thread.
using ScriptMessageHandler = std::function<void(WebKitWebView* view, JSCValue* message)>;

struct ScriptMessageRegistration {
  std::string name;
  ScriptMessageHandler handler;
};

enum class PageLoadEvent { Started, Finished };
using PageLoadHandler = std::function<void(PageLoadEvent event, const std::string& url)>;

// Decides whether a main-frame or subframe navigation may go ahead.
using NavigationFilter = std::function<bool(const std::string& uri)>;

struct DragEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Over;
  std::vector<std::string> paths;  // local files being dragged, when known
  int x = 0;
  int y = 0;
};
using DragHandler = std::function<void(const DragEvent& event)>;

struct WebViewOptions {
  std::string label;
  std::string url;                  // first load, unless `html` is given
  std::optional<std::string> html;  // literal page without base URI
  HeaderList request_headers;       // extra headers of the first request
  std::optional<std::string> user_agent;
  // Persistent storage; without one the engine's default locations are used.
  std::optional<std::filesystem::path> data_directory;
  bool incognito = false;
  std::optional<std::string> proxy_url;
  bool devtools = false;
  bool zoom_hotkeys = false;
  bool drag_drop = true;
  bool clipboard = false;
  bool back_forward_gestures = false;
  bool autoplay = false;
  bool javascript_disabled = false;
  bool visible = true;
  bool focus = true;
  std::optional<std::array<std::uint8_t, 4>> background_color;  // RGBA

  std::vector<InitScript> init_scripts;
  std::vector<SchemeRegistration> schemes;
  std::vector<ScriptMessageRegistration> script_messages;
  PageLoadHandler on_page_load;
  NavigationFilter navigation_filter;  // none: every navigation proceeds
  DragHandler on_drag;
};

// Creates the web view, packs it into `parent` (a vertical box) of `window`
// and starts its first load. GUI thread. On failure nothing is left behind.
std::expected<WebKitWebView*, std::string> create_web_view(GtkWindow* window, GtkWidget* parent,
                                                           WebViewOptions options);

// The live web view with this label.
WebKitWebView* find_web_view(std::string_view label);

// Runs `script` in the main frame of `view`, or keeps it until the view's
// first load commits. The result is not awaited.
void evaluate_script(WebKitWebView* view, std::string script);

// The same by label; fails when no such web view exists (any more).
std::expected<void, std::string> evaluate_script(std::string_view label, std::string script);

}  // namespace vantaglide::shell::webview
