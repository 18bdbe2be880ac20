/*
 * Turns plain page texts into a config::AssetTable by compressing each one with Brotli. The
 * constructor keeps the compressed vectors in `compressed` and gives the table a pointer and
 * length for each, so they must stay unchanged while the table is used. A failed compression or an
 * unreadable file throws std::runtime_error.
 */
#include "asset_fixture.hpp"

#include <brotli/encode.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantaglide::test {

std::vector<std::uint8_t> brotli_compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Holds the buffer's capacity going in and the compressed length coming out, which is why `out`
  // is cut to it below.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

AssetFixture::AssetFixture(const std::map<std::string, std::string>& pages, std::vector<config::CspHash> global_hashes,
                           std::map<std::string, std::vector<config::CspHash>, std::less<>> html_hashes) {
  std::map<std::string, config::AssetTable::Bytes, std::less<>> assets;
  for (const auto& [key, text] : pages) {
    // Map nodes do not move on insertion, so pointers taken for earlier pages stay valid as later
    // pages are added.
    auto& bytes = compressed[key] = brotli_compress(text);
    assets.emplace(key, config::AssetTable::Bytes(bytes.data(), bytes.size()));
  }
  table = config::AssetTable(std::move(assets), std::move(global_hashes), std::move(html_hashes));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vantaglide::test
