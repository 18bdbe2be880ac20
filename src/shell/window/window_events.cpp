/*
 * Calls registered listeners in the order they were added, on the caller's thread; a listener must
 * not add another during dispatch, since growing the vector invalidates the loop.
 */
#include "shell/window/window_events.hpp"

#include <vector>

namespace vantaglide::shell::window {
namespace {

std::vector<WindowEventListener>& listeners() {
  static std::vector<WindowEventListener> all;
  return all;
}

}  // namespace

void emit_window_event(std::string_view name, std::string_view payload) {
  for (const auto& listener : listeners()) listener(name, payload);
}

void add_window_event_listener(WindowEventListener listener) {
  listeners().push_back(std::move(listener));
}

}  // namespace vantaglide::shell::window
