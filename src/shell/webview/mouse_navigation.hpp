// The mouse's back and forward buttons: the page first sees a synthetic DOM
// mouse event and may cancel it; otherwise the web view goes back or forward.
#pragma once

#include <optional>
#include <string>

namespace vantaglide::shell::webview {

struct SideButtonEvent {
  bool release = false;     // "mouseup" rather than "mousedown"
  unsigned gdk_button = 8;  // 8 back, 9 forward
  double x = 0;             // pointer in the web view
  double y = 0;
  int click_count = 1;
  unsigned buttons = 0;     // DOM buttons mask of buttons held after this event
  bool ctrl = false;
  bool meta = false;
  bool shift = false;
  bool alt = false;
};

// DOM button number of a GDK side button (8 -> 3, 9 -> 4), if it is one.
std::optional<int> dom_side_button(unsigned gdk_button);

// DOM "buttons" bit of a GDK side button (8 -> 8, 9 -> 16).
unsigned dom_buttons_bit(unsigned gdk_button);

// Script that dispatches the event to the element under the pointer and,
// after an uncancelled "mouseup", goes back (button 3) or forward (4).
std::string side_button_script(const SideButtonEvent& event);

}  // namespace vantaglide::shell::webview
