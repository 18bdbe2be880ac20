/*
 * Reads a custom-scheme request into either a finished HTTP answer or an Invocation that still has
 * to be run. read_ipc_request settles the method and the webview first, then parse_ipc_post takes
 * the command from the URI and the rest from the headers. The body is checked last and not stored.
 * Each failure is passed up as text and becomes a plain-text answer, so only the first problem
 * found reaches the page.
 */
#include "shell/bridge/ipc_request.hpp"

#include "shell/assets/uri_path.hpp"
#include "shell/bridge/answer.hpp"
#include "shell/bridge/json_events.hpp"
#include "shell/bridge/mime.hpp"
#include "shell/bridge/names.hpp"
#include "shell/bridge/url.hpp"

#include <charconv>
#include <fmt/format.h>

namespace vantaglide::shell::bridge {
namespace {

// A callback id: decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_callback_id(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so the end must be compared too:
  // "12a" is refused, "007" gives 7, and "4294967296" fails as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An absent header, one with characters outside visible ASCII and one that is not a number each
// get their own text; `role` serves only to word it.
std::expected<std::uint32_t, std::string> read_callback_header(const HeaderList& headers,
                                                               std::string_view name,
                                                               std::string_view role) {
  auto value = find_header(headers, name);
  if (!value) return std::unexpected(fmt::format("missing {} header", name));
  if (!is_visible_ascii(*value)) {
    return std::unexpected(fmt::format("{} {} header value must be a string", kFrameworkName, role));
  }
  auto id = parse_callback_id(*value);
  if (!id) {
    return std::unexpected(
        fmt::format("{} {} header value must be a numeric string", kFrameworkName, role));
  }
  return *id;
}

// Checks the body the content type announces. Raw bytes need no reading;
// a JSON body is read as a stream of events, so no document is built.
// Nothing of it is kept: no command takes a payload.
std::expected<void, std::string> check_body(const SchemeRequest& request, std::string_view content_type,
                                            std::string_view essence) {
  // The essence decides how the body is treated; the full content type is used only in the error
  // text.
  if (essence == "application/octet-stream") return {};
  if (essence == "application/json") {
    // An empty body is accepted here without being parsed, since an empty text is not valid JSON.
    if (request.body.empty()) return {};
    if (request.body.size() > kMaxCallTextBytes) {
      return std::unexpected(
          fmt::format("request body too large: a JSON body may hold at most {} bytes", kMaxCallTextBytes));
    }
    // The plain event sink is enough here, as only the success or the error of the reading is of
    // interest.
    JsonEvents events;
    return read_json_events(
        std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()), events);
  }
  return std::unexpected(fmt::format("content type {} is not implemented", content_type));
}

}  // namespace

std::string command_of_uri(std::string_view uri) {
  std::string_view rest = uri.substr(0, uri.find_first_of("?#"));
  auto scheme_end = rest.find("://");
  if (scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
    auto path_start = rest.find('/');
    // A URI with a host but no path yields an empty command rather than taking the host for one.
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return percent_decode_utf8(rest);
}

std::expected<Invocation, std::string> parse_ipc_post(const SchemeRequest& request) {
  Invocation call;
  call.transport = Transport::Scheme;
  call.command = command_of_uri(request.uri);

  // A request without a Content-Type header is treated as raw bytes, so its body is not parsed.
  std::string content_type = "application/octet-stream";
  std::string essence = content_type;
  if (auto header = find_header(request.headers, "Content-Type")) {
    // The visible-ASCII test comes first, so mime_essence is not called on other text; both
    // failures give the same error.
    auto parsed = is_visible_ascii(*header) ? mime_essence(*header) : std::nullopt;
    if (!parsed) return std::unexpected("unknown content type");
    content_type = *header;
    essence = *parsed;
  }

  auto key = find_header(request.headers, kInvokeKeyHeader);
  if (!key) return std::unexpected(fmt::format("missing {} header", kInvokeKeyHeader));
  if (!is_visible_ascii(*key)) {
    return std::unexpected(fmt::format("{} invoke key header value must be a string", kFrameworkName));
  }
  // The key is only carried along here; comparing it with the process's key is not part of reading
  // the request.
  call.invoke_key = *key;

  auto origin = find_header(request.headers, "Origin");
  if (!origin) return std::unexpected("missing Origin header");
  if (!is_visible_ascii(*origin)) return std::unexpected("Origin header value must be a string");
  // The parsed URL is used only as a check; the call keeps the header's text as it was sent.
  if (!parse_url(*origin)) return std::unexpected("Origin header is not a valid URL");
  call.url = *origin;

  auto callback = read_callback_header(request.headers, kCallbackHeader, "callback");
  if (!callback) return std::unexpected(callback.error());
  call.callback = *callback;
  auto error = read_callback_header(request.headers, kErrorHeader, "error");
  if (!error) return std::unexpected(error.error());
  call.error = *error;

  if (auto body = check_body(request, content_type, essence); !body) return std::unexpected(body.error());
  // All request headers are copied, and only once every check has passed, so a refused request
  // does not cost the copy.
  call.headers = request.headers;
  return call;
}

// The preflight is answered before the webview is considered, so it succeeds even when the webview
// is gone. The caller must look at which alternative it got: a response is final, an Invocation
// has not been run yet.
std::variant<HttpResponse, Invocation> read_ipc_request(const SchemeRequest& request,
                                                      bool webview_exists) {
  if (request.method == "OPTIONS") return preflight_answer();
  if (request.method != "POST") return problem_answer(405, "only POST and OPTIONS are allowed");
  if (!webview_exists) return problem_answer(500, "failed to acquire webview reference");
  auto call = parse_ipc_post(request);
  if (!call) return problem_answer(500, call.error());
  return std::move(*call);
}

}  // namespace vantaglide::shell::bridge
