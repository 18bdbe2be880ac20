// Recognises a file type by its leading bytes (the published signatures),
// trying a fixed list of recognisers in order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantaglide::shell {

using ByteView = std::span<const std::uint8_t>;

struct ContentRecogniser {
  std::string_view name;  // e.g. "png", "docx"
  std::string_view mime;
  bool (*matches)(ByteView bytes);
};

// All recognisers, in the order they are tried.
std::span<const ContentRecogniser> content_recognisers();

// The type given by the first recogniser that matches.
std::optional<std::string_view> sniff_content(ByteView bytes);

}  // namespace vantaglide::shell
