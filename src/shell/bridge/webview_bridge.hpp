// What the page bridge adds to a web view: the page scripts (main frame,
// document start), the "ipc" script-message handler and the `ipc` scheme.
// Answers go back on the GUI thread.
#pragma once

#include "shell/bridge/page_bridge.hpp"
#include "shell/webview/web_view.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vantaglide::shell::bridge {

struct WebViewBridge {
  std::vector<webview::InitScript> init_scripts;
  webview::ScriptMessageRegistration script_message;
  webview::SchemeRegistration scheme;
};

// The parts for the web view labelled `label`; its handlers find the view
// by that label when a call arrives.
WebViewBridge webview_bridge(std::shared_ptr<const PageBridge> bridge, std::string label);

}  // namespace vantaglide::shell::bridge
