/*
 * Checks the form of a media type with small readers that share one index into the text and move
 * it past what they accept. Parameters are checked and then dropped, so one malformed parameter
 * refuses the whole text although its value would not be returned.
 */
#include "shell/bridge/mime.hpp"

#include <string_view>

namespace vantaglide::shell::bridge {
namespace {

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

void skip_spaces(std::string_view text, std::size_t& i) {
  while (i < text.size() && is_space(text[i])) ++i;
}

// Gives an empty view and leaves `i` in place when no token starts here; the caller takes that as
// a syntax error.
std::string_view read_token(std::string_view text, std::size_t& i) {
  std::size_t start = i;
  while (i < text.size() && is_token_char(text[i])) ++i;
  return text.substr(start, i - start);
}

// A quoted-string: '"' then characters or backslash pairs, then '"'.
bool read_quoted(std::string_view text, std::size_t& i) {
  if (i >= text.size() || text[i] != '"') return false;
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so the middle quote in "a\"b" does not end the string.
      if (++i >= text.size()) return false;
    } else if (text[i] == '"') {
      ++i;
      return true;
    }
  }
  return false;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> mime_essence(std::string_view text) {
  std::size_t i = 0;
  skip_spaces(text, i);
  std::string_view type = read_token(text, i);
  // The slash must follow at once: "text /plain" stops at the space and is refused.
  if (type.empty() || i >= text.size() || text[i] != '/') return std::nullopt;
  ++i;
  std::string_view subtype = read_token(text, i);
  if (subtype.empty()) return std::nullopt;
  skip_spaces(text, i);
  while (i < text.size()) {
    if (text[i] != ';') return std::nullopt;
    ++i;
    skip_spaces(text, i);
    if (i >= text.size()) break;  // a trailing ";" is tolerated
    if (read_token(text, i).empty() || i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    if (i < text.size() && text[i] == '"') {
      if (!read_quoted(text, i)) return std::nullopt;
    } else if (read_token(text, i).empty()) {
      return std::nullopt;
    }
    skip_spaces(text, i);
  }
  return lowered(type) + "/" + lowered(subtype);
}

}  // namespace vantaglide::shell::bridge
