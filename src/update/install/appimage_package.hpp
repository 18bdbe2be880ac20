// Refusing an AppImage update whose new program could not start here.
#pragma once

#include "update/install/elf_image.hpp"
#include "update/core/error.hpp"

#include <cstdint>
#include <span>

namespace vantaglide::update {

// The bytes that would become the new AppImage (the package itself, or the
// *.AppImage entry a gzip-compressed tar archive would install) must be an
// AppImage for `machine` (is_appimage_for); otherwise "invalid updater binary
// format". An archive without such an entry passes: the replacement then
// reports the missing entry itself.
Result<void> check_appimage_package(std::span<const std::uint8_t> package,
                                    const ElfMachine& machine = this_machine());

}  // namespace vantaglide::update
