/*
 * Maps an optional package kind to one of three install routes and compares leading bytes with
 * fixed prefixes, AppImage being the fallback route whose bytes are accepted unread.
 */
#include "update/install/package_format.hpp"

#include <algorithm>
#include <array>

namespace vantaglide::update {
namespace {

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<unsigned char, N>& prefix) {
  // The size is tested first, so std::equal never reads past a span shorter than the prefix; an
  // empty span simply does not match.
  return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Eight bytes of ar signature, "!<arch>\n", followed by the 13 of the first member's name,
// "debian-binary", make 21.
constexpr std::array<unsigned char, 21> kDebianMagic{'!', '<', 'a', 'r', 'c', 'h', '>', '\n', 'd', 'e', 'b',
                                                     'i', 'a', 'n', '-', 'b', 'i', 'n', 'a', 'r', 'y'};
constexpr std::array<unsigned char, 4> kRpmMagic{0xED, 0xAB, 0xEE, 0xDB};
constexpr std::array<unsigned char, 3> kGzipMagic{0x1F, 0x8B, 0x08};

// One byte more than the 96-byte lead that opens an rpm file, so something must follow the lead.
constexpr std::size_t kRpmMinimumSize = 97;

}  // namespace

InstallKind install_kind(std::optional<PackageKind> kind) {
  // An empty optional compares unequal to both values and so falls through to AppImage.
  if (kind == PackageKind::Deb) return InstallKind::Debian;
  if (kind == PackageKind::Rpm) return InstallKind::Rpm;
  return InstallKind::AppImage;
}

std::string_view install_kind_name(InstallKind kind) {
  switch (kind) {
    case InstallKind::Debian: return "deb";
    case InstallKind::Rpm: return "rpm";
    case InstallKind::AppImage: break;
  }
  return "appimage";
}

bool is_debian_package(std::span<const std::uint8_t> bytes) {
  return bytes.size() > 20 && starts_with(bytes, kDebianMagic);
}

bool is_rpm_package(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kRpmMinimumSize && starts_with(bytes, kRpmMagic);
}

bool is_gzip_archive(std::span<const std::uint8_t> bytes) { return starts_with(bytes, kGzipMagic); }

Result<void> check_package_format(InstallKind kind, std::span<const std::uint8_t> bytes) {
  bool accepted = kind == InstallKind::Debian ? is_debian_package(bytes)
                  : kind == InstallKind::Rpm  ? is_rpm_package(bytes)
                                              : true;
  if (!accepted) return fail(ErrorKind::InvalidFormat, "invalid updater binary format");
  return {};
}

}  // namespace vantaglide::update
