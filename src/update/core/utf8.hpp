// UTF-8 well-formedness, with the maximal-subpart rule for replacing
// ill-formed sequences by U+FFFD (as URL parsing and text decoding do).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantaglide::update {

// Length of the valid UTF-8 sequence at the start of `bytes` (not empty),
// or, when it is not valid, the negated length of its longest valid prefix
// (at least 1): that maximal part is what one U+FFFD replaces.
long utf8_sequence(std::span<const std::uint8_t> bytes);

// `in` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view in);

}  // namespace vantaglide::update
