#include "shell/bridge/webview_bridge.hpp"

#include "shell/assets/scheme_request.hpp"
#include "shell/bridge/answer.hpp"
#include "shell/bridge/fallback_message.hpp"
#include "shell/bridge/invoke_key.hpp"
#include "shell/bridge/ipc_request.hpp"
#include "shell/bridge/names.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>

namespace vantaglide::shell::bridge {
namespace {

// Requests dropped for a wrong key stay unanswered while their page lives;
// beyond this many, the oldest is failed so that a page cannot pile them up.
constexpr std::size_t kMaxHeldRequests = 1024;

void report_wrong_key() {
  std::string_view line = invoke_key_mismatch_line();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

class WebViewLink {
 public:
  WebViewLink(std::shared_ptr<const PageBridge> bridge, std::string label, WebKitWebView* view)
      : bridge_(std::move(bridge)), label_(std::move(label)) {
    g_weak_ref_init(&view_, view);
  }
  ~WebViewLink() { g_weak_ref_clear(&view_); }
  WebViewLink(const WebViewLink&) = delete;
  WebViewLink& operator=(const WebViewLink&) = delete;

  const PageBridge& bridge() const { return *bridge_; }
  const std::string& label() const { return label_; }

  // The web view, or nothing once it is gone.
  GObjectPtr<WebKitWebView> view() {
    return GObjectPtr<WebKitWebView>(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
  }

  void evaluate(const std::string& script) {
    if (auto view = this->view()) {
      webkit_web_view_evaluate_javascript(view.get(), script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // GUI thread only, like everything that touches the list.
  void hold(SchemeResponder responder) {
    held_.push_back(std::move(responder));
    if (held_.size() > kMaxHeldRequests) held_.pop_front();
  }
  // The page that made them is gone: their responders fail them now.
  void release_held() { held_.clear(); }

 private:
  std::shared_ptr<const PageBridge> bridge_;
  std::string label_;
  GWeakRef view_;
  std::deque<SchemeResponder> held_;
};

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<std::shared_ptr<WebViewLink>*>(data))->release_held();
}

void on_ipc_request(const std::shared_ptr<WebViewLink>& link, SchemeRequest request,
                    SchemeResponder responder) {
  auto step = read_ipc_request(request, static_cast<bool>(link->view()));
  if (auto* answer = std::get_if<HttpResponse>(&step)) {
    responder.respond(std::move(*answer));
    return;
  }
  const auto& call = std::get<Invocation>(step);
  auto outcome = handle_call(link->bridge(), call, link->label(), [responder](InvokeResponse response) {
    responder.respond(invoke_answer(response));
  });
  if (outcome == CallOutcome::DroppedWrongKey) {
    report_wrong_key();
    link->hold(std::move(responder));
  }
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto link = *static_cast<std::shared_ptr<WebViewLink>*>(data);
  auto view = link->view();
  if (!view) return;
  g_autofree char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const char* uri = webkit_web_view_get_uri(view.get());
  auto call = parse_fallback_message(text ? text : "", uri ? uri : "");
  if (!call) {
    link->evaluate(console_error_script(call.error()));
    return;
  }
  auto outcome = handle_call(link->bridge(), *call, link->label(),
                             [link, call = *call](InvokeResponse response) {
                               std::string script = callback_script(call, response);
                               post_to_main([link, script = std::move(script)] { link->evaluate(script); });
                             });
  if (outcome == CallOutcome::DroppedWrongKey) report_wrong_key();
}

void delete_link(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WebViewLink>*>(data); }

}  // namespace

std::shared_ptr<WebViewLink> link_webview(std::shared_ptr<const PageBridge> bridge, std::string label,
                                          WebKitWebView* view) {
  auto link = std::make_shared<WebViewLink>(std::move(bridge), std::move(label), view);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed),
                        new std::shared_ptr<WebViewLink>(link), delete_link, GConnectFlags(0));
  return link;
}

std::expected<void, std::string> connect_script_messages(const std::shared_ptr<WebViewLink>& link,
                                                         WebKitUserContentManager* manager) {
  std::string signal = "script-message-received::" + std::string(kIpcMessageHandler);
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_script_message),
                        new std::shared_ptr<WebViewLink>(link), delete_link, GConnectFlags(0));
  if (!webkit_user_content_manager_register_script_message_handler(
          manager, std::string(kIpcMessageHandler).c_str())) {
    return std::unexpected("the script message handler \"ipc\" is already registered");
  }
  return {};
}

void add_page_scripts(const std::shared_ptr<WebViewLink>& link, WebKitUserContentManager* manager) {
  for (const auto& source : page_scripts_for(link->bridge(), link->label())) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
}

std::expected<void, std::string> register_ipc_scheme(const std::shared_ptr<WebViewLink>& link,
                                                     WebKitWebContext* context) {
  std::string scheme(kIpcScheme);
  auto registered = register_scheme(context, scheme, [link](SchemeRequest request, SchemeResponder responder) {
    on_ipc_request(link, std::move(request), std::move(responder));
  });
  if (!registered) return registered;
  // Pages of any origin fetch from the scheme; its answers carry the CORS headers.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              scheme.c_str());
  return {};
}

}  // namespace vantaglide::shell::bridge
