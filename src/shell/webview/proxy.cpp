#include "shell/webview/proxy.hpp"

#include <glib.h>

namespace vantaglide::shell::webview {

std::expected<std::string, std::string> proxy_uri(std::string_view configured) {
  std::string text(configured);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) return std::unexpected("invalid proxy address " + text + ": " + error->message);
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  int port = g_uri_get_port(uri);
  if (scheme != "http" && scheme != "socks5") {
    return std::unexpected("unsupported proxy kind " + scheme + " (use http or socks5)");
  }
  if (!host || !*host || port <= 0) return std::unexpected("the proxy address needs a host and a port: " + text);
  return scheme + "://" + host + ":" + std::to_string(port);
}

}  // namespace vantaglide::shell::webview
