// The release check: asks each endpoint in turn for a release manifest and
// decides whether it offers a newer release for this platform.
#pragma once

#include "update/core/error.hpp"
#include "update/check/manifest.hpp"
#include "update/core/package_kind.hpp"
#include "update/core/updater.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vantaglide::update {

// Synchronous: runs on a worker thread. A record when a newer release is
// offered, nothing when there is no update to apply, else an error.
Result<std::optional<UpdateRecord>> check(const Updater& updater);

// The target keys tried without an override, in order:
// "linux-x86_64-<kind>" (only with a package kind), then "linux-x86_64".
std::vector<std::string> fallback_target_keys(std::optional<PackageKind> kind);

struct ResolvedEntry {
  Url url;
  std::string signature;
};

// Target key resolution (override, else the fallback keys).
Result<ResolvedEntry> resolve_platform(const Manifest& manifest,
                                       const std::optional<std::string>& target,
                                       std::optional<PackageKind> kind);

}  // namespace vantaglide::update
