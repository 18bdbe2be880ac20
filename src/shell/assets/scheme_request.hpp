// The one place that turns a WebKit custom-scheme request into plain data and
// finishes it. The record is built on the GUI thread; the responder may be
// called from any thread and completes the WebKit request back on the GUI
// thread, exactly once.
#pragma once

#include "shell/assets/http_message.hpp"

#include <glib.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;

namespace vantaglide::shell {

// One-shot completion of a WebKit request. Copies share one request: the
// first call of `respond` or `fail` on any copy finishes it, later calls do
// nothing and return false. When the last copy goes away unanswered the
// request is failed, so a dropped responder never leaves a page waiting.
class SchemeResponder {
 public:
  // Takes a reference to `request`. GUI thread.
  explicit SchemeResponder(WebKitURISchemeRequest* request);

  // Any thread. The WebKit request is finished in a callback posted to the
  // default main context at G_PRIORITY_DEFAULT_IDLE.
  bool respond(HttpResponse response) const;
  bool fail(GQuark domain, int code, std::string message) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Called on the GUI thread with the request record and its responder.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// Step from WebKit to the record: reads URI, method, headers and body. A
// request without URI is failed with "Could not get uri.", one that cannot
// form a valid request with "Internal server error: could not create
// request."; otherwise `handler` gets it. GUI thread.
void dispatch_scheme_request(WebKitURISchemeRequest* request, const SchemeHandler& handler);

// Registers `scheme` as a secure scheme on `context` and routes its requests
// to `handler`. A scheme registered twice on one context is an error. GUI
// thread.
std::expected<void, std::string> register_scheme(WebKitWebContext* context, const std::string& scheme,
                                                 SchemeHandler handler);

}  // namespace vantaglide::shell
