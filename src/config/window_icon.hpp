// The default window icon: raw RGBA pixels in the program's read-only data.
#pragma once

#include <cstdint>
#include <span>

namespace vantaglide::config {

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 8 bits per channel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

WindowIcon default_window_icon();

}  // namespace vantaglide::config
