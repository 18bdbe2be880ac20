/*
 * Answers one asset request with a complete HTTP response. The configured headers and the allowed
 * origin go in first, then get_asset supplies body, type and policy for the request's path.
 */
#include "shell/assets/asset_response.hpp"

#include "shell/assets/asset_lookup.hpp"
#include "shell/assets/uri_path.hpp"

namespace vantaglide::shell {
namespace {

// Configured headers are looked up by name without regard to case.
void add_configured_headers(HeaderList& headers, const config::SecurityConfig& security) {
  if (!security.headers) return;
  // The outer loop runs over the fixed list, so its order and spelling are what is sent and other
  // configured names are dropped; x-content-type-options goes out as X-Content-Type-Options. The
  // break keeps one value per name when two keys differ only in case.
  for (std::string_view name : kConfigurableHeaders) {
    for (const auto& [key, value] : *security.headers) {
      if (ascii_lower(key) == ascii_lower(name)) {
        headers.emplace_back(name, value);
        break;
      }
    }
  }
}

}  // namespace

HttpResponse asset_response(const config::AssetTable& table, const config::SecurityConfig& security,
                            std::string_view window_origin, std::string_view request_uri,
                            const NonceSource& next_nonce) {
  HttpResponse response;
  add_configured_headers(response.headers, security);
  response.headers.emplace_back("Access-Control-Allow-Origin", window_origin);

  std::string path = asset_path_from_uri(request_uri);
  auto asset = get_asset(table, security, path, next_nonce);
  if (!asset) {
    // A fresh response, so the configured headers do not appear on an error.
    HttpResponse failure;
    failure.status = 500;
    failure.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(window_origin)}};
    failure.body.assign(asset.error().begin(), asset.error().end());
    return failure;
  }
  response.headers.emplace_back("Content-Type", asset->mime_type);
  if (asset->csp) response.headers.emplace_back("Content-Security-Policy", *asset->csp);
  response.body = std::move(asset->bytes);
  return response;
}

}  // namespace vantaglide::shell
