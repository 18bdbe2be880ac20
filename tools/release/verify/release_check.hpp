// Checking a read release manifest the way installed copies will use it:
// for each kind of copy (deb, rpm, appimage) the platform entry it resolves
// to, that entry's package, its signature with the program's rules, the
// signed version and kind, and the package format the installer demands.
#pragma once

#include "update/core/error.hpp"
#include "update/check/manifest.hpp"
#include "update/core/package_kind.hpp"
#include "update/core/url.hpp"
#include "update/core/version.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::release {

// The package bytes behind a download URL (fetched, or read from a local copy).
using PackageSource = std::function<update::Result<std::vector<std::uint8_t>>(const update::Url&)>;

struct ReportLine {
  bool ok = true;
  std::string text;
};

// The kinds of installed copy the check covers, in report order.
inline constexpr update::PackageKind kCopyKinds[] = {update::PackageKind::Deb, update::PackageKind::Rpm,
                                                     update::PackageKind::AppImage};

// The earlier AppImage that a delta names by its digests: every digest the
// delta names must be that file's, since copies choose by either.
using BaseSource = std::function<update::Result<std::vector<std::uint8_t>>(const update::Delta& delta)>;

struct CheckOptions {
  std::string pubkey_base64;               // the program's `pubkey` setting
  BaseSource bases;                        // empty: deltas cannot be checked (a problem)
  std::optional<update::Version> running;  // when set, signed versions must be newer
  std::vector<update::PackageKind> kinds{std::begin(kCopyKinds), std::end(kCopyKinds)};
};

// One line per platform entry (flat manifests have one), each followed by
// one line per delta of the entry (rebuilt from its base, it must be the
// signed package, byte for byte), then one per copy kind that finds no
// entry. Each package is fetched once.
std::vector<ReportLine> check_release(const update::Manifest& manifest, const CheckOptions& options,
                                      const PackageSource& packages);

}  // namespace vantaglide::release
