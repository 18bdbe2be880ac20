/*
 * Formats the outcome of a call for either transport: as an HTTP answer, or as a script that the
 * page evaluates. The HTTP answers share the same cross-origin headers, and both forms turn JSON
 * into text through json_text. The success flag becomes a header value in the first form and the
 * choice of callback id in the second.
 */
#include "shell/bridge/answer.hpp"

#include "shell/bridge/names.hpp"

#include <fmt/format.h>

namespace vantaglide::shell::bridge {
namespace {

// Every answer may be read by any page, and the page's transport must be
// able to see the response-status header across origins.
HeaderList cors_headers() {
  return {{"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Expose-Headers", std::string(kResponseHeader)}};
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

std::string json_text(const nlohmann::json& value) {
  // An indent of -1 gives compact output. Escaping all non-ASCII characters also covers U+2028 and
  // U+2029, and the replace handler avoids the exception that dump would otherwise throw on broken
  // UTF-8.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

HttpResponse preflight_answer() {
  HttpResponse answer{200, cors_headers(), {}};
  answer.headers.emplace_back("Access-Control-Allow-Headers", "*");
  return answer;
}

HttpResponse problem_answer(int status, std::string_view text) {
  HttpResponse answer{status, cors_headers(), to_bytes(text)};
  answer.headers.emplace_back("Content-Type", "text/plain");
  return answer;
}

HttpResponse invoke_answer(const InvokeResponse& response) {
  HttpResponse answer{200, cors_headers(), {}};
  // A rejected call also has status 200, so this header is what tells the page a result from a
  // rejection.
  answer.headers.emplace_back(std::string(kResponseHeader), response.ok ? "ok" : "error");
  if (const auto* json = std::get_if<nlohmann::json>(&response.body)) {
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body = to_bytes(json_text(*json));
  } else {
    answer.headers.emplace_back("Content-Type", "application/octet-stream");
    answer.body = std::get<Bytes>(response.body);
  }
  return answer;
}

std::string callback_script(CallbackIds ids, const InvokeResponse& response) {
  // Raw bytes cannot travel inside a script; they arrive as an array of numbers.
  nlohmann::json data = std::holds_alternative<nlohmann::json>(response.body)
                            ? std::get<nlohmann::json>(response.body)
                            : nlohmann::json(std::get<Bytes>(response.body));
  // With ids {7, 8}, a success calls runCallback(7, ...) and a rejection runCallback(8, ...); the
  // bytes 1 and 2 arrive as [1,2].
  return fmt::format("window.{}.runCallback({}, {});", kNamespace,
                     response.ok ? ids.callback : ids.error, json_text(data));
}

std::string callback_script(const Invocation& call, const InvokeResponse& response) {
  return callback_script(CallbackIds{call.callback, call.error}, response);
}

std::string console_error_script(std::string_view message) {
  // Encoding the message as a JSON string supplies the quotes and escapes, so its content cannot
  // end the string literal.
  return fmt::format("console.error({});", json_text(nlohmann::json(std::string(message))));
}

}  // namespace vantaglide::shell::bridge
