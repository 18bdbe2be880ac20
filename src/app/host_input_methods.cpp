#include "app/host_input_methods.hpp"

#include "app/guarded_path.hpp"
#include "app/input_method_cache.hpp"
#include "shell/small_file.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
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

bool regular_file(const std::string& path) {
  struct stat entry;
  return stat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode);
}

// The program's cache directory, made for this user alone if missing; none
// when it cannot be made, or another user owns or can write it.
std::optional<std::string> own_cache_directory() {
  std::string directory = shell::program_cache_directory();
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) return std::nullopt;
  struct stat entry;
  if (lstat(directory.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode) || entry.st_uid != geteuid() ||
      (entry.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  return directory;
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
    if (auto text = shell::read_small_file(path, kLargestCache)) host_caches.push_back(std::move(*text));
  }
  if (host_caches.empty()) return;
  auto bundle_cache = shell::read_small_file(named, kLargestCache);
  if (!bundle_cache) return;

  const std::string merged = merged_module_cache(*bundle_cache, host_caches, [user](const std::string& module) {
    return regular_file(module) && guarded_path(module, user);
  });
  auto directory = own_cache_directory();
  if (!directory) return;
  const std::string path = *directory + "/immodules.cache";
  // A file that holds the same list already is left as it is.
  if (shell::read_small_file(path, kLargestCache) == merged || shell::write_whole_file(path, merged)) {
    setenv("GTK_IM_MODULE_FILE", path.c_str(), 1);
  }
}

}  // namespace vantaglide::app
