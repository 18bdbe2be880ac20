// The native window built from a window entry of the configuration.
#pragma once

#include "config/window_config.hpp"
#include "config/window_icon.hpp"
#include "shell/window/gui.hpp"
#include "shell/window/theme.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkBox GtkBox;

namespace vantaglide::shell::window {

struct WindowRecord {
  unsigned id = 0;  // GTK application-window id
  std::string label;
  GtkWindow* window = nullptr;
  GtkBox* box = nullptr;  // holds the web view
  int x = 0, y = 0;
  int outer_x = 0, outer_y = 0;
  int inner_width = 0, inner_height = 0;
  int outer_width = 0, outer_height = 0;
  bool maximized = false;
  bool always_on_top = false;
  int scale_factor = 1;
  std::optional<config::Theme> explicit_theme;
};

// Creates the web view inside the window's box (last building step).
using WebViewFactory =
    std::function<std::expected<void, std::string>(GtkWindow* window, GtkBox* box)>;

// Builds and shows the window on the GUI thread. The record lives until the
// window is destroyed. On failure nothing stays on screen.
std::expected<WindowRecord*, std::string> create_window(const Gui& gui,
                                                        const config::WindowConfig& settings,
                                                        const config::WindowIcon& icon,
                                                        const WebViewFactory& create_webview);

// The open window with this label, if any (main thread).
WindowRecord* find_window(std::string_view label);

// Sets GTK's dark preference from the portal's value, when it could be read.
void apply_color_scheme(std::optional<ColorScheme> scheme);

}  // namespace vantaglide::shell::window
