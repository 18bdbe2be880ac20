// Which edge or corner of an undecorated window a press grabs for resizing.
#pragma once

#include <optional>

namespace vantaglide::shell::webview {

// Same order as GdkWindowEdge, so a value converts directly.
enum class ResizeEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

// The edge under the point (x, y) of a window of `width` x `height`, when it
// lies within `border` pixels of an edge; corners win over edges.
std::optional<ResizeEdge> resize_edge_at(double x, double y, double width, double height, double border);

}  // namespace vantaglide::shell::webview
