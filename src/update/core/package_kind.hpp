// How this copy of the program was packaged, read from the marker that the
// packaging step rewrites in the finished executable.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vantaglide::update {

enum class PackageKind { Deb, Rpm, AppImage, Msi, Nsis };

// Reads the marker bytes present in the running executable, anew each call.
std::optional<PackageKind> package_kind();

// The kind a marker (prefix + three-letter code, 27 bytes) names, if any.
std::optional<PackageKind> package_kind_from_marker(std::span<const char> marker);

// "deb", "rpm", "appimage", "msi", "nsis".
std::string_view package_kind_name(PackageKind kind);

// The name used in URLs: the kind's name, or "unknown".
std::string_view bundle_type_name(std::optional<PackageKind> kind);

}  // namespace vantaglide::update
