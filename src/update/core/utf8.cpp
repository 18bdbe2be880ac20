/*
 * Measures one UTF-8 sequence at a time from its lead byte, and rebuilds a text by copying valid
 * sequences and writing U+FFFD for each ill-formed run.
 */
#include "update/core/utf8.hpp"

namespace vantaglide::update {

long utf8_sequence(std::span<const std::uint8_t> bytes) {
  std::uint8_t lead = bytes[0];
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  // These bounds apply to the first continuation byte only: E0 and F0 raise the low end against
  // overlong forms, ED bars surrogates, F4 stops at U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k, ++length) {
    // E2 82 at the end of the input gives -2, so both bytes become one U+FFFD.
    if (length >= bytes.size()) return -static_cast<long>(length);
    std::uint8_t byte = bytes[length];
    if (byte < (k == 0 ? low : 0x80) || byte > (k == 0 ? high : 0xBF)) return -static_cast<long>(length);
  }
  return static_cast<long>(length);
}

std::string to_valid_utf8(std::string_view in) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < bytes.size();) {
    long length = utf8_sequence(bytes.subspan(i));
    if (length > 0) {
      out.append(in.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

}  // namespace vantaglide::update
