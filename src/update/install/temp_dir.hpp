// Private temporary directories of the installer and the places they may go.
#pragma once

#include "update/core/error.hpp"

#include <filesystem>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {

// The environment that decides the candidate locations, read once per install.
struct LocationEnvironment {
  std::optional<std::string> tmpdir;          // $TMPDIR
  std::optional<std::string> xdg_cache_home;  // $XDG_CACHE_HOME
  std::optional<std::string> home;            // $HOME, else the user database
};

LocationEnvironment read_location_environment();

// In order: the system temporary directory, the user's cache directory
// (absent when no home directory is known) and the directory holding
// `install_path`. Absent entries are skipped by the callers.
std::vector<std::optional<std::filesystem::path>> candidate_locations(
    const LocationEnvironment& env, const std::filesystem::path& install_path);

inline constexpr int kTempDirAttempts = 65536;
inline constexpr std::size_t kTempDirSuffixLength = 6;

// Six characters from A-Z, a-z and 0-9, drawn from the OS random source.
std::string random_temp_suffix();

// Creates "<parent>/<prefix><suffix>" with mode 0777 reduced by the umask,
// drawing a new suffix while the name is taken, at most kTempDirAttempts
// times; then fails with "too many temporary files exist".
Result<std::filesystem::path> create_temp_dir(
    const std::filesystem::path& parent, std::string_view prefix,
    const std::function<std::string()>& next_suffix = random_temp_suffix);

// As create_temp_dir, but the directory is private from its first moment:
// created with mode 0700 and set to exactly 0700, whatever the umask.
Result<std::filesystem::path> create_private_temp_dir(const std::filesystem::path& parent,
                                                      std::string_view prefix);

// Owns a directory and removes it with everything in it when it goes away.
// An update's directory also holds a descriptor of itself with an exclusive
// flock on it, released only after the directory is gone (or when the
// process dies): a later run sees whether the directory is still in use.
class TempDir {
 public:
  TempDir() = default;
  explicit TempDir(std::filesystem::path path, int lock_fd = -1) : path_(std::move(path)), lock_fd_(lock_fd) {}
  TempDir(TempDir&& other) noexcept
      : path_(std::exchange(other.path_, {})), lock_fd_(std::exchange(other.lock_fd_, -1)) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  explicit operator bool() const { return !path_.empty(); }
  void remove();
  // Lets go of the directory without removing it (and unlocks it): from
  // here on it is no longer this object's. Returns its path.
  std::filesystem::path release();

 private:
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// An update's private directory: created 0700 (create_private_temp_dir) and
// locked (flock, exclusive) before anything is put in it, for as long as the
// returned TempDir lives. A directory that cannot be locked is removed and
// its error returned.
Result<TempDir> create_update_dir(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace vantaglide::update
