/*
 * Maps window paths to start URLs, window URLs to origins and request URIs to asset paths. Escapes
 * are decoded to raw bytes first and only then repaired as UTF-8, because one character may be
 * spread over several %XX escapes. GLib resolves and parses the URIs, and a failure there yields
 * the base URL or "null" instead of an error.
 */
#include "shell/assets/uri_path.hpp"

#include <glib.h>

namespace vantaglide::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound leaves room for both digits: in "%41" i is 0 and 2 < 3 holds, giving 4 * 16 + 1 =
    // 65, "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

std::string valid_utf8(const std::string& bytes) {
  // The length is passed explicitly so that a zero byte decoded from "%00" does not end the text
  // early.
  g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  return valid;
}

}  // namespace

std::string start_url_for(std::string_view app_path) {
  if (app_path == "index.html") return std::string(kAssetBaseUrl);
  std::string base(kAssetBaseUrl);
  g_autofree char* resolved =
      g_uri_resolve_relative(base.c_str(), std::string(app_path).c_str(), G_URI_FLAGS_NONE, nullptr);
  return resolved ? std::string(resolved) : base;
}

std::string window_origin(std::string_view url) {
  g_autoptr(GUri) parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return "null";
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (g_strcmp0(scheme, "data") == 0 || host == nullptr || *host == '\0') return "null";
  std::string origin = std::string(scheme) + "://" + host;
  // GLib reports an absent port as -1, so only an explicit port is appended.
  if (int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
  return origin;
}

std::string asset_path_from_uri(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view path;
  if (uri.starts_with(kAssetBaseUrl)) path = uri.substr(kAssetBaseUrl.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = valid_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  return decoded.substr(1);
}

std::string percent_decode_utf8(std::string_view text) { return valid_utf8(percent_decode(text)); }

}  // namespace vantaglide::shell
