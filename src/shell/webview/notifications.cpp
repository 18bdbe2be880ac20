/*
 * Delivers download notices over one session bus connection that is opened on demand. A notice
 * arriving before the connection is ready waits as a function; once the service has answered which
 * capabilities it has, the queue is sent in order. Replies tie notification ids to saved files,
 * and the service's signals use that tie to open the file manager. All steps share one Notifier
 * without locks, so they have to run on the GUI thread.
 */
#include "shell/webview/notifications.hpp"

#include "shell/gobject_ptr.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace vantaglide::shell::webview {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Vantaglide";
constexpr const char* kDesktopEntry = "ai.vantaglide.desktop";
// Answers the program waits for at most; the waits never block anything.
constexpr int kCallTimeoutMs = 10000;
// Notices kept while the bus connection is being made; later ones are dropped.
constexpr std::size_t kMaxWaiting = 256;

// The one notifier of the process, on the GUI thread. Its connection is
// made on the first notice and kept.
struct Notifier {
  // Set before the capabilities are known, so being non-null does not yet mean ready; check
  // `connecting` as well.
  GObjectPtr<GDBusConnection> connection;
  // True from the start of the connection attempt until the capabilities call ends, or until
  // connecting fails.
  bool connecting = false;
  bool markup = false;
  // Functions rather than finished notices, because the body's form depends on `markup`, which is
  // unknown until the service answers.
  std::deque<std::function<DownloadNotice(bool)>> waiting;
  // Only notices with a file get an entry, and an id without one has its actions and tokens
  // ignored.
  std::map<guint32, std::string> files;   // notification id -> saved file
  std::map<guint32, std::string> tokens;  // notification id -> activation token
};

Notifier& notifier() {
  static auto* instance = new Notifier;  // lives as long as the process
  return *instance;
}

// The session bus as the environment names it, or its usual socket. Never
// starts a bus: without one there is nobody to tell.
std::string session_bus_address() {
  // An empty variable counts as unset here and below. With XDG_RUNTIME_DIR=/run/user/1000 the
  // fallback is unix:path=/run/user/1000/bus, used only if that socket exists.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return "unix:path=" + socket;
  }
  return {};
}

// --- showing a saved file -----------------------------------------------------

void on_folder_opened(GObject*, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_app_info_launch_default_for_uri_finish(result, &error);  // nothing more to try
}

void open_folder_of(const std::string& file) {
  g_autofree char* folder = g_path_get_dirname(file.c_str());
  g_autofree char* uri = g_filename_to_uri(folder, nullptr, nullptr);
  if (!uri) return;
  GObjectPtr<GdkAppLaunchContext> context;
  // Without a display the launch still goes ahead, just with no launch context.
  if (GdkDisplay* display = gdk_display_get_default()) {
    context = GObjectPtr<GdkAppLaunchContext>(gdk_display_get_app_launch_context(display));
  }
  g_app_info_launch_default_for_uri_async(uri, context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, nullptr,
                                          on_folder_opened, nullptr);
}

// Takes back ownership of the string allocated for the call. Any failed reply, a timeout included,
// leads to opening the folder instead.
void on_items_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> file(static_cast<std::string*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) open_folder_of(*file);
}

// The file manager's ShowItems selects the file in its folder; without a
// file manager on the bus, the folder opens in whatever opens folders.
void show_in_file_manager(const std::string& file, const std::string& token) {
  Notifier& n = notifier();
  g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!n.connection || !uri) {
    open_folder_of(file);
    return;
  }
  const char* uris[] = {uri, nullptr};
  // "^as" copies the strings into the variant, so `uri` may be freed on return while the call is
  // still running. The path travels along in its own heap copy for the fallback.
  g_dbus_connection_call(n.connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, token.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, nullptr, on_items_shown, new std::string(file));
}

// --- the notification service's signals ------------------------------------------

void on_service_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                       GVariant* parameters, gpointer) {
  Notifier& n = notifier();
  std::string_view name(signal);
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The subscription does not filter by notification id, so signals about ids not recorded here
    // can arrive and are dropped.
    auto found = n.files.find(id);
    if (found == n.files.end()) return;
    std::string_view key(action);
    if (key != "default" && key != "show") return;
    // A token is optional: it is used if an ActivationToken signal for this id came earlier,
    // otherwise an empty string is passed.
    auto token = n.tokens.find(id);
    show_in_file_manager(found->second, token == n.tokens.end() ? std::string() : token->second);
  } else if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    // "&s" only borrows from `parameters`, so the token is copied into the map to outlive this
    // signal.
    if (n.files.contains(id)) n.tokens[id] = token;
  } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Both maps are trimmed together, so a closed notification leaves no entry behind.
    n.files.erase(id);
    n.tokens.erase(id);
  }
}

