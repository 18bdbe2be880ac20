// Installing a Debian or RPM package with administrator rights: pkexec,
// then sudo fed a password from a dialog, then plain sudo.
#pragma once

#include "update/core/error.hpp"
#include "update/install/package_format.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {

// "vantaglide-deb-package-" / "vantaglide-rpm-package-"
std::string package_dir_prefix(const PackageTool& tool);

// The command lines of the chain, in the order they are tried.
std::vector<std::string> pkexec_command(const PackageTool& tool, const std::filesystem::path& package);
std::vector<std::string> zenity_command();
std::vector<std::string> kdialog_command();
std::vector<std::string> sudo_with_password_command(const PackageTool& tool, const std::filesystem::path& package);
std::vector<std::string> sudo_command(const PackageTool& tool, const std::filesystem::path& package);

// Stages the package as "package.<ext>" in a fresh directory in the first
// candidate location that takes it, runs the chain and removes the staging
// directory on every return.
Result<void> install_with_privileges(std::span<const std::uint8_t> package, const PackageTool& tool,
                                     const std::vector<std::optional<std::filesystem::path>>& locations);

}  // namespace vantaglide::update
