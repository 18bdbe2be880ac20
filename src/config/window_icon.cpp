/*
 * Wraps the embedded pixel array in a WindowIcon without copying it; 32 by 32 pixels at four bytes
 * each call for 4096 bytes.
 */
#include "config/window_icon.hpp"

#include <cstddef>

namespace vantaglide::embedded {
extern const unsigned char window_icon_rgba[];
extern const std::size_t window_icon_rgba_size;
}  // namespace vantaglide::embedded

namespace vantaglide::config {

WindowIcon default_window_icon() {
  return WindowIcon{
      std::span<const std::uint8_t>(embedded::window_icon_rgba, embedded::window_icon_rgba_size),
      32, 32};
}

}  // namespace vantaglide::config
