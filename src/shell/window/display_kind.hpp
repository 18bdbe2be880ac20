#pragma once

#include <optional>
#include <string_view>

namespace vantaglide::shell::window {

enum class DisplayKind { X11, Wayland, Broadway, Win32, Quartz };

// Classifies a GDK display by its type name ("GdkX11Display", ...).
std::optional<DisplayKind> classify_display(std::string_view type_name);

}  // namespace vantaglide::shell::window
