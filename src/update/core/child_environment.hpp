// What a program started by this one gets of the user's own environment and
// working directory. Started from an AppImage, this program runs with the
// bundle's variables (library path, module directories, ...) and with the
// bundle as its working directory; a program it starts must see neither.
// Pure logic.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantaglide::update {

// The variables AppRun sets; it keeps a value each had before as
// VANTAGLIDE_HOST_<name>. The AppImage runtime sets the last four itself.
inline constexpr const char* kBundleVariables[] = {
    "LD_LIBRARY_PATH", "GIO_MODULE_DIR", "GDK_PIXBUF_MODULE_FILE", "GSETTINGS_SCHEMA_DIR",
    "XDG_DATA_DIRS", "WEBKIT_INJECTED_BUNDLE_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
    "GST_PLUGIN_PATH_1_0", "GST_REGISTRY_1_0", "SSL_CERT_FILE", "SSL_CERT_DIR", "APPIMAGE", "APPDIR", "OWD",
    "ARGV0"};
inline constexpr char kHostValuePrefix[] = "VANTAGLIDE_HOST_";

struct ChildSetup {
  std::vector<std::string> environment;          // "NAME=value" entries
  std::optional<std::string> working_directory;  // none: keep this process's
};

// From this process's environment entries. Outside an AppImage (no APPDIR)
// the environment is passed on as it is. Inside one, the bundle's variables
// are removed or given back their kept values, and the working directory is
// the one the user started the AppImage from ($OWD), or "/" when unknown.
ChildSetup child_setup(std::span<const std::string> environment);

}  // namespace vantaglide::update
