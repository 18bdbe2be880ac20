// Ctrl + "+", "-" and "0" zoom the page when zoom hotkeys are enabled.
#pragma once

#include <string_view>

namespace vantaglide::shell::webview {

// Steps through a fixed list of zoom levels on keydown. From 1, "+" picks the first larger step,
// 1.1, and "-" the nearest smaller, 0.9; at either end the search finds nothing and the level
// stays. Other keys return before preventDefault.
inline constexpr std::string_view kZoomHotkeysScript = R"js((function () {
  const steps = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3];
  let level = 1;
  window.addEventListener('keydown', function (event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    let next = level;
    if (event.key === '=' || event.key === '+') next = steps.find(function (s) { return s > level; }) || level;
    else if (event.key === '-') next = steps.slice().reverse().find(function (s) { return s < level; }) || level;
    else if (event.key === '0') next = 1;
    else return;
    event.preventDefault();
    level = next;
    document.documentElement.style.zoom = String(level);
  });
})();)js";

}  // namespace vantaglide::shell::webview
