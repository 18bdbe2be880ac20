// How a verified package is applied, decided from the package kind of the
// running copy and the package's leading bytes. Pure logic.
#pragma once

#include "update/core/error.hpp"
#include "update/core/package_kind.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantaglide::update {

// The package tool run through the privilege chain: dpkg or rpm.
struct PackageTool {
  std::string_view program;    // "dpkg" / "rpm"
  std::string_view flag;       // "-i" / "-U"
  std::string_view extension;  // "deb" / "rpm"

  friend bool operator==(const PackageTool&, const PackageTool&) = default;
};

inline constexpr PackageTool kDpkg{"dpkg", "-i", "deb"};
inline constexpr PackageTool kRpm{"rpm", "-U", "rpm"};

enum class InstallKind { Debian, Rpm, AppImage };

// Debian and RPM builds install through their package tool; every other
// kind, and none, replaces an AppImage.
InstallKind install_kind(std::optional<PackageKind> kind);

// "deb", "rpm" or "appimage": the kind a signature's `kind:` field names.
std::string_view install_kind_name(InstallKind kind);

// Longer than 20 bytes and starting "!<arch>\ndebian-binary".
bool is_debian_package(std::span<const std::uint8_t> bytes);
// At least 97 bytes and starting ED AB EE DB.
bool is_rpm_package(std::span<const std::uint8_t> bytes);
// Starts 1F 8B 08: an AppImage update shipped as a gzip-compressed tar archive.
bool is_gzip_archive(std::span<const std::uint8_t> bytes);

// Debian and RPM builds accept only their own package format; anything else
// is "invalid updater binary format". Every other kind is an AppImage, whose
// bytes are not inspected.
Result<void> check_package_format(InstallKind kind, std::span<const std::uint8_t> bytes);

}  // namespace vantaglide::update
