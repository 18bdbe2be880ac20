// The table of assets compiled into the program, stored Brotli-compressed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::config {

struct CspHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string value;  // e.g. "'sha256-...'"
};

class AssetTable {
 public:
  using Bytes = std::span<const std::uint8_t>;

  AssetTable() = default;
  AssetTable(std::map<std::string, Bytes, std::less<>> assets, std::vector<CspHash> global_hashes,
             std::map<std::string, std::vector<CspHash>, std::less<>> html_hashes);

  // Exact, case-sensitive lookup by key ("/index.html"); the bytes are the
  // stored (compressed) ones and point into read-only data.
  std::optional<Bytes> get(std::string_view key) const;
  bool contains(std::string_view key) const { return get(key).has_value(); }

  const std::vector<CspHash>& global_hashes() const { return global_hashes_; }
  // Hashes of one HTML asset; empty when it has none.
  const std::vector<CspHash>& html_hashes(std::string_view key) const;
  std::size_t size() const { return assets_.size(); }

 private:
  std::map<std::string, Bytes, std::less<>> assets_;
  std::vector<CspHash> global_hashes_;
  std::map<std::string, std::vector<CspHash>, std::less<>> html_hashes_;
};

// The program's own table: "/index.html", the start page.
AssetTable embedded_assets();

}  // namespace vantaglide::config
