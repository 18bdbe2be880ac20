// The version a package declares in its own bytes: what a signature made
// without the version field cannot vouch for, and what an old package
// cannot hide. Pure logic over bytes in memory; nothing is written.
#pragma once

#include "update/core/error.hpp"
#include "update/core/version.hpp"
#include "update/install/package_format.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantaglide::update {

// The ELF section the release build adds to an AppImage's runtime: the
// version as text, nothing else.
inline constexpr std::string_view kAppImageVersionSection = ".vantaglide.version";

// Bounds on what is read to find a version; a package past them has no
// readable version.
inline constexpr std::size_t kMaxControlArchiveBytes = std::size_t{16} << 20;  // a .deb's control.tar.*
inline constexpr std::size_t kMaxControlFileBytes = std::size_t{1} << 20;      // its control file
inline constexpr int kMaxControlArchiveEntries = 256;
inline constexpr std::size_t kMaxVersionBytes = 256;
inline constexpr std::size_t kMaxAppImageRuntimeBytes = std::size_t{16} << 20;  // read from an archive entry

// A .deb's Version field: the ar member control.tar (any compression
// libarchive reads), its file ./control.
std::optional<std::string> read_deb_version(std::span<const std::uint8_t> package);

// An .rpm's VERSION tag (1001) of its main header (without the release).
std::optional<std::string> read_rpm_version(std::span<const std::uint8_t> package);

// An AppImage's kAppImageVersionSection (a 64-bit little-endian ELF file).
std::optional<std::string> read_appimage_version(std::span<const std::uint8_t> image);

// The version of the package an installed copy of `kind` would install; for
// an AppImage shipped as a gzip-compressed tar archive, that of the entry
// that would be installed. Nothing when it cannot be read.
std::optional<std::string> read_package_version(InstallKind kind, std::span<const std::uint8_t> package);

// A package version in the program's version order. For a .deb its
// upstream part: the epoch ("N:") and the revision (from the last "-", as
// dpkg reads it) are dropped. An .rpm's VERSION tag carries no release, and
// an AppImage's version is the program's own. The rest must be a semantic
// version; nothing otherwise.
std::optional<Version> upstream_version(InstallKind kind, std::string_view package_version);

// A package whose own version is readable must be newer than the running
// version: "the package holds version {}, which is not newer than the
// running version {}" (ErrorKind::ReleaseFacts). A .deb or .rpm whose
// version cannot be read passes; an AppImage without one is refused: "the
// package holds no version of its own: an AppImage without its
// .vantaglide.version section".
Result<void> check_package_version(InstallKind kind, const std::optional<std::string>& own,
                                   std::string_view running);

}  // namespace vantaglide::update
