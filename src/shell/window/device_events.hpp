// On X11, raw pointer and keyboard device events are read on their own
// thread through an extra X connection and posted to the GUI thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace vantaglide::shell::window {

enum class DeviceEventKind { RawMotion, RawButtonPress, RawButtonRelease, RawKeyPress, RawKeyRelease };

// Stack size of the device-event thread: GLIDE_MIN_STACK when it parses as
// a number, else 2 MiB.
std::size_t device_thread_stack_size(std::optional<std::string_view> min_stack_setting);

// Loads libX11 and libXi at run time; returns false when they or the extra
// connection are not available (the program does not need device events).
// An empty `on_event` means nobody listens: events are read and dropped on
// the device thread.
bool start_device_event_thread(std::function<void(DeviceEventKind)> on_event);

}  // namespace vantaglide::shell::window
