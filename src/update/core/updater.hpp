// The updater builder, building an updater, and the update record a check
// returns when a newer release is offered.
#pragma once

#include "update/core/delta_entry.hpp"
#include "update/core/error.hpp"
#include "update/core/headers.hpp"
#include "update/core/rfc3339.hpp"
#include "update/core/settings.hpp"
#include "update/core/url.hpp"
#include "update/core/version.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantaglide::update {

inline constexpr std::string_view kArch = "x86_64";

struct UpdaterBuilder {
  UpdaterSettings settings;
  std::string app_name;
  Version current_version;
  std::optional<std::vector<Url>> endpoints;  // replaces settings.endpoints
  std::optional<std::string> target;          // the only key looked up when set
  Headers headers;                            // sent with the check and the download
  std::optional<std::chrono::milliseconds> timeout;  // per check request
  std::optional<Url> proxy;                   // explicit proxy for every scheme
  bool no_proxy = false;
  std::optional<std::filesystem::path> executable_path;  // the file an update replaces
  VersionComparator version_comparator;       // empty: default newer-than rule
};

// Builds the builder for the running program from its state.
UpdaterBuilder make_updater_builder(const UpdaterState& state, std::string app_name,
                                    Version current_version,
                                    std::optional<std::filesystem::path> executable_path);

struct Updater {
  UpdaterSettings settings;
  std::string app_name;
  Version current_version;
  std::vector<Url> endpoints;  // never empty
  std::optional<std::string> target;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<Url> proxy;
  bool no_proxy = false;
  VersionComparator version_comparator;
  std::string arch;                    // "x86_64"
  std::filesystem::path install_path;  // executable path, else the running executable
};

// ErrorKind::NoEndpoints "Updater does not have any endpoints set." for an
// empty list; ErrorKind::Io when the running executable cannot be resolved.
Result<Updater> build_updater(UpdaterBuilder builder);

struct UpdateRecord {
  std::string current_version;  // canonical text
  std::string version;          // the manifest's version, canonical text
  std::optional<DateTime> date;
  std::optional<std::string> body;  // release notes
  std::string target;               // the override, else "linux"
  Url download_url;
  std::string signature;
  // Patches from earlier AppImages to the same image (the platform entry's
  // `deltas`); an AppImage copy may rebuild the image from one of them.
  std::vector<Delta> deltas;
  UpdaterSettings settings;
  std::string app_name;
  std::filesystem::path install_path;
  Headers headers;  // the builder's extra headers, without the check's accept
  std::optional<std::chrono::milliseconds> timeout;  // absent from a check
  std::optional<Url> proxy;
  bool no_proxy = false;
  // A version comparison function replaced the newer-than rule; the signed
  // version then need not be newer than the running one.
  bool custom_version_rule = false;
};

}  // namespace vantaglide::update
