/*
 * Resolves a path by hand, one component at a time, so that the owner and mode of each directory
 * passed through are checked, including those reached through links. The walk keeps the checked,
 * link-free prefix in one string and the components still to visit in a stack.
 */
#include "app/guarded_path.hpp"

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vantaglide::app {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// The path's components, in order, with empty ones and "." left out.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    std::string_view part = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  return parts;
}

}  // namespace

bool guarded_entry(const std::string& path, uid_t user) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) return false;
  // lstat reports mode 0777 for a symbolic link on Linux, so a link given here is refused.
  return (entry.st_uid == 0 || entry.st_uid == user) && (entry.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool guarded_path(const std::string& path, uid_t user) {
  if (!path.starts_with('/') || !guarded_entry("/", user)) return false;
  // What is left to walk, last component first, and where the walk stands.
  std::vector<std::string> rest = components(path);
  std::reverse(rest.begin(), rest.end());
  std::string done;
  int links = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == "..") {
      // An empty done stands for the root: "/usr/lib" becomes "/usr", "/usr" becomes "", and ".."
      // at the root stays there. Cutting text is correct only because done never contains a link.
      done.erase(done.empty() ? 0 : done.rfind('/'));
      continue;
    }
    const std::string next = done + "/" + part;
    struct stat entry;
    if (lstat(next.c_str(), &entry) != 0) return false;
    if (S_ISLNK(entry.st_mode)) {
      if (++links > kMostLinks) return false;
      char target[PATH_MAX];
      const ssize_t length = readlink(next.c_str(), target, sizeof target);
      // readlink neither terminates nor reports truncation, so a completely filled buffer may hold
      // a cut target.
      if (length <= 0 || length == sizeof target) return false;
      const std::string_view link(target, static_cast<std::size_t>(length));
      // A relative target continues from done, the directory holding the link.
      if (link.starts_with('/')) done.clear();
      std::vector<std::string> parts = components(link);
      // Pushed in reverse to be walked first: with "c" left and target "a/b", rest becomes c, b,
      // a.
      rest.insert(rest.end(), parts.rbegin(), parts.rend());
      continue;
    }
    if ((entry.st_uid != 0 && entry.st_uid != user) || (entry.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    done = next;
  }
  return true;
}

}  // namespace vantaglide::app
