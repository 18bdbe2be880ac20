/*
 * Decides once per process whether pages are drawn without a usable GPU, from an environment
 * variable and the render nodes, then tunes the engine and GTK to match. Both tuning functions
 * share the answer cached by without_gpu(), so a later change to the environment or the devices
 * goes unnoticed.
 */
#include "shell/webview/software_rendering.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <cstdlib>

namespace vantaglide::shell::webview {

bool renders_in_software(const std::optional<std::string>& libgl_always_software, const std::filesystem::path& dri) {
  // A value of "1" settles it at once, while "0", "false" or an empty value only falls through to
  // the device check.
  if (libgl_always_software && !libgl_always_software->empty() && *libgl_always_software != "0" &&
      *libgl_always_software != "false") {
    return true;
  }
  std::error_code error;
  // With an error_code a missing directory gives an empty loop instead of an exception, and the
  // answer is then software.
  for (const auto& entry : std::filesystem::directory_iterator(dri, error)) {
    if (entry.path().filename().string().starts_with("renderD") &&
        access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return false;
    }
  }
  return true;
}

namespace {

bool without_gpu() {
  static const bool software = [] {
    const char* variable = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    return renders_in_software(variable ? std::optional<std::string>(variable) : std::nullopt);
  }();
  return software;
}

}  // namespace

void prefer_cpu_drawing_without_gpu(WebKitSettings* settings) {
  if (without_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

void prefer_classic_scrollbars_without_gpu() {
  static bool decided = false;
  if (decided) return;
  decided = true;
  if (std::getenv("GTK_OVERLAY_SCROLLING")) return;  // the user's own choice
  if (!without_gpu()) return;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
  }
}

}  // namespace vantaglide::shell::webview
