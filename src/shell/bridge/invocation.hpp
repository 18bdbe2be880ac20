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

// A call's payload or a result: JSON, or raw bytes sent as they are.
using InvokeBody = std::variant<nlohmann::json, Bytes>;

enum class Transport { Scheme, Fallback };

struct Invocation {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string url;  // where the call came from: the Origin header or the page's URL
  InvokeBody body;
  HeaderList headers;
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
