/*
 * Maps GDK's display type names to DisplayKind by exact, case-sensitive comparison; an unknown
 * name gives nullopt, on which start_gui stops with an error.
 */
#include "shell/window/display_kind.hpp"

namespace vantaglide::shell::window {

std::optional<DisplayKind> classify_display(std::string_view type_name) {
  if (type_name == "GdkX11Display") return DisplayKind::X11;
  if (type_name == "GdkWaylandDisplay") return DisplayKind::Wayland;
  if (type_name == "GdkBroadwayDisplay") return DisplayKind::Broadway;
  if (type_name == "GdkWin32Display") return DisplayKind::Win32;
  if (type_name == "GdkQuartzDisplay") return DisplayKind::Quartz;
  return std::nullopt;
}

}  // namespace vantaglide::shell::window
