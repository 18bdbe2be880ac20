/*
 * Builds a GTK window from a configuration entry and mirrors its live state in a WindowRecord.
 * create_window works out size and position, sets up the widget, connects signal handlers that
 * write into the record, hands the record to the windows() map and runs the web view factory last.
 * The destroy signal erases the record, so a pointer from create_window or find_window dangles
 * once its window is gone. The map has no lock, so access belongs on the GTK main thread.
 */
#include "shell/window/window.hpp"

#include "shell/window/placement.hpp"

#include <gtk/gtk.h>

#include <climits>
#include <cmath>
#include <map>
#include <memory>

namespace vantaglide::shell::window {
namespace {

// In a GTK decoration layout, names before the colon sit at the start of the title bar and names
// after it at the end.
constexpr const char* kResizableLayout = "menu:minimize,maximize,close";
constexpr const char* kFixedLayout = "menu:minimize,close";

// The event loop's window set, keyed by GTK application-window id.
std::map<unsigned, std::unique_ptr<WindowRecord>>& windows() {
  // The unique_ptr keeps a record's address unchanged when ownership moves into the map; the
  // signal handlers hold that raw address.
  static std::map<unsigned, std::unique_ptr<WindowRecord>> all;
  return all;
}

// Rounds halves away from zero, so 799.5 gives 800 and -2.5 gives -3. Clamping comes before the
// cast because converting an out-of-range double to int is undefined; 3e9 becomes INT_MAX.
int to_int(double value) {
  double rounded = std::round(value);
  if (rounded > INT_MAX) return INT_MAX;
  if (rounded < INT_MIN) return INT_MIN;
  return static_cast<int>(rounded);
}

void on_resizable_changed(GObject* window, GParamSpec*, gpointer header_bar) {
  gboolean resizable = gtk_window_get_resizable(GTK_WINDOW(window));
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header_bar),
                                       resizable ? kResizableLayout : kFixedLayout);
}

// Carries progress between idle calls; `resizable` is the configured value that the last step puts
// back.
struct MaximizeSteps {
  GtkWindow* window;
  bool resizable;
  int step = 0;
};

// Maximising needs a resizable window; the setting is restored afterwards.
gboolean maximize_step(gpointer data) {
  auto* steps = static_cast<MaximizeSteps*>(data);
  // The three calls see steps 0, 1 and 2, returning to the main loop in between. G_SOURCE_REMOVE
  // ends the source, which also frees `steps` through the destroy notify given to g_idle_add_full.
  switch (steps->step++) {
    case 0: gtk_window_set_resizable(steps->window, TRUE); return G_SOURCE_CONTINUE;
    case 1: gtk_window_maximize(steps->window); return G_SOURCE_CONTINUE;
    default: gtk_window_set_resizable(steps->window, steps->resizable); return G_SOURCE_REMOVE;
  }
}

// Runs once: it disconnects itself by function and data, so the null data here must match the null
// passed when connecting. FALSE lets normal drawing go on.
gboolean accept_focus_on_first_draw(GtkWidget* widget, cairo_t*, gpointer) {
  gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(accept_focus_on_first_draw),
                                       nullptr);
  return FALSE;
}

// Refreshes the cached geometry after a move or resize. Returning FALSE lets GTK's own configure
// handling run as well.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->x = event->x;
  record->y = event->y;
  gtk_window_get_position(GTK_WINDOW(widget), &record->outer_x, &record->outer_y);
  gtk_window_get_size(GTK_WINDOW(widget), &record->inner_width, &record->inner_height);
  // Frame extents include the window manager's frame and need a realized GdkWindow; without one
  // the previous outer size stays.
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    record->outer_width = frame.width;
    record->outer_height = frame.height;
  }
  return FALSE;
}

// Records the state reported by the windowing system, so changes made by the user arrive here as
// well as those requested by the program.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  record->always_on_top = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
  return FALSE;
}

void on_scale_factor(GObject* widget, GParamSpec*, gpointer data) {
  static_cast<WindowRecord*>(data)->scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(widget));
}

// The map owns the record, so this frees it. A failed create_window gets its cleanup through here
// too.
void on_destroy(GtkWidget*, gpointer data) {
  windows().erase(static_cast<WindowRecord*>(data)->id);
}

