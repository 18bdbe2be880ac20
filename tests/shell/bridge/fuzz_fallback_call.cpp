// Drives the whole fallback path with arbitrary bytes: reading the message,
// the key, origin and access checks, dispatch, and the answering script.
// Half of the inputs carry this process's key, so that calls get past the
// key check. Nothing may crash, leak or hang, at any nesting depth.
#include "config/app_config.hpp"
#include "shell/bridge/fallback_call.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace vantaglide;
using namespace vantaglide::shell::bridge;

constexpr const char* kKey = "0123456789abcdefghij";

const PageBridge& bridge() {
  static const auto context = config::build_context();
  static const auto built = build_page_bridge(kKey, compose_transport_script(kKey), *context);
  return *built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the page and whether the message gets the key.
  const std::uint8_t choice = bytes[0];
  std::string text(reinterpret_cast<const char*>(bytes + 1), size - 1);
  if (choice & 1) {
    // The key field goes first; one later in the text may take its place.
    if (text.starts_with("{")) text.insert(1, std::string("\"__GLIDE_INVOKE_KEY__\":\"") + kKey + "\",");
  }
  const char* url = (choice & 2) ? "https://app.example/" : "glide://localhost";
  std::size_t scripts = 0;
  answer_fallback_message(bridge(), text, url, "main", [&](std::string script) {
    if (script.empty()) __builtin_trap();
    ++scripts;
  });
  if (scripts > 1) __builtin_trap();  // answered at most once
  return 0;
}
