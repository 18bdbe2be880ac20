// The desktop's light or dark preference, read from the desktop portal on
// the session bus.
#pragma once

#include <functional>
#include <optional>

namespace vantaglide::shell::window {

enum class ColorScheme { Light, Dark };

// Blocking Read of org.freedesktop.appearance / color-scheme, one second at
// most. Nothing when there is no session bus or no portal, and at once when
// the bus was found wedged.
std::optional<ColorScheme> read_color_scheme();

// True when a session bus accepts connections but does not answer the
// registration within the read's limit. Asked once, on the main thread
// before GTK starts; later calls return the same answer at once.
bool session_bus_wedged();

// Watches SettingChanged on a private connection served by its own thread;
// each change reaches `on_change` on the main thread. Does nothing when the
// session bus cannot be reached.
void start_theme_listener(std::function<void(ColorScheme)> on_change);

}  // namespace vantaglide::shell::window
