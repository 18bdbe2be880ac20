// Window events ("glide://close-requested", "glide://theme-changed", ...).
// Pages could only receive them through a listener the bridge refuses to
// register, so they reach no page; they are kept as one dispatch point.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vantaglide::shell::window {

using WindowEventListener = std::function<void(std::string_view name, std::string_view payload)>;

// Main thread only.
void emit_window_event(std::string_view name, std::string_view payload);
void add_window_event_listener(WindowEventListener listener);

}  // namespace vantaglide::shell::window
