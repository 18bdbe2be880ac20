#include "shell/window/gui.hpp"

#include "shell/main_thread.hpp"
#include "shell/window/device_events.hpp"
#include "shell/window/theme.hpp"

#include <gtk/gtk.h>

namespace vantaglide::shell::window {
namespace {

constexpr const char* kGtkInitFailed = "Failed to initialize gtk backend!";

}  // namespace

std::expected<Gui, std::string> start_gui(const config::AppConfig& config) {
  if (!on_main_thread()) return std::unexpected(std::string("GTK must start on the main thread"));

  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  g_main_context_push_thread_default(context);

  // The application's registration and GTK's accessibility bridge both
  // connect to the session bus and wait for its answer without any limit.
  // A bus that takes the connection and never answers would hold the
  // window back for good, and offers nothing anyway: this process then goes
  // without it, as on a machine with no session bus, and so do the engine's
  // helper processes, which would wait on it the same way. The programs the
  // update client starts (password dialogs, the relaunched copy) get the
  // values the program started with and look at the bus for themselves.
  if (session_bus_wedged()) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
  }
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string(kGtkInitFailed));

  const char* id = config.app.enable_gtk_app_id ? config.identity.identifier.c_str() : nullptr;
  GtkApplication* application = gtk_application_new(id, G_APPLICATION_FLAGS_NONE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    g_clear_error(&error);
    g_object_unref(application);
    return std::unexpected(std::string(kGtkInitFailed));
  }

  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    return std::unexpected(std::string(
        "GdkDisplay not found. This usually means `gkt_init` hasn't called yet."));
  }
  const char* type_name = G_OBJECT_TYPE_NAME(display);
  auto kind = classify_display(type_name);
  if (!kind) return std::unexpected(std::string("Unsupported display backend ") + type_name);

  if (*kind == DisplayKind::X11) {
    // Device events are read but the program itself has no use for them:
    // no listener, so none reaches the main loop.
    start_device_event_thread({});
  }
  // A change reaches the main thread as a window event that no page can
  // listen to (the bridge refuses every listener); the GTK preference keeps
  // the value read when the window was created.
  start_theme_listener([](ColorScheme) {});
  return Gui{application, *kind};
}

}  // namespace vantaglide::shell::window
