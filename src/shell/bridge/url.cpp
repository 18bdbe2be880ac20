/*
 * Splits URL text into scheme, host and port through GLib's parser, and tells host names from
 * literal IP addresses.
 */
#include "shell/bridge/url.hpp"

#include <gio/gio.h>
#include <glib.h>

namespace vantaglide::shell::bridge {

std::optional<Url> parse_url(std::string_view text) {
  std::string owned(text);
  // An embedded NUL would silently shorten the text GLib sees.
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  g_autoptr(GUri) uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  Url url;
  g_autofree char* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  url.scheme = scheme;
  if (const char* host = g_uri_get_host(uri); host && *host) url.host = host;
  url.port = g_uri_get_port(uri);
  return url;
}

std::optional<std::string> domain_of(const Url& url) {
  if (!url.host || g_hostname_is_ip_address(url.host->c_str())) return std::nullopt;
  return url.host;
}

}  // namespace vantaglide::shell::bridge
