// What a page receives: HTTP answers of the `ipc` scheme and the scripts
// that answer through the fallback.
#pragma once

#include "shell/assets/http_message.hpp"
#include "shell/bridge/invocation.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantaglide::shell::bridge {

// Status 200 for a CORS preflight; every request header is allowed.
HttpResponse preflight_answer();

// A plain-text answer for a request that never became a call.
HttpResponse problem_answer(int status, std::string_view text);

// Status 200 carrying a call's result or rejection.
HttpResponse invoke_answer(const InvokeResponse& response);

// The page's callbacks for one call: all an answer through the fallback
// needs to know about the call.
struct CallbackIds {
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
};

// Runs the call's success or error callback in the page.
std::string callback_script(CallbackIds ids, const InvokeResponse& response);
std::string callback_script(const Invocation& call, const InvokeResponse& response);

// Reports an unreadable fallback message on the page's console.
std::string console_error_script(std::string_view message);

// JSON text safe to place in a script: ASCII only, broken UTF-8 replaced.
std::string json_text(const nlohmann::json& value);

}  // namespace vantaglide::shell::bridge
