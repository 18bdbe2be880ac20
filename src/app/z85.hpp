// Z85 encoding (ZeroMQ RFC 32): 4 bytes -> 5 printable characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantaglide::app {

// Returns nothing when the input length is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace vantaglide::app
