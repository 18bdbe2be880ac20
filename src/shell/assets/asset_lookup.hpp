// Getting an asset out of the embedded table: key fallbacks, Brotli
// decompression, policy rewriting for HTML pages, and the MIME type.
#pragma once

#include "config/asset_table.hpp"
#include "config/security_config.hpp"
#include "shell/assets/csp.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::shell {

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
  std::optional<std::string> csp;
};

// The key that serves `path`: the path itself, then path + ".html", then
// path + "/index.html", then "index.html" (each prefixed with "/").
std::optional<std::string> resolve_asset_key(const config::AssetTable& table, std::string_view path);

// Decodes Brotli data into a fresh buffer; fails on corrupt or truncated data.
std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// The asset for `path` (an asset path, see asset_path_from_uri), or the
// error "asset not found: <path>".
std::expected<Asset, std::string> get_asset(const config::AssetTable& table, const config::SecurityConfig& security,
                                            std::string_view path, const NonceSource& next_nonce = random_nonce);

}  // namespace vantaglide::shell
