// One call from a page, whichever transport carried it, and its result.
#pragma once

#include "shell/assets/http_message.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vantaglide::shell::bridge {

using Bytes = std::vector<std::uint8_t>;

// A result or channel data: JSON, or raw bytes sent as they are.
using InvokeBody = std::variant<nlohmann::json, Bytes>;

enum class Transport { Scheme, Fallback };

// What the bridge keeps of a call. No command of this program takes a
// payload, so a call's payload is checked where its transport requires it
// and never kept: a page cannot make the program hold its data.
struct Invocation {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string url;  // where the call came from: the Origin header or the page's URL
  HeaderList headers;  // the request's headers; of a fallback message, only its channel id
  std::string invoke_key;
  Transport transport = Transport::Scheme;
};

struct InvokeResponse {
  bool ok = false;
  InvokeBody body;
};

inline InvokeResponse reject(std::string message) {
  return InvokeResponse{false, nlohmann::json(std::move(message))};
}

// Called exactly once with the outcome of a call; may be called from any
// thread (the shell carries the answer back to the GUI thread).
using Resolver = std::function<void(InvokeResponse)>;

}  // namespace vantaglide::shell::bridge
