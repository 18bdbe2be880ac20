// Any bytes as a version: parsed versions print back to the same text and
// order consistently against a few fixed versions.
#include "update/core/version.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vantaglide::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto version = parse_version(input);
  if (!version) {
    if (version.error().empty()) std::abort();
    return 0;
  }
  if (version->to_string() != input) std::abort();
  static const Version fixed[] = {*parse_version("0.0.0"), *parse_version("1.0.0-rc.1"),
                                  *parse_version("1.0.0"), *parse_version("1.0.0+01")};
  for (const auto& other : fixed) {
    auto forward = *version <=> other;
    auto backward = other <=> *version;
    if (backward != (0 <=> forward)) std::abort();
    if ((forward == 0) != (*version == other)) std::abort();
  }
  return 0;
}