// --- sending ----------------------------------------------------------------------

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> file(static_cast<std::string*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // The string is empty for a notice without a file; such an id is not recorded, as it has no
  // action to serve.
  if (!reply || file->empty()) return;
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  notifier().files[id] = *file;
}

// Needs a live connection. The notice's file travels as the call's user data, because the id it
// belongs to is known only when the reply arrives.
void send(const DownloadNotice& notice) {
  Notifier& n = notifier();
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (!notice.file.empty()) {
    // "default" is a click on the notification itself, "show" its button.
    for (const char* item : {"default", "Show in Folder", "show", "Show in Folder"}) {
      // Actions go as a flat list of key and label pairs, so the four strings make two actions.
      // The keys must match those on_service_signal accepts.
      g_variant_builder_add(&actions, "s", item);
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(notice.category.c_str()));
  // The 0 asks for a new notification rather than replacing one, and the -1 leaves the display
  // time to the service. Building the variant consumes both builders, so they need no clearing.
  g_dbus_connection_call(n.connection.get(), kService, kPath, kInterface, "Notify",
                         g_variant_new("(susssasa{sv}i)", kAppName, 0U, kDesktopEntry, notice.summary.c_str(),
                                       notice.body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_notified,
                         new std::string(notice.file));
}

void send_waiting() {
  Notifier& n = notifier();
  while (!n.waiting.empty()) {
    // Moved out and popped before it is called, so the queue no longer holds an entry that is
    // being sent.
    auto make = std::move(n.waiting.front());
    n.waiting.pop_front();
    send(make(n.markup));
  }
}

// --- the connection -------------------------------------------------------------

void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
  Notifier& n = notifier();
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    // "^a&s" allocates only the array; the strings still belong to `reply`, so g_autofree on the
    // array is enough.
    g_autofree const char** capabilities = nullptr;
    g_variant_get(reply, "(^a&s)", &capabilities);
    for (const char** c = capabilities; c && *c; ++c) {
      if (std::string_view(*c) == "body-markup") n.markup = true;
    }
  }
  // Reached without a reply too: a service that does not answer the question leaves `markup` as it
  // was, and the waiting notices are still sent.
  n.connecting = false;
  send_waiting();
}

void on_closed(GDBusConnection* connection, gboolean, GError*, gpointer) {
  Notifier& n = notifier();
  // A late signal from a connection that is no longer the current one must not wipe the current
  // state.
  if (n.connection.get() != connection) return;
  n.connection = {};
  n.files.clear();
  n.tokens.clear();
}

void on_connected(GObject*, GAsyncResult* result, gpointer) {
  Notifier& n = notifier();
  g_autoptr(GError) error = nullptr;
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_finish(result, &error));
  if (!connection) {
    // No bus: nobody to tell. A later notice tries again.
    n.connecting = false;
    n.waiting.clear();
    return;
  }
  // With exit-on-close set, GIO would end the whole program when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  g_signal_connect(connection.get(), "closed", G_CALLBACK(on_closed), nullptr);
  // Subscribed before any notice is sent, so no click or close is missed. The null member name
  // lets all signals of the interface through, and the handler sorts them by name.
  g_dbus_connection_signal_subscribe(connection.get(), kService, kInterface, nullptr, kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_service_signal, nullptr, nullptr);
  // `connecting` stays true here, so new notices keep queueing until on_capabilities clears it.
  n.connection = connection;
  g_dbus_connection_call(connection.get(), kService, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_capabilities,
                         nullptr);
}

void connect_to_bus() {
  Notifier& n = notifier();
  std::string address = session_bus_address();
  if (address.empty()) {
    n.waiting.clear();
    return;
  }
  n.connecting = true;
  // The message bus flag makes GIO register with the bus as part of connecting, which calls to
  // named services rely on.
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, on_connected, nullptr);
}

}  // namespace

void notify_desktop(std::function<DownloadNotice(bool markup)> make) {
  Notifier& n = notifier();
  if (n.connection && !n.connecting) {
    send(make(n.markup));
    return;
  }
  // Queued before connecting, since connect_to_bus empties the queue when there is no bus address.
  // A notice over the limit is dropped, but the connection is still attempted.
  if (n.waiting.size() < kMaxWaiting) n.waiting.push_back(std::move(make));
  if (!n.connecting) connect_to_bus();
}

}  // namespace vantaglide::shell::webview
