/*
 * Picks the first usable entry from a proxy resolver's answer and rewrites it as a libcurl proxy
 * string. read_entry sorts an entry into direct, proxy or unusable, and the loop in
 * curl_proxy_from_answer stops at the first that is not unusable.
 */
#include "update/core/desktop_proxy.hpp"

#include "update/core/url.hpp"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <string_view>

namespace vantaglide::update {
namespace {

// The resolver's scheme as libcurl names the same kind of proxy.
std::optional<std::string_view> curl_scheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a") return scheme;
  if (scheme == "socks" || scheme == "socks5" || scheme == "socks5h") return "socks5h";
  return std::nullopt;
}

enum class Kind { Direct, Proxy, Unusable };

struct Entry {
  // The default makes `return {}` in read_entry mean that the entry is to be passed over.
  Kind kind = Kind::Unusable;
  std::string proxy;
};

bool is_direct(std::string_view text) {
  constexpr std::string_view kDirect = "direct:";
  if (text.size() < kDirect.size()) return false;
  for (std::size_t i = 0; i < kDirect.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kDirect[i]) return false;
  }
  return true;
}

Entry read_entry(const std::string& text) {
  if (is_direct(text)) return {Kind::Direct, ""};
  auto url = parse_url(text);
  if (!url) return {};
  auto scheme = curl_scheme(url->scheme);
  if (!scheme || !url->host || url->host->empty()) return {};
  // libcurl's default port is 1080 for every kind: always name the port.
  std::uint16_t port = 1080;
  // An explicit port wins, then the scheme's known default; 1080 remains for schemes without one.
  if (url->port) port = *url->port;
  else if (auto known = default_port(url->scheme)) port = *known;
  std::string user_info;
  if (url->has_credentials()) {
    user_info = url->username + (url->password.empty() ? "" : ":" + url->password) + "@";
  }
  return {Kind::Proxy, fmt::format("{}://{}{}:{}", *scheme, user_info, *url->host, port)};
}

}  // namespace

std::string curl_proxy_from_answer(std::span<const std::string> answer) {
  for (const std::string& text : answer) {
    Entry entry = read_entry(text);
    // A direct entry also ends the search, with its empty proxy, so proxies listed after it are
    // not used.
    if (entry.kind != Kind::Unusable) return entry.proxy;
  }
  return "";
}

}  // namespace vantaglide::update
