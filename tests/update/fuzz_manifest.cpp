// Any bytes as a manifest body: the reader either refuses them with a
// message or yields a manifest whose lookups hold together.
#include "update/check/check.hpp"
#include "update/check/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vantaglide::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(data, data + size);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  auto manifest = read_manifest(value);
  if (!manifest) {
    if (manifest.error().message.empty()) std::abort();
    return 0;
  }
  if (!manifest->platforms && !manifest->flat) std::abort();
  // The version reads back as what it printed.
  auto again = parse_version(manifest->version.to_string());
  if (!again || *again != manifest->version) std::abort();
  auto url = manifest->download_url("linux-x86_64");
  auto signature = manifest->signature("linux-x86_64");
  if (url.has_value() != signature.has_value()) std::abort();
  auto resolved = resolve_platform(*manifest, std::nullopt, PackageKind::Deb);
  if (manifest->flat && !resolved) std::abort();
  return 0;
}
