// Starting GTK on the main thread and registering the GTK application.
#pragma once

#include "config/app_config.hpp"
#include "shell/window/display_kind.hpp"

#include <expected>
#include <string>

typedef struct _GtkApplication GtkApplication;

namespace vantaglide::shell::window {

struct Gui {
  GtkApplication* application = nullptr;  // lives for the process
  DisplayKind display = DisplayKind::X11;
};

// Initialises GTK, registers an application (with no id unless the
// configuration asks for one), classifies the display, starts the X11
// device-event thread and the theme listener. The error is the text the
// program stops with.
std::expected<Gui, std::string> start_gui(const config::AppConfig& config);

}  // namespace vantaglide::shell::window
