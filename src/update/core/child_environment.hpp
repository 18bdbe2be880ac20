// What a program started by this one gets of the user's own environment and
// working directory. Started from an AppImage, this program runs with the
// bundle's variables (library path, module directories, ...) and with the
// bundle as its working directory; a program it starts must see neither.
// Nor does it see the variables this program changed for itself only.
// Pure logic, apart from keeping the start values.
#pragma once

#include "appimage/bundle_variables.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantaglide::update {

// The variables AppRun sets, whose earlier values it keeps under
// kHostValuePrefix; the AppImage runtime sets the last four itself.
inline constexpr const char* kBundleVariables[] = {VG_BUNDLE_VARIABLES, "APPIMAGE", "APPDIR", "OWD", "ARGV0"};
inline constexpr char kHostValuePrefix[] = VG_HOST_VALUE_PREFIX;

// Variables this program changes for its own process only: a session bus
// that did not answer in time is switched off, with the accessibility
// bridge; the trust store is named for the update check. A program it
// starts (a password dialog, the relaunched copy) gets each as this program
// was started with it, and decides for itself.
inline constexpr const char* kOwnVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE", "SSL_CERT_FILE",
                                                "SSL_CERT_DIR"};

// `environment` with each own variable as `start` (the environment this
// program started with) has it: its value there, or absent when it was.
// Other entries keep their order; a restored value takes the place of the
// changed one, or comes last.
std::vector<std::string> with_start_values(std::span<const std::string> environment,
                                           std::span<const std::string> start);

// Keeps the own variables of this process's environment as they are now.
// Called once at start, before any of them is changed and before other
// threads run.
void keep_start_environment();

// The entries keep_start_environment() kept; none when it was not called.
const std::optional<std::vector<std::string>>& start_environment();

struct ChildSetup {
  std::vector<std::string> environment;          // "NAME=value" entries
  std::optional<std::string> working_directory;  // none: keep this process's
};

// From this process's environment entries, with the own variables given
// back their start values when they were kept. Outside an AppImage (no
// APPDIR) the environment is passed on as it is otherwise. Inside one, the
// bundle's variables are removed or given back their kept values, and the
// working directory is the one the user started the AppImage from ($OWD),
// or "/" when unknown.
ChildSetup child_setup(std::span<const std::string> environment);

// The same with the start environment given.
ChildSetup child_setup(std::span<const std::string> environment,
                       const std::optional<std::vector<std::string>>& start);

}  // namespace vantaglide::update
