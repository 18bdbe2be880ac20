// Replacing the running AppImage in place with the verified update.
//
// The install path holds a complete program at every instant: the new file
// is written and flushed inside a private directory on the same file system,
// gets its permission bits (and, from an archive, its times), and only then
// takes the install path's place with one atomic rename. The old file stays
// reachable as "current_app.AppImage" in that directory until the rename has
// succeeded; the directory is removed on every return.
#pragma once

#include "update/core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantaglide::update {

inline constexpr std::string_view kAppImageDirPrefix = "vantaglide-appimage-";
inline constexpr std::string_view kAppImageBackupName = "current_app.AppImage";
inline constexpr std::string_view kAppImageStagedName = "update.AppImage";

// Called with a short name before each file-system operation of a
// replacement; a test uses it to kill the process at every step in turn.
using FileStepHook = std::function<void(std::string_view step)>;

// `locations` are the candidate directories in order (absent ones skipped).
// A package starting 1F 8B 08 is a gzip-compressed tar archive whose first
// *.AppImage entry is installed with its own mode (masked with 0777) and
// modification time; other bytes are the new AppImage itself and keep the
// installed file's permission bits.
Result<void> replace_appimage(std::span<const std::uint8_t> package,
                              const std::filesystem::path& install_path,
                              const std::vector<std::optional<std::filesystem::path>>& locations,
                              const FileStepHook& before_step = {});

}  // namespace vantaglide::update
