// Base64 decoders for the update signature and the release public key.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "update/core/error.hpp"

namespace vantaglide::update {

// Standard base64 (RFC 4648) with canonical padding and zero leftover bits.
// Anything else fails with ErrorKind::Base64 and one of the messages
// "Invalid symbol {byte}, offset {index}.", "Invalid input length: {count}",
// "Invalid last symbol {byte}, offset {index}." or "Invalid padding".
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The decoder minisign itself uses for the lines of its key and signature
// files: the same alphabet and "=" padding. Gives the bytes only when the
// line decodes to exactly `expected_size` bytes.
std::optional<std::vector<std::uint8_t>> decode_minisign_line(std::string_view line,
                                                              std::size_t expected_size);

}  // namespace vantaglide::update
