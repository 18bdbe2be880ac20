/*
 * Looks up embedded assets and their hashes by key. embedded_assets wraps the linked-in start page
 * in a span without copying it, so the table stays cheap to copy and its bytes last as long as the
 * program.
 */
#include "config/asset_table.hpp"

#include <cstddef>

namespace vantaglide::embedded {
extern const unsigned char start_page_br[];
extern const std::size_t start_page_br_size;
}  // namespace vantaglide::embedded

namespace vantaglide::config {

AssetTable::AssetTable(std::map<std::string, Bytes, std::less<>> assets,
                       std::vector<CspHash> global_hashes,
                       std::map<std::string, std::vector<CspHash>, std::less<>> html_hashes)
    : assets_(std::move(assets)),
      global_hashes_(std::move(global_hashes)),
      html_hashes_(std::move(html_hashes)) {}

std::optional<AssetTable::Bytes> AssetTable::get(std::string_view key) const {
  auto it = assets_.find(key);
  if (it == assets_.end()) return std::nullopt;
  return it->second;
}

const std::vector<CspHash>& AssetTable::html_hashes(std::string_view key) const {
  // A shared empty list lets the method return a reference even for a key without hashes.
  static const std::vector<CspHash> none;
  auto it = html_hashes_.find(key);
  return it == html_hashes_.end() ? none : it->second;
}

AssetTable embedded_assets() {
  std::map<std::string, AssetTable::Bytes, std::less<>> assets;
  assets.emplace("/index.html",
                 AssetTable::Bytes(embedded::start_page_br, embedded::start_page_br_size));
  // No hashes are registered, so both hash accessors yield empty lists.
  return AssetTable(std::move(assets), {}, {});
}

}  // namespace vantaglide::config
