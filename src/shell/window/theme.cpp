#include "shell/window/theme.hpp"

#include "shell/main_thread.hpp"

#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantaglide::shell::window {
namespace {

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kReadTimeoutMs = 1000;
// The listener's thread may wait longer: nothing waits for it.
constexpr std::chrono::seconds kListenerRegisterLimit{25};

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 1: a deadline that has
// passed still gets the shortest wait, never libdbus's default one.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, std::numeric_limits<int>::max()));
}

// Registers on the bus with the Hello call, as dbus_bus_register does, but
// waits only until `deadline`: a bus that accepts the connection and never
// answers costs no more than that.
bool register_on_bus(DBusConnection* connection, Clock::time_point deadline) {
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                    DBUS_INTERFACE_DBUS, "Hello");
  if (!hello) return false;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(connection, hello, remaining_ms(deadline), &error);
  dbus_message_unref(hello);
  bool registered = false;
  if (reply) {
    const char* name = nullptr;
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
      registered = dbus_bus_set_unique_name(connection, name);
    }
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  return registered;
}

// A private session-bus connection, registered by `deadline`, or none;
// `unanswered` tells a bus that took the connection but never answered.
// Never autolaunches a bus: without an address there is no portal to ask.
struct BusOpening {
  DBusConnection* connection = nullptr;
  bool unanswered = false;
};

BusOpening open_session_bus_reporting(Clock::time_point deadline) {
  std::string address;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    address = env;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    address = std::string("unix:path=") + runtime + "/bus";
  } else {
    return {};
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (!connection) {
    dbus_error_free(&error);
    return {};
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  if (!register_on_bus(connection, deadline)) {
    // Still connected after the wait: the bus is there and silent.
    bool unanswered = dbus_connection_get_is_connected(connection);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return {nullptr, unanswered};
  }
  return {connection, false};
}

DBusConnection* open_session_bus(Clock::time_point deadline) {
  return open_session_bus_reporting(deadline).connection;
}

void close_bus(DBusConnection* connection);

// For the main thread: opens the connection on a thread of its own and
// waits for it until `deadline` only. libdbus waits for the bus's side of
// the authentication without any limit; a bus that never gives it leaves
// that thread behind, blocked, and counts as unanswered.
BusOpening open_session_bus_within(Clock::time_point deadline) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    bool abandoned = false;
    BusOpening result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, deadline] {
    pthread_setname_np(pthread_self(), "bus-open");
    BusOpening opening = open_session_bus_reporting(deadline);
    std::lock_guard lock(shared->mutex);
    if (shared->abandoned) {
      if (opening.connection) close_bus(opening.connection);
      return;
    }
    shared->result = opening;
    shared->done = true;
    shared->done_changed.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->done_changed.wait_until(lock, deadline, [&] { return shared->done; })) {
    shared->abandoned = true;
    return {nullptr, true};
  }
  return shared->result;
}

void close_bus(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// Unwraps variants (the portal nests one inside another) down to a uint32.
std::optional<std::uint32_t> read_uint32(DBusMessageIter* iter) {
  for (int depth = 0; depth < 4; ++depth) {
    int type = dbus_message_iter_get_arg_type(iter);
    if (type == DBUS_TYPE_UINT32) {
      dbus_uint32_t value = 0;
      dbus_message_iter_get_basic(iter, &value);
      return value;
    }
    if (type != DBUS_TYPE_VARIANT) return std::nullopt;
    DBusMessageIter inner;
    dbus_message_iter_recurse(iter, &inner);
    *iter = inner;
  }
  return std::nullopt;
}

ColorScheme scheme_of(std::uint32_t value) {
  return value == 1 ? ColorScheme::Dark : ColorScheme::Light;
}

DBusHandlerResult on_message(DBusConnection* connection, DBusMessage* message, void* data) {
  auto* on_change = static_cast<std::function<void(ColorScheme)>*>(data);
  if (dbus_message_is_signal(message, "org.freedesktop.portal.Settings", "SettingChanged")) {
    DBusMessageIter iter;
    const char* ns = nullptr;
    const char* key = nullptr;
    if (dbus_message_iter_init(message, &iter) &&
        dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&iter, &ns);
      if (dbus_message_iter_next(&iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
        dbus_message_iter_get_basic(&iter, &key);
        if (dbus_message_iter_next(&iter) && std::string_view(ns) == kNamespace &&
            std::string_view(key) == kKey) {
          auto value = read_uint32(&iter);
          ColorScheme scheme = scheme_of(value.value_or(0));
          auto callback = *on_change;
          post_to_main([callback, scheme] { callback(scheme); });
        }
      }
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
    // Calls addressed to this connection: answer peer pings, refuse the rest.
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(message, DBUS_INTERFACE_PEER, "Ping")) {
      reply = dbus_message_new_method_return(message);
    } else if (dbus_message_is_method_call(message, DBUS_INTERFACE_PEER, "GetMachineId")) {
      char* id = dbus_try_get_local_machine_id(nullptr);
      reply = dbus_message_new_method_return(message);
      if (reply && id) dbus_message_append_args(reply, DBUS_TYPE_STRING, &id, DBUS_TYPE_INVALID);
      dbus_free(id);
    } else {
      reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "Unknown method");
    }
    if (reply) {
      dbus_connection_send(connection, reply, nullptr);
      dbus_message_unref(reply);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace

bool session_bus_wedged() {
  static const bool wedged = [] {
    BusOpening opening = open_session_bus_within(Clock::now() + std::chrono::milliseconds(kReadTimeoutMs));
    if (opening.connection) close_bus(opening.connection);
    return opening.unanswered;
  }();
  return wedged;
}

std::optional<ColorScheme> read_color_scheme() {
  if (session_bus_wedged()) return std::nullopt;
  // Runs on the main thread: connecting, registering and reading together
  // wait no longer than the read's own limit.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  DBusConnection* connection = open_session_bus_within(deadline).connection;
  if (!connection) return std::nullopt;
  std::optional<ColorScheme> result;
  DBusMessage* call = dbus_message_new_method_call(
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read");
  const char* ns = kNamespace;
  const char* key = kKey;
  if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key,
                                       DBUS_TYPE_INVALID)) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection, call, remaining_ms(deadline), &error);
    if (reply) {
      DBusMessageIter iter;
      if (dbus_message_iter_init(reply, &iter)) {
        if (auto value = read_uint32(&iter)) result = scheme_of(*value);
      }
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
  }
  if (call) dbus_message_unref(call);
  close_bus(connection);
  return result;
}

void start_theme_listener(std::function<void(ColorScheme)> on_change) {
  // Connecting and adding the match rule wait for the bus, so they happen
  // on the listener's own thread: the main thread never waits for them.
  std::thread([on_change = std::move(on_change)]() mutable {
    pthread_setname_np(pthread_self(), "theme-listener");
    DBusConnection* connection = open_session_bus(Clock::now() + kListenerRegisterLimit);
    if (!connection) return;
    DBusError error;
    dbus_error_init(&error);
    dbus_bus_add_match(connection,
                       "type='signal',interface='org.freedesktop.portal.Settings',"
                       "member='SettingChanged'",
                       &error);
    if (dbus_error_is_set(&error)) {
      dbus_error_free(&error);
      close_bus(connection);
      return;
    }
    auto* callback = new std::function<void(ColorScheme)>(std::move(on_change));
    dbus_connection_add_filter(connection, on_message, callback, nullptr);
    while (dbus_connection_read_write_dispatch(connection, -1)) {
    }
    // The bus went away; the window keeps the preference it has.
  }).detach();
}

}  // namespace vantaglide::shell::window
