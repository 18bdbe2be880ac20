// Reads arbitrary bytes as an ipc request (method, URI, headers, body) and
// as a fallback message: neither may crash, leak or hang.
#include "shell/bridge/answer.hpp"
#include "shell/bridge/fallback_message.hpp"
#include "shell/bridge/ipc_request.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace vantaglide::shell;
using namespace vantaglide::shell::bridge;

// Splits the input at NUL bytes: method, URI, then header name/value
// pairs; the part after an empty field is the body.
SchemeRequest request_from(std::string_view data) {
  SchemeRequest request;
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= data.size()) {
    std::size_t end = data.find('\0', start);
    if (end == std::string_view::npos) end = data.size();
    std::string_view field = data.substr(start, end - start);
    start = end + 1;
    if (field.empty() && fields.size() >= 2) {
      std::string_view body = start <= data.size() ? data.substr(start) : std::string_view();
      request.body.assign(body.begin(), body.end());
      break;
    }
    fields.push_back(field);
  }
  if (!fields.empty()) request.method = std::string(fields[0]);
  if (fields.size() > 1) request.uri = std::string(fields[1]);
  for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
    request.headers.emplace_back(std::string(fields[i]), std::string(fields[i + 1]));
  }
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);

  auto step = read_ipc_request(request_from(data), true);
  if (auto* call = std::get_if<Invocation>(&step)) {
    (void)invoke_answer(reject("Command " + call->command + " not found"));
  }

  auto message = parse_fallback_message(data, "0123456789abcdefghij", "glide://localhost");
  if (!message) {
    (void)console_error_script(message.error());
  } else if (const auto* call = std::get_if<Invocation>(&*message)) {
    (void)callback_script(*call, reject("refused"));
  }
  return 0;
}
