#include "update/core/child_environment.hpp"

#include <algorithm>
#include <string_view>

namespace vantaglide::update {
namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string_view value_of(std::string_view entry) {
  auto equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view{} : entry.substr(equals + 1);
}

bool is_bundle_variable(std::string_view name) {
  return std::ranges::any_of(kBundleVariables, [&](std::string_view bundle) { return bundle == name; });
}

}  // namespace

ChildSetup child_setup(std::span<const std::string> environment) {
  const bool in_appimage =
      std::ranges::any_of(environment, [](std::string_view entry) { return name_of(entry) == "APPDIR"; });
  if (!in_appimage) return {std::vector<std::string>(environment.begin(), environment.end()), std::nullopt};

  ChildSetup setup;
  std::string working_directory = "/";
  for (std::string_view entry : environment) {
    std::string_view name = name_of(entry);
    if (name == "OWD" && !value_of(entry).empty()) working_directory = value_of(entry);
    if (name.starts_with(kHostValuePrefix)) {
      std::string_view kept = name.substr(std::string_view(kHostValuePrefix).size());
      if (is_bundle_variable(kept)) setup.environment.push_back(std::string(kept) + "=" + std::string(value_of(entry)));
      continue;
    }
    if (!is_bundle_variable(name)) setup.environment.emplace_back(entry);
  }
  setup.working_directory = std::move(working_directory);
  return setup;
}

}  // namespace vantaglide::update
