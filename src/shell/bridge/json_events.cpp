#include "shell/bridge/json_events.hpp"

namespace vantaglide::shell::bridge {
namespace {

constexpr std::string_view kLastRead = "last read: '";

// The first `size` bytes of `text`, shortened to end before a UTF-8
// sequence that would be cut.
std::string_view utf8_prefix(std::string_view text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

}  // namespace

std::string short_parse_error(std::string_view what, std::string_view token) {
  if (token.size() <= kQuotedTokenBytes) return std::string(what);
  const std::size_t quote = what.find(kLastRead);
  if (quote == std::string_view::npos) return std::string(what);
  const std::size_t start = quote + kLastRead.size();
  if (what.substr(start, token.size()) != token) return std::string(what);
  std::string text(what.substr(0, start));
  text += utf8_prefix(token, kQuotedTokenBytes);
  text += "...";
  text += what.substr(start + token.size());
  return text;
}

}  // namespace vantaglide::shell::bridge
