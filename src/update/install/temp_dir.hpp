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
class TempDir {
 public:
  TempDir() = default;
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  explicit operator bool() const { return !path_.empty(); }
  void remove();

 private:
  std::filesystem::path path_;
};

}  // namespace vantaglide::update
