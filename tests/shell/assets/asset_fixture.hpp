// Asset tables made for a test: each page Brotli-compressed like the build does.
#pragma once

#include "config/asset_table.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantaglide::test {

std::vector<std::uint8_t> brotli_compress(const std::string& text);

using Pages = std::map<std::string, std::string>;

// Owns the compressed bytes the table points into.
struct AssetFixture {
  explicit AssetFixture(const Pages& pages,
                        std::vector<config::CspHash> global_hashes = {},
                        std::map<std::string, std::vector<config::CspHash>, std::less<>> html_hashes = {});
  std::map<std::string, std::vector<std::uint8_t>> compressed;
  config::AssetTable table;
};

std::string read_file(const std::string& path);

}  // namespace vantaglide::test
