/*
 * Computes a window's size, limits and optional centred position in physical pixels, then converts
 * back to logical units. Clamping comes first, overflow reduction next and centring last, so the
 * position fits the final size.
 */
#include "shell/window/placement.hpp"

#include <algorithm>
#include <cmath>

namespace vantaglide::shell::window {

Placement place_window(const PlacementRequest& request, const Rect& workarea, int scale) {
  // A scale of zero or less counts as 1, which also keeps the later divisions valid.
  const double s = scale > 0 ? scale : 1;
  auto physical = [&](std::optional<double> v) -> std::optional<double> {
    if (!v) return std::nullopt;
    return *v * s;
  };
  double width = request.width.value_or(800) * s;
  double height = request.height.value_or(600) * s;
  std::optional<double> min_w = physical(request.min_width), min_h = physical(request.min_height);
  std::optional<double> max_w = physical(request.max_width), max_h = physical(request.max_height);
  if (min_w) width = std::max(width, *min_w);
  // Applied after the minimum, so the maximum wins a conflict: 800 with minimum 900 and maximum
  // 700 becomes 700.
  if (max_w) width = std::min(width, *max_w);
  if (min_h) height = std::max(height, *min_h);
  if (max_h) height = std::min(height, *max_h);

  const double area_x = workarea.x * s, area_y = workarea.y * s;
  const double area_w = workarea.width * s, area_h = workarea.height * s;

  if (request.overflow_margin) {
    const double limit_w = area_w - request.overflow_margin->first * s;
    const double limit_h = area_h - request.overflow_margin->second * s;
    if (width > limit_w) {
      const double excess = width - limit_w;
      width = limit_w;
      // The minimum drops by the same excess, never below 0: width 1200 against limit 900 turns a
      // minimum of 1000 into 700.
      if (min_w) min_w = std::max(0.0, *min_w - excess);
    }
    if (height > limit_h) {
      const double excess = height - limit_h;
      height = limit_h;
      if (min_h) min_h = std::max(0.0, *min_h - excess);
    }
  }

  Placement out;
  if (request.center) {
    // Integer division in physical pixels, as a window manager would.
    const long x = static_cast<long>(area_x) + (static_cast<long>(area_w) - static_cast<long>(width)) / 2;
    const long y = static_cast<long>(area_y) + (static_cast<long>(area_h) - static_cast<long>(height)) / 2;
    // Dividing by a double keeps half units: pixel 561 at scale 2 becomes 280.5.
    out.position = std::pair{x / s, y / s};
  }
  out.width = width / s;
  out.height = height / s;
  auto logical = [&](std::optional<double> v) -> std::optional<double> {
    if (!v) return std::nullopt;
    return *v / s;
  };
  out.min_width = logical(min_w);
  out.min_height = logical(min_h);
  out.max_width = logical(max_w);
  out.max_height = logical(max_h);
  return out;
}

}  // namespace vantaglide::shell::window
