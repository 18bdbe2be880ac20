// Directories that interrupted updates left behind. An update killed part
// way (the machine turned off, the process killed) leaves its private
// directory with the kept copy of the old AppImage and a part-written new
// one, or a staged package: each holds a whole package. The next update
// removes the program's own that no process uses any more.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantaglide::update {

// The name prefixes of the update's directories: the AppImage's private
// directory and the staging directories of .deb and .rpm packages.
std::vector<std::string_view> update_dir_prefixes();

// An empty directory is left alone this long: its maker may not have locked
// it yet (it locks it before putting anything in it).
inline constexpr std::chrono::seconds kEmptyDirGrace{60};

// What is known of one entry of a candidate location.
struct DirFacts {
  std::string_view name;
  bool directory = false;  // a directory itself, not a link to one
  bool ours = false;       // owned by this process's user
  bool in_use = false;     // its lock is held by a live process
  bool empty = false;
  bool kept = false;  // holds kAppImageKeptMarkerName: an old version that could not be put back
  std::chrono::seconds age{0};  // since it was last modified
};

// A stale directory of an update: named by one of `prefixes` and six
// letters or digits, a directory owned by us that no process holds locked,
// not one just made (empty and younger than kEmptyDirGrace), and not one
// kept for a person to put the old version back from. Pure.
bool is_stale_update_dir(const DirFacts& facts, std::span<const std::string_view> prefixes);

// Removes the stale update directories directly inside each location (absent
// ones skipped), holding each one's lock while it goes. Best effort: what
// cannot be read or removed stays. Returns what was removed.
std::vector<std::filesystem::path> remove_stale_update_dirs(
    const std::vector<std::optional<std::filesystem::path>>& locations);

}  // namespace vantaglide::update
