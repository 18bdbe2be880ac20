/*
 * Reads raw X11 input events on a detached thread and posts the kinds it knows to the main loop.
 * The starting call resolves the library functions, opens a separate connection and selects the
 * events, all before the thread exists. Connection, opcode and listener then pass to the thread in
 * one heap struct, which it owns from there on. Its loop has no exit, so a started reader runs
 * until the process ends.
 */
#include "shell/window/device_events.hpp"

#include "shell/main_thread.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <dlfcn.h>
#include <pthread.h>

#include <charconv>
#include <cstdlib>
#include <memory>

namespace vantaglide::shell::window {
namespace {

// decltype takes each signature from the headers without calling the function, so the program
// needs no link-time reference to either library.
struct XFunctions {
  decltype(&XOpenDisplay) open_display;
  decltype(&XQueryExtension) query_extension;
  decltype(&XNextEvent) next_event;
  decltype(&XGetEventData) get_event_data;
  decltype(&XFreeEventData) free_event_data;
  decltype(&XISelectEvents) select_events;
};

struct DeviceThread {
  XFunctions x;
  Display* display;
  int opcode;
  std::function<void(DeviceEventKind)> on_event;
};

template <typename T>
bool load(void* library, const char* name, T& out) {
  out = reinterpret_cast<T>(dlsym(library, name));
  return out != nullptr;
}

std::optional<DeviceEventKind> kind_of(int evtype) {
  switch (evtype) {
    case XI_RawMotion: return DeviceEventKind::RawMotion;
    case XI_RawButtonPress: return DeviceEventKind::RawButtonPress;
    case XI_RawButtonRelease: return DeviceEventKind::RawButtonRelease;
    case XI_RawKeyPress: return DeviceEventKind::RawKeyPress;
    case XI_RawKeyRelease: return DeviceEventKind::RawKeyRelease;
    default: return std::nullopt;
  }
}

void* run(void* data) {
  std::unique_ptr<DeviceThread> thread(static_cast<DeviceThread*>(data));
  pthread_setname_np(pthread_self(), "device-events");
  for (;;) {
    XEvent event;
    thread->x.next_event(thread->display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    // Extensions share the GenericEvent type; the opcode from XQueryExtension tells XInput2 events
    // from the rest.
    if (cookie->type != GenericEvent || cookie->extension != thread->opcode) continue;
    // Fetched cookie data must be released again, so nothing between here and XFreeEventData may
    // leave the loop body early.
    if (!thread->x.get_event_data(thread->display, cookie)) continue;
    // Without a listener, events are dropped here rather than waking the
    // main loop for nothing.
    auto kind = thread->on_event ? kind_of(cookie->evtype) : std::nullopt;
    if (kind) {
      // The posted task runs later on another thread, so it carries its own copies of the listener
      // and the kind.
      auto callback = thread->on_event;
      DeviceEventKind k = *kind;
      post_to_main([callback, k] { callback(k); });
    }
    thread->x.free_event_data(thread->display, cookie);
  }
  return nullptr;
}

}  // namespace

std::size_t device_thread_stack_size(std::optional<std::string_view> setting) {
  constexpr std::size_t kDefault = 2 * 1024 * 1024;
  if (!setting || setting->empty()) return kDefault;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(setting->data(), setting->data() + setting->size(), value);
  // The whole text must be a number that fits: "4096" gives 4096, while "4096k", "-1" and an
  // overflowing value give the default.
  if (error != std::errc() || end != setting->data() + setting->size()) return kDefault;
  return value;
}

bool start_device_event_thread(std::function<void(DeviceEventKind)> on_event) {
  // The handles are not closed on success, because the thread keeps calling through pointers into
  // these libraries.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  void* xi = dlopen("libXi.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11 || !xi) return false;
  auto thread = std::make_unique<DeviceThread>();
  XFunctions& x = thread->x;
  if (!load(x11, "XOpenDisplay", x.open_display) || !load(x11, "XQueryExtension", x.query_extension) ||
      !load(x11, "XNextEvent", x.next_event) || !load(x11, "XGetEventData", x.get_event_data) ||
      !load(x11, "XFreeEventData", x.free_event_data) || !load(xi, "XISelectEvents", x.select_events)) {
    return false;
  }
  thread->display = x.open_display(nullptr);
  if (!thread->display) return false;
  int event_base = 0, error_base = 0;
  if (!x.query_extension(thread->display, "XInputExtension", &thread->opcode, &event_base,
                         &error_base)) {
    return false;
  }
  // One bit per event type: XI_RawMotion is 17, so it sets bit 1 of byte 2.
  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask_bits, XI_RawMotion);
  XISetMask(mask_bits, XI_RawButtonPress);
  XISetMask(mask_bits, XI_RawButtonRelease);
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof mask_bits), mask_bits};
  // The X server delivers raw events to root windows only. Xlib may buffer this request; the
  // thread's first XNextEvent flushes it.
  x.select_events(thread->display, DefaultRootWindow(thread->display), &mask, 1);
  thread->on_event = std::move(on_event);

  const char* setting = std::getenv("GLIDE_MIN_STACK");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A size below PTHREAD_STACK_MIN is refused, and the attributes then keep their default size.
  pthread_attr_setstacksize(
      &attr, device_thread_stack_size(setting ? std::optional<std::string_view>(setting)
                                              : std::nullopt));
  pthread_t id;
  bool started = pthread_create(&id, &attr, run, thread.get()) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  // Released only once the thread runs and owns the struct; had creation failed, the unique_ptr
  // would still free it.
  thread.release();
  pthread_detach(id);
  return true;
}

}  // namespace vantaglide::shell::window
