#include "update/download/base64.hpp"

#include <array>

#include <fmt/format.h>
#include <sodium.h>

namespace vantaglide::update {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::uint8_t value_of(char c) { return kTable[static_cast<unsigned char>(c)]; }

std::unexpected<Error> invalid_symbol(std::size_t index, char c) {
  return fail(ErrorKind::Base64, fmt::format("Invalid symbol {}, offset {}.",
                                             static_cast<unsigned char>(c), index));
}

}  // namespace

// The checks run in a fixed order, so that a given text always reports the
// same fault: a stray byte closing a text of 4n+1 bytes (typically a line
// feed after the data), then every group but the last, then the last group
// with its padding.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  if (rem == 1) {
    const char last = text.back();
    if (last != kPad && value_of(last) == kInvalid) return invalid_symbol(text.size() - 1, last);
  }

  // Every complete group except the last one, which may carry padding.
  std::size_t body = text.size() - rem;
  if (rem == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      const std::uint8_t v = value_of(text[j]);
      if (v == kInvalid) return invalid_symbol(j, text[j]);
      group = (group << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }

  // The last group: up to four symbols, then padding.
  std::array<std::uint8_t, 4> symbols{};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t j = body; j < text.size(); ++j) {
    const char c = text[j];
    if (c == kPad) {
      // Padding may only follow two or three symbols of a group.
      if (j - body < 2) return invalid_symbol(j, c);
      if (padding == 0) first_pad = j;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(first_pad, kPad);
    const std::uint8_t v = value_of(c);
    if (v == kInvalid) return invalid_symbol(j, c);
    symbols[count++] = v;
    last_symbol = c;
  }
  if (!text.empty() && count < 2) {
    return fail(ErrorKind::Base64, fmt::format("Invalid input length: {}", body + count));
  }
  if ((count + padding) % 4 != 0) return fail(ErrorKind::Base64, "Invalid padding");

  const std::uint32_t group = (std::uint32_t{symbols[0]} << 18) | (std::uint32_t{symbols[1]} << 12) |
                              (std::uint32_t{symbols[2]} << 6) | symbols[3];
  const std::size_t bytes = count * 6 / 8;
  // Bits of the last symbol that do not reach a whole byte must be zero, or
  // two different texts would decode to the same bytes.
  const std::uint32_t unused = 0xffffffu >> (bytes * 8);
  if (count > 0 && (group & unused) != 0) {
    return fail(ErrorKind::Base64,
                fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<unsigned char>(last_symbol), body + count - 1));
  }
  for (std::size_t k = 0; k < bytes; ++k) {
    out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_minisign_line(std::string_view line,
                                                              std::size_t expected_size) {
  // One spare byte lets libsodium report a line that decodes to more.
  std::vector<std::uint8_t> out(expected_size + 1);
  std::size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &size,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      size != expected_size) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace vantaglide::update
