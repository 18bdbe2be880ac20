/*
 * Connects WebKit's custom URI schemes to handlers that work on plain records. register_scheme
 * stores the handler with the context, and dispatch_scheme_request copies a request into a
 * SchemeRequest, checks it and passes it on with a SchemeResponder. The responder may be copied
 * and used from another thread, since its answers go back through post_to_main. Its copies share
 * one State, whose atomic flag lets a single answer through, and destroying the last copy
 * unanswered fails the request.
 */
#include "shell/assets/scheme_request.hpp"

#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <atomic>
#include <new>
#include <optional>
#include <set>

namespace vantaglide::shell {
namespace {

using RequestPtr = GObjectPtr<WebKitURISchemeRequest>;

void finish_with_response(WebKitURISchemeRequest* request, HttpResponse& response) {
  // The body moves to the heap because the stream may be read after this function returns. The
  // GBytes refers to the vector's own storage without copying it, and the free function deletes
  // the vector when the last reference goes.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
      body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);

  // A type with other bytes is left unset here. The view is copied into a string because the C
  // call needs a terminating NUL.
  if (auto type = find_header(response.headers, "Content-Type"); type && is_visible_ascii(*type)) {
    webkit_uri_scheme_response_set_content_type(reply.get(), std::string(*type).c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, ascii_lower(name).c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& message) {
  // The literal form takes the message as it is, so a "%" in it is not read as a format.
  g_autoptr(GError) error = g_error_new_literal(domain, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

// Reads the body to its end, or nothing when it runs past
// kMaxRequestBodyBytes. A read error ends the body and keeps what was read.
std::optional<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  // A request without a body gives an empty vector, which is distinct from the nullopt for an
  // oversized one.
  if (!stream) return body;
  std::vector<std::uint8_t> chunk(64 * 1024);
  while (true) {
    gssize n = g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, nullptr);
    if (n <= 0) break;
    // The test comes before the insert, so the body never grows past the limit. With full chunks
    // of 64 KiB, 256 of them make exactly 16 MiB and are accepted; one more byte is refused.
    if (body.size() + static_cast<std::size_t>(n) > kMaxRequestBodyBytes) return std::nullopt;
    body.insert(body.end(), chunk.begin(), chunk.begin() + n);
  }
  return body;
}

HeaderList read_headers(WebKitURISchemeRequest* request) {
  HeaderList headers;
  SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup_headers) return headers;
  // The call runs the callback before it returns, so passing the address of a local is sound. A
  // repeated header arrives once per value and keeps its order, which makes find_header return the
  // first.
  soup_message_headers_foreach(
      soup_headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<HeaderList*>(data)->emplace_back(name, value);
      },
      &headers);
  return headers;
}

}  // namespace

struct SchemeResponder::State {
  explicit State(WebKitURISchemeRequest* request) : request(RequestPtr::ref(request)) {}
  // Unanswered: fail the request rather than leave the page waiting. The
  // reference travels to the GUI thread, where WebKit objects are released.
  ~State() {
    // If the flag was already set, respond or fail has moved the reference out and nothing is left
    // to post.
    if (answered.exchange(true)) return;
    post_to_main(
        [request = std::move(request)] {
          finish_with_error(request.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED, "The request was dropped.");
        },
        G_PRIORITY_DEFAULT_IDLE);
  }

  // Whoever changes this from false to true owns the answer, and only that caller may touch the
  // request field. This is what lets the field go without a lock.
  std::atomic<bool> answered{false};
  RequestPtr request;
};

SchemeResponder::SchemeResponder(WebKitURISchemeRequest* request) : state_(std::make_shared<State>(request)) {}

// Returns false when an answer was already claimed, and the new response is then discarded. True
// means the answer was handed to the GUI thread, not that WebKit has finished with it. The method
// can be const because the state it changes sits behind a shared pointer.
bool SchemeResponder::respond(HttpResponse response) const {
  if (state_->answered.exchange(true)) return false;
  post_to_main(
      [request = std::move(state_->request), response = std::move(response)]() mutable {
        finish_with_response(request.get(), response);
      },
      G_PRIORITY_DEFAULT_IDLE);
  return true;
}

// Competes for the same flag as respond, so whichever is called first decides the outcome.
bool SchemeResponder::fail(GQuark domain, int code, std::string message) const {
  if (state_->answered.exchange(true)) return false;
  post_to_main(
      [request = std::move(state_->request), domain, code, message = std::move(message)] {
        finish_with_error(request.get(), domain, code, message);
      },
      G_PRIORITY_DEFAULT_IDLE);
  return true;
}

// Failures found here finish the request directly. No SchemeResponder exists until the last line,
// so its destructor cannot answer a second time.
void dispatch_scheme_request(WebKitURISchemeRequest* request, const SchemeHandler& handler) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri) {
    finish_with_error(request, G_FILE_ERROR, 0, "Could not get uri.");
    return;
  }
  SchemeRequest record;
  record.uri = uri;
  // Without a reported method the record keeps its default, GET.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) record.method = method;
  // A page's body may be more than this process can hold: running out of
  // memory fails the request, never the program.
  try {
    record.headers = read_headers(request);
    auto body = read_body(request);
    if (!body) {
      finish_with_error(request, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE,
                        fmt::format("request body too large: a body may hold at most {} bytes", kMaxRequestBodyBytes));
      return;
    }
    record.body = std::move(*body);
  } catch (const std::bad_alloc&) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "not enough memory to read the request");
    return;
  }
  if (!is_valid_request(record)) {
    finish_with_error(request, G_URI_ERROR, 0, "Internal server error: could not create request.");
    return;
  }
  // The handler may return before answering, since the responder holds its own reference to the
  // request.
  handler(std::move(record), SchemeResponder(request));
}

std::expected<void, std::string> register_scheme(WebKitWebContext* context, const std::string& scheme,
                                                 SchemeHandler handler) {
  // Schemes already routed on this context, kept with the context.
  static constexpr const char* kRegistered = "vantaglide-registered-schemes";
  // The set hangs on the context, so each context has its own list of schemes, deleted by the
  // callback below when the context goes.
  auto* registered = static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(context), kRegistered));
  if (!registered) {
    registered = new std::set<std::string>;
    g_object_set_data_full(G_OBJECT(context), kRegistered, registered,
                           [](gpointer data) { delete static_cast<std::set<std::string>*>(data); });
  }
  // The insert is both the test and the record. A duplicate returns before WebKit is touched,
  // leaving the first handler in place.
  if (!registered->insert(scheme).second) {
    return std::unexpected("URI scheme '" + scheme + "' is already registered on this web context");
  }

  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
  // WebKit hands the heap copy of the handler back as data on each request and deletes it through
  // the last callback, so the copy must not be freed elsewhere.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        dispatch_scheme_request(request, *static_cast<SchemeHandler*>(data));
      },
      new SchemeHandler(std::move(handler)), [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
  return {};
}

}  // namespace vantaglide::shell