GdkPixbuf* icon_pixbuf(const config::WindowIcon& icon) {
  // Requires exactly four bytes per pixel, so a 32 by 32 icon needs 4096. The cast widens the
  // product before it is computed, and a mismatch yields null, which leaves the window without its
  // own icon.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  // The icon bytes live in read-only data for the whole process: no copy.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                  static_cast<int>(icon.width), static_cast<int>(icon.height),
                                  static_cast<int>(icon.width * 4), nullptr, nullptr);
}

// A limit given on one axis leaves the other unbounded: a minimum width of 400 alone becomes 400
// by 0, a maximum width alone gets INT_MAX as its height.
void apply_geometry_hints(GtkWindow* window, const Placement& placement) {
  GdkGeometry geometry{};
  int hints = 0;
  if (placement.min_width || placement.min_height) {
    geometry.min_width = to_int(placement.min_width.value_or(0));
    geometry.min_height = to_int(placement.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (placement.max_width || placement.max_height) {
    geometry.max_width = to_int(placement.max_width.value_or(INT_MAX));
    geometry.max_height = to_int(placement.max_height.value_or(INT_MAX));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

Placement compute_placement(const config::WindowConfig& s) {
  PlacementRequest request{s.width, s.height, s.min_width, s.min_height, s.max_width, s.max_height,
                           std::nullopt, s.center};
  if (s.prevent_overflow) {
    request.overflow_margin = std::pair{s.prevent_overflow->width, s.prevent_overflow->height};
  }
  if (!s.center && !s.prevent_overflow) {
    // Nothing to compute: the configured values pass unchanged, clamped.
    return place_window(request, Rect{0, 0, INT_MAX / 4, INT_MAX / 4}, 1);
  }
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  // The monitor at the configured point comes first, then the primary one, which GDK may not
  // report, then the first in the list. With no monitor, the 800 by 600 area at scale 1 stays in
  // use.
  if (s.x && s.y) monitor = gdk_display_get_monitor_at_point(display, to_int(*s.x), to_int(*s.y));
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 800, 600};
  int scale = 1;
  if (monitor) {
    gdk_monitor_get_workarea(monitor, &area);
    scale = gdk_monitor_get_scale_factor(monitor);
  }
  return place_window(request, Rect{area.x, area.y, area.width, area.height}, scale);
}

}  // namespace

// The setting belongs to the default GtkSettings, so it affects the application's other windows as
// well. Without a value the current preference stays.
void apply_color_scheme(std::optional<ColorScheme> scheme) {
  if (!scheme) return;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               *scheme == ColorScheme::Dark ? TRUE : FALSE, nullptr);
}

// Scans in ascending window id; if two windows share a label, the one with the lower id is
// returned.
WindowRecord* find_window(std::string_view label) {
  for (auto& [id, record] : windows()) {
    if (record->label == label) return record.get();
  }
  return nullptr;
}

std::expected<WindowRecord*, std::string> create_window(const Gui& gui,
                                                        const config::WindowConfig& s,
                                                        const config::WindowIcon& icon,
                                                        const WebViewFactory& create_webview) {
  Placement placement = compute_placement(s);
  std::optional<std::pair<double, double>> position = placement.position;
  // A computed position wins; the configured one counts only when both coordinates are given.
  if (!position && s.x && s.y) position = std::pair{*s.x, *s.y};

  GtkWidget* widget = gtk_application_window_new(gui.application);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_accept_focus(window, s.focus && s.focusable);
  if (s.parent) {
    // The parent must already be open; an unknown label leaves the window without a parent.
    if (WindowRecord* parent = find_window(*s.parent)) gtk_window_set_transient_for(window, parent->window);
  }

  auto record = std::make_unique<WindowRecord>();
  record->label = s.label;
  record->window = window;
  record->id = gtk_application_window_get_id(GTK_APPLICATION_WINDOW(widget));
  record->explicit_theme = s.theme;

  // Client-side title bar on Wayland only.
  if (gui.display == DisplayKind::Wayland) {
    GtkWidget* header = gtk_header_bar_new();
    g_object_set(header, "show-close-button", TRUE, "decoration-layout", kResizableLayout, "title",
                 s.title.c_str(), nullptr);
    GtkWidget* event_box = gtk_event_box_new();
    // Puts the event box's input window over the header, so pointer events reach the box first.
    gtk_event_box_set_above_child(GTK_EVENT_BOX(event_box), TRUE);
    gtk_widget_set_visible(event_box, TRUE);
    gtk_widget_set_can_focus(event_box, FALSE);
    gtk_container_add(GTK_CONTAINER(event_box), header);
    gtk_window_set_titlebar(window, event_box);
    // Connected before the configured resizable value is applied below, so a fixed window switches
    // away from the initial layout with its maximize button. The connection ends with the header's
    // lifetime.
    g_signal_connect_object(window, "notify::resizable", G_CALLBACK(on_resizable_changed), header,
                            G_CONNECT_DEFAULT);
  }

  gtk_window_set_default_size(window, 1, 1);
  // A resize before the first show overrides the 1 by 1 default size.
  gtk_window_resize(window, to_int(placement.width), to_int(placement.height));

  // Maximising needs a resizable window for a moment.
  if (s.maximized) {
    auto* steps = new MaximizeSteps{window, s.resizable};
    // The steps run once control is back in the main loop, ahead of GTK's resizing and redrawing,
    // which use lower priorities.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, maximize_step, steps,
                    [](gpointer data) { delete static_cast<MaximizeSteps*>(data); });
  } else {
    gtk_window_set_resizable(window, s.resizable);
  }

  gtk_window_set_deletable(window, s.closable);
  apply_geometry_hints(window, placement);
  if (position) gtk_window_move(window, to_int(position->first), to_int(position->second));

  if (s.transparent) {
    // The visual must be set before the window is realized. App-paintable then keeps GTK from
    // filling the background with the theme's opaque colour.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  // The window stays double-buffered (GTK's default) on every display: on
  // X11 an unbuffered toplevel never shows what the web view draws.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  record->box = GTK_BOX(box);

  gtk_window_set_title(window, s.title.c_str());
  if (s.fullscreen) gtk_window_fullscreen(window);
  gtk_widget_set_visible(widget, s.visible);
  gtk_window_set_decorated(window, s.decorations);
  if (s.always_on_bottom) gtk_window_set_keep_below(window, TRUE);
  if (s.always_on_top) gtk_window_set_keep_above(window, TRUE);
  if (s.visible_on_all_workspaces) gtk_window_stick(window);
  // An explicit theme avoids the portal read, which may block for up to a second.
  if (s.theme) {
    apply_color_scheme(*s.theme == config::Theme::Dark ? ColorScheme::Dark : ColorScheme::Light);
  } else {
    apply_color_scheme(read_color_scheme());
  }
  if (s.visible) {
    // GTK 3 child widgets start hidden, so showing the toplevel alone would leave the box and
    // header invisible. Widgets the factory adds later are not covered by this call.
    gtk_widget_show_all(widget);
  } else {
    gtk_widget_hide(widget);
  }
  if (s.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }

  // Open without taking focus, accept it afterwards.
  if (s.focusable && !s.focus) {
    g_signal_connect(widget, "draw", G_CALLBACK(accept_focus_on_first_draw), nullptr);
  }

  WindowRecord* raw = record.get();
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale_factor), raw);
  // A close request ("glide://close-requested") could only be prevented by a
  // page listener, which the bridge never registers: GTK's default handling
  // destroys the window.
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), raw);
  // The notify signal reports later changes only, so the starting value is read here.
  raw->scale_factor = gtk_widget_get_scale_factor(widget);
  if (GdkPixbuf* pixbuf = icon_pixbuf(icon)) {
    gtk_window_set_icon(window, pixbuf);
    // The window holds its own reference to the icon, so this one is released.
    g_object_unref(pixbuf);
  }
  // Stored before the factory runs, so find_window already works inside it and a failure can be
  // undone by destroying the widget: on_destroy then erases the record, and `raw` must not be used
  // afterwards.
  windows().emplace(raw->id, std::move(record));

  // No menu bar; the web view fills the box.
  if (auto created = create_webview(window, raw->box); !created) {
    gtk_widget_destroy(widget);
    return std::unexpected(created.error());
  }
  return raw;
}

}  // namespace vantaglide::shell::window
