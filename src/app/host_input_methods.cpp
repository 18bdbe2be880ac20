#include "app/host_input_methods.hpp"

#include "app/guarded_path.hpp"
#include "app/input_method_cache.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantaglide::app {
namespace {

// The bundle's cache, below $APPDIR.
constexpr const char kBundleCache[] = "/usr/lib/gtk-3.0/3.0.0/immodules.cache";
// Where each family of distributions keeps GTK's module cache: Debian and
// Ubuntu; Fedora and openSUSE; Arch.
constexpr const char* kHostCaches[] = {
    "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules.cache",
    "/usr/lib64/gtk-3.0/3.0.0/immodules.cache",
    "/usr/lib/gtk-3.0/3.0.0/immodules.cache",
};
// A module cache is a few kilobytes; a larger file is not one.
constexpr std::size_t kLargestCache = 1 << 20;

std::optional<std::string> read_small_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kLargestCache) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  if (got < 0 || text.size() > kLargestCache) return std::nullopt;
  return text;
}

bool regular_file(const std::string& path) {
  struct stat entry;
  return stat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode);
}

// ${XDG_CACHE_HOME:-$HOME/.cache}/vantaglide, made for this user alone if
// missing; none when it cannot be made, or another user owns or can write it.
std::optional<std::string> own_cache_directory() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string directory = cache && *cache ? cache : std::string(home && *home ? home : "/tmp") + "/.cache";
  directory += "/vantaglide";
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) return std::nullopt;
  struct stat entry;
  if (lstat(directory.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode) || entry.st_uid != geteuid() ||
      !guarded_entry(directory, geteuid())) {
    return std::nullopt;
  }
  return directory;
}

// Puts `text` at `path` whole or not at all; an equal file is left as it is.
bool write_whole(const std::string& path, const std::string& text) {
  if (read_small_file(path) == text) return true;
  std::string part = path + ".XXXXXX";
  int fd = g_mkstemp_full(part.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t wrote = write(fd, text.data() + written, text.size() - written);
    if (wrote <= 0) break;
    written += static_cast<std::size_t>(wrote);
  }
  const bool whole = close(fd) == 0 && written == text.size();
  if (whole && rename(part.c_str(), path.c_str()) == 0) return true;
  unlink(part.c_str());
  return false;
}

}  // namespace

void add_host_input_methods() {
  const char* appdir = std::getenv("APPDIR");
  const char* named = std::getenv("GTK_IM_MODULE_FILE");
  if (!appdir || !named || named != std::string(appdir) + kBundleCache) return;
  const uid_t user = geteuid();

  std::vector<std::string> host_caches;
  for (const char* path : kHostCaches) {
    if (!regular_file(path) || !guarded_path(path, user)) continue;
    if (auto text = read_small_file(path)) host_caches.push_back(std::move(*text));
  }
  if (host_caches.empty()) return;
  auto bundle_cache = read_small_file(named);
  if (!bundle_cache) return;

  const std::string merged = merged_module_cache(*bundle_cache, host_caches, [user](const std::string& module) {
    return regular_file(module) && guarded_path(module, user);
  });
  auto directory = own_cache_directory();
  if (!directory) return;
  const std::string path = *directory + "/immodules.cache";
  if (write_whole(path, merged)) setenv("GTK_IM_MODULE_FILE", path.c_str(), 1);
}

}  // namespace vantaglide::app
