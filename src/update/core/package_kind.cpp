#include "update/core/package_kind.hpp"

#include "build_settings.hpp"

#include <cstddef>
#include <string>

namespace vantaglide::update {
namespace {

constexpr std::size_t kMarkerLength = 27;  // 24-byte prefix + 3-letter code

// Packaging rewrites the marker's last three bytes in the finished file, so
// the bytes must be read at run time: the address and the length live in
// writable data the compiler cannot see through.
const char* volatile marker_address = vantaglide_package_kind_marker;
volatile std::size_t marker_length = kMarkerLength;

}  // namespace

std::optional<PackageKind> package_kind_from_marker(std::span<const char> marker) {
  const std::string_view prefix = build::kPackageKindPrefix;
  if (marker.size() != prefix.size() + 3) return std::nullopt;
  std::string_view code(marker.data() + prefix.size(), 3);
  if (code == "DEB") return PackageKind::Deb;
  if (code == "RPM") return PackageKind::Rpm;
  if (code == "APP") return PackageKind::AppImage;
  if (code == "MSI") return PackageKind::Msi;
  if (code == "NSS") return PackageKind::Nsis;
  return std::nullopt;
}

std::optional<PackageKind> package_kind() {
  const volatile char* address = marker_address;
  const std::size_t length = marker_length;
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = address[i];
  return package_kind_from_marker(bytes);
}

std::string_view package_kind_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::Deb: return "deb";
    case PackageKind::Rpm: return "rpm";
    case PackageKind::AppImage: return "appimage";
    case PackageKind::Msi: return "msi";
    case PackageKind::Nsis: return "nsis";
  }
  return "unknown";
}

std::string_view bundle_type_name(std::optional<PackageKind> kind) {
  return kind ? package_kind_name(*kind) : "unknown";
}

}  // namespace vantaglide::update
