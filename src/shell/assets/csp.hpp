// Content-Security-Policy for HTML assets: nonce placeholders in the page are
// replaced by fresh nonces, and the policy gains those nonces and the
// configured source hashes.
#pragma once

#include "config/asset_table.hpp"
#include "config/security_config.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::shell {

inline constexpr std::string_view kScriptNoncePlaceholder = "__GLIDE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__GLIDE_STYLE_NONCE__";

// A policy text is split at ";" into directives, each at single spaces into
// its name and sources; a directive map is taken as it is.
config::CspDirectives parse_policy(const config::ContentSecurityPolicy& policy);

// Directives written as "name src src", joined with "; ".
std::string serialize_policy(const config::CspDirectives& directives);

struct RewrittenPage {
  std::string html;
  std::string policy;  // the Content-Security-Policy header value
};

using NonceSource = std::function<std::uint64_t()>;

// 8 bytes from the operating system's random source.
std::uint64_t random_nonce();

RewrittenPage rewrite_csp(std::string html, const config::ContentSecurityPolicy& policy,
                          const config::DisableCspModification& disabled,
                          const std::vector<config::CspHash>& hashes, const NonceSource& next_nonce = random_nonce);

}  // namespace vantaglide::shell
