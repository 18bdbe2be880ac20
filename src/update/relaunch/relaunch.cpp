/*
 * Works out which file to start after an update and builds its command line. own_appimage filters
 * the AppImage path, relaunch_program prefers that path over the running executable, and
 * relaunch_command adds the current arguments.
 */
#include "update/relaunch/relaunch.hpp"

#include "update/install/package_format.hpp"

#include <system_error>

namespace vantaglide::update {

const std::optional<std::filesystem::path>& running_executable() {
  // Set once, a failure included, so the first call must come before the update replaces the file;
  // afterwards Linux adds " (deleted)" to the link's target.
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || resolved.empty()) return std::nullopt;
    return resolved;
  }();
  return path;
}

std::optional<std::string> own_appimage(std::optional<PackageKind> kind, const std::optional<std::string>& appimage) {
  if (install_kind(kind) != InstallKind::AppImage) return std::nullopt;
  return appimage;
}

std::optional<std::filesystem::path> relaunch_program(const std::optional<std::string>& appimage,
                                                      const std::optional<std::filesystem::path>& executable) {
  // Goes first because an AppImage's running executable lies inside its temporary mount, not at
  // the installed file.
  if (appimage) return std::filesystem::path(*appimage);
  return executable;
}

std::vector<std::string> relaunch_command(const std::filesystem::path& program,
                                          std::span<const std::string> process_args) {
  std::string path = program.native();
  // A bare name would be looked up through PATH instead of starting this file.
  if (path.find('/') == std::string::npos) path = "./" + path;
  std::vector<std::string> command{std::move(path)};
  // The check keeps begin() + 1 valid when there are no arguments at all.
  if (!process_args.empty()) command.insert(command.end(), process_args.begin() + 1, process_args.end());
  return command;
}

}  // namespace vantaglide::update
