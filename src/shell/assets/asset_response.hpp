// The response of the asset scheme to one request.
#pragma once

#include "config/asset_table.hpp"
#include "config/security_config.hpp"
#include "shell/assets/csp.hpp"
#include "shell/assets/http_message.hpp"

#include <array>
#include <string_view>

namespace vantaglide::shell {

// Configured response headers, in the order they are sent; the last one is
// the shell's own free-form header.
inline constexpr std::array<std::string_view, 13> kConfigurableHeaders = {
    "Access-Control-Allow-Credentials", "Access-Control-Allow-Headers", "Access-Control-Allow-Methods",
    "Access-Control-Expose-Headers",    "Access-Control-Max-Age",       "Cross-Origin-Embedder-Policy",
    "Cross-Origin-Opener-Policy",       "Cross-Origin-Resource-Policy", "Permission-Policy",
    "Service-Worker-Allowed",           "Timing-Allow-Origin",          "X-Content-Type-Options",
    "Glide-Custom-Header"};

// Status 200 with the configured headers, Access-Control-Allow-Origin,
// Content-Type, the policy when there is one and the asset as body; or
// status 500, text/plain, with the lookup error as body.
HttpResponse asset_response(const config::AssetTable& table, const config::SecurityConfig& security,
                            std::string_view window_origin, std::string_view request_uri,
                            const NonceSource& next_nonce = random_nonce);

}  // namespace vantaglide::shell
