#include "shell/bridge/webview_bridge.hpp"

#include "shell/bridge/answer.hpp"
#include "shell/bridge/fallback_call.hpp"
#include "shell/bridge/invoke_key.hpp"
#include "shell/bridge/ipc_request.hpp"
#include "shell/bridge/json_events.hpp"
#include "shell/bridge/message_text.hpp"
#include "shell/bridge/names.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <new>

namespace vantaglide::shell::bridge {
namespace {

// Requests dropped for a wrong key stay unanswered while their page lives;
// beyond this many the oldest is failed, so that a page cannot pile them up.
constexpr std::size_t kMaxHeldRequests = 1024;

void report_wrong_key() {
  std::string_view line = invoke_key_mismatch_line();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The bridge's side of one web view. GUI thread only.
class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(std::shared_ptr<const PageBridge> bridge, std::string label)
      : bridge_(std::move(bridge)), label_(std::move(label)) {}

  const PageBridge& bridge() const { return *bridge_; }
  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return webview::find_web_view(label_); }

  void evaluate(std::string script) const {
    if (WebKitWebView* view = this->view()) webview::evaluate_script(view, std::move(script));
  }

  // Keeps an unanswered request open until its page goes away. Dropping a
  // responder fails its request, so each is still finished exactly once.
  void hold(SchemeResponder responder, WebKitWebView* view) {
    if (!watching_) watch(view);
    held_.push_back(std::move(responder));
    if (held_.size() > kMaxHeldRequests) held_.pop_front();
  }

 private:
  void watch(WebKitWebView* view) {
    watching_ = true;
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<std::shared_ptr<Link>*>(data))->held_.clear();
        }),
        new std::shared_ptr<Link>(shared_from_this()),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Link>*>(data); }, G_CONNECT_DEFAULT);
  }

  std::shared_ptr<const PageBridge> bridge_;
  std::string label_;
  std::deque<SchemeResponder> held_;
  bool watching_ = false;
};

// The answer when memory ran out while a page's call was read or answered:
// the page is told when that is still possible, and the program goes on.
void answer_out_of_memory(const SchemeResponder& responder) {
  try {
    responder.respond(problem_answer(500, kOutOfMemoryText));
  } catch (const std::bad_alloc&) {
    // The request is failed when its last responder goes away.
  }
}

void answer_out_of_memory(const Link& link) {
  try {
    link.evaluate(console_error_script(kOutOfMemoryText));
  } catch (const std::bad_alloc&) {
  }
}

void on_ipc_request(const std::shared_ptr<Link>& link, SchemeRequest request, SchemeResponder responder) {
  try {
    WebKitWebView* view = link->view();
    auto step = read_ipc_request(request, view != nullptr);
    if (auto* answer = std::get_if<HttpResponse>(&step)) {
      responder.respond(std::move(*answer));
      return;
    }
    auto outcome = handle_call(link->bridge(), std::get<Invocation>(step), link->label(),
                               [responder](InvokeResponse response) { responder.respond(invoke_answer(response)); });
    if (outcome == CallOutcome::DroppedWrongKey) {
      report_wrong_key();
      link->hold(responder, view);
    }
  } catch (const std::bad_alloc&) {
    answer_out_of_memory(responder);  // does nothing when the request was already answered
  }
}

void read_script_message(const std::shared_ptr<Link>& link, WebKitWebView* view, JSCValue* message) {
  auto deliver = [link](std::string script) {
    post_to_main([link, script = std::move(script)] { link->evaluate(script); });
  };
  // Any frame may post, cross-origin ones included: all take this one path.
  auto text = script_message_text(message);
  if (!text) {
    deliver(console_error_script(text.error()));
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  if (answer_fallback_message(link->bridge(), text->get(), uri ? uri : "", link->label(), deliver) ==
      CallOutcome::DroppedWrongKey) {
    report_wrong_key();
  }
}

void on_script_message(const std::shared_ptr<Link>& link, WebKitWebView* view, JSCValue* message) {
  try {
    read_script_message(link, view, message);
  } catch (const std::bad_alloc&) {
    answer_out_of_memory(*link);
  }
}

}  // namespace

WebViewBridge webview_bridge(std::shared_ptr<const PageBridge> bridge, std::string label) {
  WebViewBridge parts;
  for (auto& source : page_scripts_for(*bridge, label)) {
    parts.init_scripts.push_back(webview::InitScript{std::move(source), true});
  }
  // The link lives as long as the handlers that share it: the scheme
  // handler stays with the web context, which outlives the view.
  auto link = std::make_shared<Link>(std::move(bridge), std::move(label));
  parts.script_message = {std::string(kIpcMessageHandler), [link](WebKitWebView* view, JSCValue* message) {
                            on_script_message(link, view, message);
                          }};
  parts.scheme = {std::string(kIpcScheme), [link](SchemeRequest request, SchemeResponder responder) {
                    on_ipc_request(link, std::move(request), std::move(responder));
                  }};
  return parts;
}

}  // namespace vantaglide::shell::bridge
