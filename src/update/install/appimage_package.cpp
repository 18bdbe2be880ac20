/*
 * Takes the leading bytes of the program that would be installed, from the package or from its
 * archive entry, and lets is_appimage_for judge them.
 */
#include "update/install/appimage_package.hpp"

#include "update/install/appimage_archive.hpp"
#include "update/install/package_format.hpp"

#include <algorithm>

namespace vantaglide::update {

Result<void> check_appimage_package(std::span<const std::uint8_t> package, const ElfMachine& machine) {
  bool accepted = false;
  if (is_gzip_archive(package)) {
    auto head = read_appimage_entry_head(package, kElfHeadSize);
    if (!head) return std::unexpected(head.error());
    if (!*head) return {};
    accepted = is_appimage_for(**head, machine);
  } else {
    // The minimum is needed because first() must not ask for more bytes than the span holds.
    accepted = is_appimage_for(package.first(std::min(package.size(), kElfHeadSize)), machine);
  }
  if (!accepted) return fail(ErrorKind::InvalidFormat, "invalid updater binary format");
  return {};
}

}  // namespace vantaglide::update
