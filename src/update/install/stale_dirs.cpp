/*
 * Finds and deletes directories that earlier updates left in the candidate locations. Entries are
 * first picked by name alone; each pick is then opened, locked and described in a DirFacts, and
 * is_stale_update_dir decides from those facts. The lock is the one create_update_dir takes, so a
 * running update and this cleanup exclude each other.
 */
#include "update/install/stale_dirs.hpp"

#include "update/install/appimage.hpp"
#include "update/install/privileged.hpp"
#include "update/install/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>
#include <string>
#include <system_error>

namespace vantaglide::update {
namespace {

bool alphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The length must match exactly, so a longer name that merely begins with a prefix is never a
// candidate.
bool has_update_dir_name(std::string_view name, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kTempDirSuffixLength) return false;
    const std::string_view suffix = name.substr(prefix.size());
    return std::all_of(suffix.begin(), suffix.end(), alphanumeric);
  });
}

bool directory_is_empty(int fd) {
  // Opens the directory anew instead of duplicating fd: the listing gets its own read position,
  // and closedir() closes only this descriptor, not the one that carries the lock.
  const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

// Looks at one entry; removes it when it is stale.
bool remove_if_stale(const std::filesystem::path& path, std::span<const std::string_view> prefixes) {
  const std::string name = path.filename().string();
  if (!has_update_dir_name(name, prefixes)) return false;
  // O_NOFOLLOW makes the open fail on a symbolic link, so a link with a matching name cannot lead
  // the removal elsewhere.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;  // gone, a link, or not ours to read
  DirFacts facts{.name = name};
  struct stat info {};
  // If fstat fails, directory and ours stay false and the entry is left alone.
  if (::fstat(fd, &info) == 0) {
    facts.directory = S_ISDIR(info.st_mode);
    facts.ours = info.st_uid == ::geteuid();
    // A modification time in the future counts as age 0.
    facts.age = std::chrono::seconds(std::max<std::time_t>(0, std::time(nullptr) - info.st_mtime));
  }
  // Kept until the directory is gone: no other run takes it meanwhile.
  facts.in_use = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  // Read after the lock attempt: an update fills its directory only while holding the lock, so
  // once we hold it the answer stays valid for such directories.
  facts.empty = directory_is_empty(fd);
  const std::string marker(kAppImageKeptMarkerName);
  struct stat marked {};
  // The marker counts whatever its type, even as a dangling link.
  facts.kept = ::fstatat(fd, marker.c_str(), &marked, AT_SYMLINK_NOFOLLOW) == 0;
  bool removed = false;
  if (is_stale_update_dir(facts, prefixes)) {
    // The name still leads to the directory that was examined.
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino) {
      std::error_code error;
      std::filesystem::remove_all(path, error);
      removed = !error;
    }
  }
  ::close(fd);
  return removed;
}

}  // namespace

// The two built names are static because the returned views point into them.
std::vector<std::string_view> update_dir_prefixes() {
  static const std::string deb = package_dir_prefix(kDpkg);
  static const std::string rpm = package_dir_prefix(kRpm);
  return {kAppImageDirPrefix, deb, rpm};
}

bool is_stale_update_dir(const DirFacts& facts, std::span<const std::string_view> prefixes) {
  if (!has_update_dir_name(facts.name, prefixes)) return false;
  if (!facts.directory || !facts.ours || facts.in_use || facts.kept) return false;
  // The grace period matters for empty directories only: an empty one aged 59 s stays and one aged
  // 60 s goes, while one with content is stale at any age.
  return !facts.empty || facts.age >= kEmptyDirGrace;
}

std::vector<std::filesystem::path> remove_stale_update_dirs(
    const std::vector<std::optional<std::filesystem::path>>& locations) {
  const auto prefixes = update_dir_prefixes();
  std::vector<std::filesystem::path> removed;
  std::set<std::filesystem::path> seen;
  for (const auto& location : locations) {
    // Two candidates can be the same path, for example when the program is installed in the
    // temporary directory; the second is skipped.
    if (!location || !seen.insert(*location).second) continue;
    std::error_code error;
    // Collected before anything is removed, so the directory is not changed while it is being
    // iterated. An absent or unreadable location only sets error and yields no names.
    std::vector<std::filesystem::path> names;
    for (std::filesystem::directory_iterator it(*location, error), end; !error && it != end; it.increment(error)) {
      if (has_update_dir_name(it->path().filename().native(), prefixes)) names.push_back(it->path());
    }
    for (const auto& path : names) {
      if (remove_if_stale(path, prefixes)) removed.push_back(path);
    }
  }
  return removed;
}

}  // namespace vantaglide::update
