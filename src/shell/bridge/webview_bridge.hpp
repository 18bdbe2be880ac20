// Connects the page bridge to one web view: the "ipc" script-message
// handler, the page scripts and the `ipc` scheme. All on the GUI thread,
// before the web view's first load, in the order of the functions below.
#pragma once

#include "shell/bridge/page_bridge.hpp"

#include <expected>
#include <memory>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vantaglide::shell::bridge {

// The bridge's hold on one web view, known by its label.
class WebViewLink;

std::shared_ptr<WebViewLink> link_webview(std::shared_ptr<const PageBridge> bridge, std::string label,
                                          WebKitWebView* view);

// Registers the "ipc" script-message handler on `manager`.
std::expected<void, std::string> connect_script_messages(const std::shared_ptr<WebViewLink>& link,
                                                         WebKitUserContentManager* manager);

// Adds the page scripts, main frame only, at document start.
void add_page_scripts(const std::shared_ptr<WebViewLink>& link, WebKitUserContentManager* manager);

// Registers the `ipc` scheme (secure, CORS-enabled) on `context`.
std::expected<void, std::string> register_ipc_scheme(const std::shared_ptr<WebViewLink>& link,
                                                     WebKitWebContext* context);

}  // namespace vantaglide::shell::bridge
