// Reading a request to the `ipc` scheme: which requests are answered at once
// (preflight, wrong method, web view gone, malformed call) and how a POST
// becomes a call.
#pragma once

#include "shell/assets/http_message.hpp"
#include "shell/bridge/invocation.hpp"

#include <expected>
#include <string>
#include <variant>

namespace vantaglide::shell::bridge {

// Parses a POST into a call; the error is the problem text the page receives.
std::expected<Invocation, std::string> parse_ipc_post(const SchemeRequest& request);

// Either the answer to send right away, or the call to check and dispatch.
std::variant<HttpResponse, Invocation> read_ipc_request(const SchemeRequest& request,
                                                      bool webview_exists);

// The command a request addresses: its URI path without the leading "/",
// percent-decoded.
std::string command_of_uri(std::string_view uri);

}  // namespace vantaglide::shell::bridge
