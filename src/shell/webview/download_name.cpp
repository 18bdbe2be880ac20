#include "shell/webview/download_name.hpp"

#include <glib.h>

#include <array>

#include <fmt/format.h>

namespace vantaglide::shell::webview {
namespace {

// An extension longer than this is part of the name, not a type.
constexpr std::size_t kMaxExtensionBytes = 24;

// Characters that must not reach a file name: C0 and C1 controls, line and
// paragraph separators, and the text-direction marks and overrides that
// make "report\u202Etxt.exe" read as "reportexe.txt".
bool unsafe_character(gunichar c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool space_or_dot(char c) { return c == '.' || c == ' ' || c == '\t'; }

// The longest prefix of `text` of at most `bytes` bytes that ends on a
// character boundary (text is valid UTF-8).
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view trim_end_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view download_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {};
  std::string_view stem = name.substr(0, dot);
  static constexpr std::array kCompressed = {".gz", ".bz2", ".xz", ".zst", ".lz", ".lzma", ".Z"};
  for (std::string_view compressed : kCompressed) {
    if (name.substr(dot) == compressed && stem.size() > 4 && stem.ends_with(".tar")) {
      return name.substr(dot - 4);
    }
  }
  return name.substr(dot);
}

std::string safe_download_name(std::string_view suggested) {
  g_autofree char* valid = g_utf8_make_valid(suggested.data(), static_cast<gssize>(suggested.size()));
  std::string_view text(valid);
  if (std::size_t slash = text.find_last_of("/\\"); slash != std::string_view::npos) text.remove_prefix(slash + 1);

  std::string name;
  name.reserve(text.size());
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (unsafe_character(c)) {
      name += '_';
    } else {
      name.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }

  // No hidden files ("." and ".." go too), no names that look empty.
  std::string_view kept(name);
  while (!kept.empty() && space_or_dot(kept.front())) kept.remove_prefix(1);
  kept = trim_end_spaces(kept);
  if (kept.empty()) return std::string(kFallbackDownloadName);
  if (kept.size() <= kMaxDownloadNameBytes) return std::string(kept);

  std::string_view extension = download_extension(kept);
  std::string_view stem = kept.substr(0, kept.size() - extension.size());
  std::string_view cut = trim_end_spaces(utf8_prefix(stem, kMaxDownloadNameBytes - extension.size()));
  return std::string(cut) + std::string(extension);
}

std::string numbered_download_name(std::string_view name, unsigned number) {
  if (number == 0) return std::string(name);
  std::string_view extension = download_extension(name);
  std::string_view stem = name.substr(0, name.size() - extension.size());
  return fmt::format("{} ({}){}", stem, number, extension);
}

}  // namespace vantaglide::shell::webview
