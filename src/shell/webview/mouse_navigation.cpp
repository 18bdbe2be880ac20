/*
 * Translates GDK's side button numbers into the DOM's two numberings and builds a self-contained
 * script that replays a press or release inside the page. The script dispatches its event
 * synchronously, so the result already tells whether a listener called preventDefault, and only
 * then does history move.
 */
#include "shell/webview/mouse_navigation.hpp"

#include <fmt/format.h>

namespace vantaglide::shell::webview {

std::optional<int> dom_side_button(unsigned gdk_button) {
  if (gdk_button == 8) return 3;
  if (gdk_button == 9) return 4;
  return std::nullopt;
}

// The DOM mask gives button n the bit 1 << n: button 3 yields 8, which equals the GDK number only
// by coincidence, and button 4 yields 16. Other buttons give 0, which adds nothing to a mask.
unsigned dom_buttons_bit(unsigned gdk_button) {
  if (gdk_button == 8) return 8;
  if (gdk_button == 9) return 16;
  return 0;
}

std::string side_button_script(const SideButtonEvent& e) {
  int button = dom_side_button(e.gdk_button).value_or(0);
  // A press leaves this empty, so the script's final block does nothing and only a release
  // navigates.
  const char* after = !e.release ? "" : button == 3 ? "window.history.back();" : "window.history.forward();";
  // x, y, layerX/Y and pageX/Y cannot be given to the MouseEvent
  // constructor; they are set on the event so the page reads the pointer.
  return fmt::format(
      "(function() {{"
      "const x = {x}, y = {y};"
      "const target = document.elementFromPoint(x, y) || document.documentElement || document;"
      "const event = new MouseEvent('{type}', {{"
      "button: {button}, buttons: {buttons}, detail: {detail},"
      "clientX: x, clientY: y, screenX: window.screenX + x, screenY: window.screenY + y,"
      "ctrlKey: {ctrl}, metaKey: {meta}, shiftKey: {shift}, altKey: {alt},"
      "bubbles: true, cancelable: true, composed: true}});"
      "for (const name of ['x', 'layerX', 'pageX']) Object.defineProperty(event, name, {{value: x}});"
      "for (const name of ['y', 'layerY', 'pageY']) Object.defineProperty(event, name, {{value: y}});"
      "if (target.dispatchEvent(event)) {{ {after} }}"
      "}})();",
      fmt::arg("x", e.x), fmt::arg("y", e.y), fmt::arg("type", e.release ? "mouseup" : "mousedown"),
      fmt::arg("button", button), fmt::arg("buttons", e.buttons), fmt::arg("detail", e.click_count),
      fmt::arg("ctrl", e.ctrl), fmt::arg("meta", e.meta), fmt::arg("shift", e.shift), fmt::arg("alt", e.alt),
      fmt::arg("after", after));
}

}  // namespace vantaglide::shell::webview
