/*
 * Chooses where the installer's temporary directories may go, creates them under random names and
 * ties their lifetime to TempDir. For an update the order is fixed: create the directory as
 * private, lock it, and only then hand it to the caller to fill. The cleanup in stale_dirs.cpp
 * relies on that order and on the name being a prefix plus the random suffix.
 */
#include "update/install/temp_dir.hpp"

#include "update/install/install_io.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <sodium.h>

namespace vantaglide::update {
namespace {

// A variable set to the empty string counts as unset.
std::optional<std::string> non_empty_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// getpwuid_r returns its error code instead of setting errno; on ERANGE the buffer is doubled and
// the call repeated. The strings of entry point into buffer, hence the copy before returning.
std::optional<std::string> home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

LocationEnvironment read_location_environment() {
  LocationEnvironment env;
  env.tmpdir = non_empty_variable("TMPDIR");
  env.xdg_cache_home = non_empty_variable("XDG_CACHE_HOME");
  env.home = non_empty_variable("HOME");
  if (!env.home) env.home = home_from_user_database();
  return env;
}

// Always returns three entries; an unknown cache directory stays in the list as an empty optional.
std::vector<std::optional<std::filesystem::path>> candidate_locations(
    const LocationEnvironment& env, const std::filesystem::path& install_path) {
  std::vector<std::optional<std::filesystem::path>> locations;
  locations.emplace_back(env.tmpdir ? std::filesystem::path(*env.tmpdir) : "/tmp");

  std::optional<std::filesystem::path> cache;
  // A relative $XDG_CACHE_HOME is ignored in favour of the home directory's .cache.
  if (env.xdg_cache_home && std::filesystem::path(*env.xdg_cache_home).is_absolute()) {
    cache = *env.xdg_cache_home;
  } else if (env.home) {
    cache = std::filesystem::path(*env.home) / ".cache";
  }
  locations.push_back(std::move(cache));

  std::filesystem::path parent = install_path.parent_path();
  // A bare file name has an empty parent path, which here means the current directory.
  locations.emplace_back(parent.empty() ? std::filesystem::path(".") : parent);
  return locations;
}

// These characters and this length must stay in step with has_update_dir_name, or leftover
// directories would no longer be recognized. Six of 62 characters give about 56.8 billion names,
// so collisions are rare.
std::string random_temp_suffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // sodium_init is idempotent and only picks the random source (getrandom).
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  std::string suffix(kTempDirSuffixLength, ' ');
  for (char& c : suffix) {
    c = kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  }
  return suffix;
}

namespace {

Result<std::filesystem::path> make_dir(const std::filesystem::path& parent, std::string_view prefix,
                                       const std::function<std::string()>& next_suffix, mode_t mode) {
  for (int attempt = 0; attempt < kTempDirAttempts; ++attempt) {
    std::filesystem::path path = parent / (std::string(prefix) + next_suffix());
    // mkdir tests for the name and creates it in one step, so an existing entry is never adopted,
    // not even a link.
    if (::mkdir(path.c_str(), mode) == 0) return path;
    // Only a taken name is worth another suffix; other errors, such as a missing parent, are
    // returned at once.
    if (errno != EEXIST) return std::unexpected(os_error(errno));
  }
  return fail(ErrorKind::Io, "too many temporary files exist");
}

}  // namespace

Result<std::filesystem::path> create_temp_dir(const std::filesystem::path& parent,
                                              std::string_view prefix,
                                              const std::function<std::string()>& next_suffix) {
  return make_dir(parent, prefix, next_suffix, 0777);
}

Result<std::filesystem::path> create_private_temp_dir(const std::filesystem::path& parent,
                                                      std::string_view prefix) {
  auto made = make_dir(parent, prefix, random_temp_suffix, 0700);
  if (!made) return made;
  // The umask can only take bits away from mkdir's mode: with umask 0277 the directory starts as
  // 0500, and this restores 0700.
  if (::chmod(made->c_str(), 0700) != 0) {
    // Saved because rmdir may overwrite errno.
    const int error = errno;
    ::rmdir(made->c_str());
    return std::unexpected(os_error(error));
  }
  return made;
}

Result<TempDir> create_update_dir(const std::filesystem::path& parent, std::string_view prefix) {
  auto made = create_private_temp_dir(parent, prefix);
  if (!made) return std::unexpected(made.error());
  const int fd = ::open(made->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Until this lock is held the directory is empty, and kEmptyDirGrace keeps a concurrent cleanup
  // from removing it. LOCK_NB makes a lock held elsewhere an error instead of a wait.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::rmdir(made->c_str());
    return std::unexpected(os_error(error));
  }
  return TempDir(std::move(*made), fd);
}

// Removes the directory held so far before taking over the other one. The source is left with an
// empty path and -1, so its destructor does nothing.
TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

// Once unlocked, a directory with an update's name can be taken for a stale one by a later
// cleanup, unless it holds the kept marker.
std::filesystem::path TempDir::release() {
  std::filesystem::path path = std::exchange(path_, {});
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
  return path;
}

// Can be called repeatedly: the path is cleared and the descriptor set to -1. The path is
// forgotten even when the deletion fails.
void TempDir::remove() {
  if (!path_.empty()) {
    std::error_code ignored;  // best effort: nothing useful to do when cleanup fails
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
  // Unlocked only now: a locked directory is never taken for a stale one.
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

}  // namespace vantaglide::update
