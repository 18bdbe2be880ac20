#include "update/install/privileged.hpp"

#include "update/install/install_io.hpp"
#include "update/install/install_process.hpp"
#include "update/install/privileged_secret.hpp"
#include "update/install/temp_dir.hpp"

#include <fmt/format.h>

namespace vantaglide::update {
namespace {

constexpr std::string_view kDialogTitle = "--title=Authentication Required";
constexpr std::string_view kDialogText = "Enter your password to install the update:";

struct StagedPackage {
  TempDir dir;
  std::filesystem::path file;
};

Result<StagedPackage> stage(std::span<const std::uint8_t> package, const PackageTool& tool,
                            const std::vector<std::optional<std::filesystem::path>>& locations) {
  for (const auto& location : locations) {
    if (!location) continue;
    // Private: the package waits here while pkexec asks for a password, and
    // no other process may swap it before the package tool reads it.
    auto created = create_update_dir(*location, package_dir_prefix(tool));
    if (!created) continue;
    TempDir dir(std::move(*created));
    auto file = dir.path() / fmt::format("package.{}", tool.extension);
    if (!write_new_file(file, package)) continue;  // `dir` removes itself
    return StagedPackage{std::move(dir), std::move(file)};
  }
  return fail(ErrorKind::TempDir, "failed to create temporary directory");
}

// The password from zenity, else kdialog (an empty one counts); nothing when
// neither gave one.
std::optional<SecretBytes> ask_password() {
  for (const auto& command : {zenity_command(), kdialog_command()}) {
    SecretBytes output;
    auto exited = run_capturing_output(command, output);
    if (exited && *exited) return password_from_dialog_output(output.view());
  }
  return std::nullopt;
}

}  // namespace

std::string package_dir_prefix(const PackageTool& tool) {
  return fmt::format("vantaglide-{}-package-", tool.extension);
}

std::vector<std::string> pkexec_command(const PackageTool& tool, const std::filesystem::path& package) {
  return {"pkexec", std::string(tool.program), std::string(tool.flag), package.native()};
}

std::vector<std::string> zenity_command() {
  return {"zenity", "--password", std::string(kDialogTitle), fmt::format("--text={}", kDialogText)};
}

std::vector<std::string> kdialog_command() { return {"kdialog", "--password", std::string(kDialogText)}; }

std::vector<std::string> sudo_with_password_command(const PackageTool& tool,
                                                    const std::filesystem::path& package) {
  return {"sudo", "-S", std::string(tool.program), std::string(tool.flag), package.native()};
}

std::vector<std::string> sudo_command(const PackageTool& tool, const std::filesystem::path& package) {
  return {"sudo", std::string(tool.program), std::string(tool.flag), package.native()};
}

Result<void> install_with_privileges(std::span<const std::uint8_t> package, const PackageTool& tool,
                                     const std::vector<std::optional<std::filesystem::path>>& locations) {
  auto staged = stage(package, tool, locations);
  if (!staged) return std::unexpected(staged.error());

  // A dismissed authentication, or no pkexec at all, moves on to sudo.
  if (auto exited = run_with_own_streams(pkexec_command(tool, staged->file)); exited && *exited) return {};

  // A dialog that was cancelled, failed or is not installed: no password
  // attempt, straight to plain sudo.
  if (std::optional<SecretBytes> password = ask_password()) {
    password->push_back('\n');
    auto exited = run_feeding_input(sudo_with_password_command(tool, staged->file), password->view());
    password.reset();  // wiped now, not after plain sudo
    if (!exited) return std::unexpected(exited.error());
    if (*exited) return {};
  }

  auto exited = run_with_own_streams(sudo_command(tool, staged->file));
  if (!exited) return std::unexpected(exited.error());
  if (!*exited) return fail(ErrorKind::PackageInstall, "Failed to install package");
  return {};
}

}  // namespace vantaglide::update
