// Starting the installed program again after an update.
#pragma once

#include "update/core/package_kind.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantaglide::update {

// The running executable's path with symbolic links resolved, read on the
// first call and remembered: once an update has replaced the file the
// kernel's link names the deleted old one. Nothing when it cannot be read.
const std::optional<std::filesystem::path>& running_executable();

// The AppImage file this copy was started from: $APPIMAGE, in a copy that
// updates as an AppImage only. A .deb or .rpm copy started from a terminal
// or launcher that is itself an AppImage inherits the variable, and it
// names that other program.
std::optional<std::string> own_appimage(std::optional<PackageKind> kind, const std::optional<std::string>& appimage);

// What a relaunch starts: the AppImage file that was started when $APPIMAGE
// was set, else the running executable; nothing when neither is known.
std::optional<std::filesystem::path> relaunch_program(const std::optional<std::string>& appimage,
                                                      const std::optional<std::filesystem::path>& executable);

// The new command line: the program, then this process's arguments without
// its own program path.
std::vector<std::string> relaunch_command(const std::filesystem::path& program,
                                          std::span<const std::string> process_args);

}  // namespace vantaglide::update
