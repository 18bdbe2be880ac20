/*
 * Tests the point against four border strips, then picks corners before edges because a corner
 * lies in two strips. With width 800 and border 5, x = 4 is left, 5 and 794 are neither, 795 is
 * right.
 */
#include "shell/webview/resize_edge.hpp"

namespace vantaglide::shell::webview {

std::optional<ResizeEdge> resize_edge_at(double x, double y, double width, double height, double border) {
  bool left = x < border;
  bool right = x >= width - border;
  bool top = y < border;
  bool bottom = y >= height - border;
  if (top && left) return ResizeEdge::NorthWest;
  if (top && right) return ResizeEdge::NorthEast;
  if (bottom && left) return ResizeEdge::SouthWest;
  if (bottom && right) return ResizeEdge::SouthEast;
  if (top) return ResizeEdge::North;
  if (bottom) return ResizeEdge::South;
  if (left) return ResizeEdge::West;
  if (right) return ResizeEdge::East;
  return std::nullopt;
}

}  // namespace vantaglide::shell::webview
