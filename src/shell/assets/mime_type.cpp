/*
 * Picks a Content-Type by asking the content sniffer first and falling back to a fixed extension
 * table.
 */
#include "shell/assets/mime_type.hpp"

#include <array>
#include <utility>

namespace vantaglide::shell {

std::string_view mime_from_extension(std::string_view path) {
  // The size must equal the number of entries: a larger one would leave an empty entry that
  // matches a path ending in "." and returns an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension = {{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
  }};
  auto dot = path.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  // The comparison is case-sensitive, so "a.css" gives text/css but "a.CSS" falls through to
  // text/html.
  for (const auto& [ext, mime] : kByExtension) {
    if (ext == extension) return mime;
  }
  return "text/html";
}

std::string mime_type_of(ByteView bytes, std::string_view path) {
  // A plain text verdict is too coarse to use: a script sniffed as text/plain still gets
  // text/javascript from its ".js".
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniff_content(bytes); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  return std::string(mime_from_extension(path));
}

}  // namespace vantaglide::shell
