/*
 * Works out the directory for the engine's persistent data and creates it on request. The
 * one-argument default_data_directory gathers the environment and home directory and passes them
 * to the three-argument form, which decides from its arguments alone. ensure_directory is a
 * separate step, so asking for the path leaves the disk untouched.
 */
#include "shell/webview/data_directory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vantaglide::shell::webview {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// $HOME, else the password database's entry for this user.
std::optional<std::string> home_directory() {
  if (auto home = env("HOME"); home && !home->empty()) return home;
  // The entry lives in static storage that a later password lookup may overwrite, hence the copy.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return std::string(entry->pw_dir);
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> default_data_directory(std::string_view identifier,
                                                                         std::optional<std::string> xdg_data_home,
                                                                         std::optional<std::string> home) {
  // An empty path is not absolute, so unset, "" and "data" all fall through to the home directory;
  // "/data" with identifier "app" gives "/data/app".
  if (xdg_data_home && std::filesystem::path(*xdg_data_home).is_absolute()) {
    return std::filesystem::path(*xdg_data_home) / identifier;
  }
  if (!home || home->empty()) return std::unexpected("cannot find the user's data directory: no home directory");
  return std::filesystem::path(*home) / ".local" / "share" / identifier;
}

std::expected<std::filesystem::path, std::string> default_data_directory(std::string_view identifier) {
  return default_data_directory(identifier, env("XDG_DATA_HOME"), home_directory());
}

std::expected<void, std::string> ensure_directory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return std::unexpected("cannot create the data directory " + directory.string() + ": " + error.message());
  // Success means a directory is there now, not merely that creation reported no error; a link to
  // a directory passes, since is_directory follows links.
  if (!std::filesystem::is_directory(directory, error)) {
    return std::unexpected("the data directory " + directory.string() + " is not a directory");
  }
  return {};
}

}  // namespace vantaglide::shell::webview
