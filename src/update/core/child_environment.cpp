/*
 * Builds the environment and working directory for a program this one starts. At start-up
 * keep_start_environment records the own variables; later child_setup puts those values back
 * through with_start_values, then, inside an AppImage, strips or restores the bundle's variables.
 * The record is shared process-wide state without a lock, so it has to be written before other
 * threads read it.
 */
#include "update/core/child_environment.hpp"

#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace vantaglide::update {
namespace {

// Without "=", find returns npos and the whole entry is the name. value_of must test for npos
// itself, because npos + 1 wraps to 0 and would return the whole entry.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string_view value_of(std::string_view entry) {
  auto equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view{} : entry.substr(equals + 1);
}

bool is_bundle_variable(std::string_view name) {
  return std::ranges::any_of(kBundleVariables, [&](std::string_view bundle) { return bundle == name; });
}

bool is_own_variable(std::string_view name) {
  return std::ranges::any_of(kOwnVariables, [&](std::string_view own) { return own == name; });
}

// An empty optional means nothing was recorded, and child_setup then leaves the own variables
// alone. An empty list means none was set at start, and they are all removed.
std::optional<std::vector<std::string>>& kept_start() {
  static std::optional<std::vector<std::string>> kept;
  return kept;
}

}  // namespace

std::vector<std::string> with_start_values(std::span<const std::string> environment,
                                           std::span<const std::string> start) {
  auto start_entry = [&](std::string_view name) -> const std::string* {
    for (const std::string& entry : start) {
      if (name_of(entry) == name) return &entry;
    }
    return nullptr;
  };
  std::vector<std::string> result;
  std::vector<std::string_view> placed;
  for (const std::string& entry : environment) {
    std::string_view name = name_of(entry);
    if (!is_own_variable(name)) {
      // The first occurrence is replaced by the start value; repeats are dropped, and so is a
      // variable that start does not have.
      result.push_back(entry);
    } else if (const std::string* original = start_entry(name);
               original && std::ranges::find(placed, name) == placed.end()) {
      result.push_back(*original);
      placed.push_back(name);
    }
  }
  // Covers variables that were set at start but have since been unset.
  for (const char* own : kOwnVariables) {
    if (std::ranges::find(placed, std::string_view(own)) != placed.end()) continue;
    if (const std::string* original = start_entry(own)) result.push_back(*original);
  }
  return result;
}

void keep_start_environment() {
  std::vector<std::string> kept;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (is_own_variable(name_of(*entry))) kept.emplace_back(*entry);
  }
  kept_start() = std::move(kept);
}

const std::optional<std::vector<std::string>>& start_environment() { return kept_start(); }

ChildSetup child_setup(std::span<const std::string> environment) {
  return child_setup(environment, start_environment());
}

ChildSetup child_setup(std::span<const std::string> given,
                       const std::optional<std::vector<std::string>>& start) {
  std::vector<std::string> restored;
  if (start) restored = with_start_values(given, *start);
  // A view of either list, so `restored` has to live as long as this function uses it.
  std::span<const std::string> environment = start ? std::span<const std::string>(restored) : given;
  const bool in_appimage =
      std::ranges::any_of(environment, [](std::string_view entry) { return name_of(entry) == "APPDIR"; });
  if (!in_appimage) return {std::vector<std::string>(environment.begin(), environment.end()), std::nullopt};

  ChildSetup setup;
  std::string working_directory = "/";
  for (std::string_view entry : environment) {
    std::string_view name = name_of(entry);
    // Read before OWD is dropped below as a bundle variable. An empty value keeps "/".
    if (name == "OWD" && !value_of(entry).empty()) working_directory = value_of(entry);
    if (name.starts_with(kHostValuePrefix)) {
      std::string_view kept = name.substr(std::string_view(kHostValuePrefix).size());
      // A kept value returns under its plain name, even when empty. The prefixed entry itself is
      // never passed on.
      if (is_bundle_variable(kept)) setup.environment.push_back(std::string(kept) + "=" + std::string(value_of(entry)));
      continue;
    }
    if (!is_bundle_variable(name)) setup.environment.emplace_back(entry);
  }
  setup.working_directory = std::move(working_directory);
  return setup;
}

}  // namespace vantaglide::update
