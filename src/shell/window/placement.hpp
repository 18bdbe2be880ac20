// Where and how large a window opens, worked out before it exists: only
// when centring or overflow prevention is asked for.
#pragma once

#include <optional>
#include <utility>

namespace vantaglide::shell::window {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PlacementRequest {
  std::optional<double> width, height;          // logical; default 800 x 600
  std::optional<double> min_width, min_height;  // logical
  std::optional<double> max_width, max_height;  // logical
  std::optional<std::pair<double, double>> overflow_margin;  // logical; set = prevent overflow
  bool center = false;
};

struct Placement {
  double width = 0, height = 0;                 // logical inner size
  std::optional<double> min_width, min_height;  // possibly lowered by overflow prevention
  std::optional<double> max_width, max_height;
  std::optional<std::pair<double, double>> position;  // logical, when centred
};

// `workarea` is the monitor's work area in logical pixels; `scale` its
// integer scale factor.
Placement place_window(const PlacementRequest& request, const Rect& workarea, int scale);

}  // namespace vantaglide::shell::window
