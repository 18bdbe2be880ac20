// Replacing the running AppImage in place with the verified update.
//
// The install path holds a complete program at every instant: the new file
// is written and flushed inside a private directory on the same file system,
// gets its permission bits (and, from an archive, its times), and only then
// takes the install path's place with one atomic rename. The old file stays
// reachable as "current_app.AppImage" in that directory until the rename has
// succeeded; the directory is removed on every return, unless the caller
// keeps the old file until the new version has shown that it starts.
#pragma once

#include "update/core/error.hpp"
#include "update/install/temp_dir.hpp"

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
// Put into the private directory when the old file could not be put back:
// from then on the directory is the person's, and no update removes it.
inline constexpr std::string_view kAppImageKeptMarkerName = "KEPT-previous-version";

// Called with a short name before each file-system operation of a
// replacement; a test uses it to kill the process at every step in turn.
using FileStepHook = std::function<void(std::string_view step)>;

// The old AppImage, kept after a replacement inside its private directory.
class KeptAppImage {
 public:
  KeptAppImage() = default;
  KeptAppImage(TempDir dir, std::filesystem::path install_path)
      : dir_(std::move(dir)), install_path_(std::move(install_path)), backup_(dir_.path() / kAppImageBackupName) {}

  explicit operator bool() const { return static_cast<bool>(dir_); }
  const std::filesystem::path& directory() const { return dir_.path(); }
  // Where the old file is, also after a restore that failed.
  std::filesystem::path backup_file() const { return backup_; }

  // Puts the old file back at the install path with the one atomic rename
  // the replacement used (its bytes and mode are the old file's own),
  // flushes the directory entry and removes the private directory. On a
  // failed rename the old file is the only good copy left: its directory
  // is marked with kAppImageKeptMarkerName and let go of, never removed
  // (not by this object, nor by a later sweep), and backup_file() names it
  // so that a person can put it back by hand.
  Result<void> restore();
  // Removes the private directory with the old file in it.
  void drop() { dir_.remove(); }

 private:
  TempDir dir_;
  std::filesystem::path install_path_;
  std::filesystem::path backup_;
};

// `locations` are the candidate directories in order (absent ones skipped).
// A package starting 1F 8B 08 is a gzip-compressed tar archive whose first
// *.AppImage entry is installed with its own mode (masked with 0777) and
// modification time; other bytes are the new AppImage itself and keep the
// installed file's permission bits. With `keep`, a successful replacement
// hands the private directory, old file inside, to it instead of removing it.
Result<void> replace_appimage(std::span<const std::uint8_t> package,
                              const std::filesystem::path& install_path,
                              const std::vector<std::optional<std::filesystem::path>>& locations,
                              const FileStepHook& before_step = {}, KeptAppImage* keep = nullptr);

}  // namespace vantaglide::update
