// Applying a verified update package to the installed program.
#pragma once

#include "update/core/error.hpp"
#include "update/core/package_kind.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace vantaglide::update {

// Debian builds install with dpkg, RPM builds with rpm, both through the
// privilege chain and only when the bytes are such a package ("invalid
// updater binary format" otherwise, before anything is written); every
// other kind replaces the AppImage at `install_path`, and only with an
// AppImage for this machine (the same message otherwise, with the installed
// file untouched). Blocks until every
// file operation and child process has finished. With `keep`, a replaced
// AppImage's old file is kept there (see appimage.hpp).
class KeptAppImage;
Result<void> install(std::span<const std::uint8_t> package, std::optional<PackageKind> kind,
                     const std::filesystem::path& install_path, KeptAppImage* keep = nullptr);

}  // namespace vantaglide::update
