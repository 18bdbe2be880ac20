// The release check: asks each endpoint in turn for a release manifest and
// decides whether it offers a newer release for this platform.
#pragma once

#include "update/core/error.hpp"
#include "update/check/manifest.hpp"
#include "update/core/package_kind.hpp"
#include "update/core/updater.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {

// A release manifest is a few KiB: a version, a date, notes and one URL and
// signature per platform. Reading stops past 1 MiB, room for release notes
// two hundred times longer than any so far, so that a broken or hostile
// server can make the check hold at most that much body and the document
// parsed from it. A larger body fails the check with kManifestTooLarge.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

// "the release manifest is larger than 1 MiB (1048576 bytes) for url (U)"
std::string manifest_too_large_message(std::string_view url);

// Synchronous: runs on a worker thread. A record when a newer release is
// offered, nothing when there is no update to apply, else an error.
Result<std::optional<UpdateRecord>> check(const Updater& updater);

// The target keys tried without an override, in order:
// "linux-x86_64-<kind>" (only with a package kind), then "linux-x86_64".
std::vector<std::string> fallback_target_keys(std::optional<PackageKind> kind);

struct ResolvedEntry {
  Url url;
  std::string signature;
  std::vector<Delta> deltas;  // of the same platform entry
};

// Target key resolution (override, else the fallback keys).
Result<ResolvedEntry> resolve_platform(const Manifest& manifest,
                                       const std::optional<std::string>& target,
                                       std::optional<PackageKind> kind);

}  // namespace vantaglide::update
