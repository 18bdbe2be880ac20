// Where a web view keeps what the engine persists (cookies, site data, cache).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::shell::webview {

// `identifier` inside $XDG_DATA_HOME, or inside ~/.local/share when that is
// not set. An empty or relative $XDG_DATA_HOME counts as not set, as the
// base-directory rules say. Fails when neither that nor a home directory is
// known.
std::expected<std::filesystem::path, std::string> default_data_directory(std::string_view identifier,
                                                                         std::optional<std::string> xdg_data_home,
                                                                         std::optional<std::string> home);

// The same, read from this process's environment.
std::expected<std::filesystem::path, std::string> default_data_directory(std::string_view identifier);

// Creates the directory with all missing parents (mode 0777 before umask).
std::expected<void, std::string> ensure_directory(const std::filesystem::path& directory);

// The name of the cookie file inside the data directory.
inline constexpr std::string_view kCookieFile = "cookies";

}  // namespace vantaglide::shell::webview
