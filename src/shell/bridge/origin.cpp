#include "shell/bridge/origin.hpp"

#include "shell/bridge/url.hpp"

#include <algorithm>

namespace vantaglide::shell::bridge {

OriginKind classify_origin(const OriginRule& rule, std::string_view url) {
  auto call = parse_url(url);
  auto base = parse_url(rule.start_url);
  if (!call || !base) return OriginKind::Remote;
  if (call->scheme == base->scheme && domain_of(*call) == domain_of(*base)) return OriginKind::Local;
  // A URL the base can reach with a relative reference shares its scheme,
  // host and port.
  if (call->scheme == base->scheme && call->host && call->host == base->host &&
      call->port == base->port) {
    return OriginKind::Local;
  }
  bool own_scheme = std::ranges::find(rule.custom_schemes, call->scheme) != rule.custom_schemes.end();
  return own_scheme ? OriginKind::Local : OriginKind::Remote;
}

}  // namespace vantaglide::shell::bridge
