/*
 * Turns a request path into the bytes, MIME type and policy to serve. get_asset resolves the path
 * to a key, decompresses the stored bytes, and for an HTML page under a configured policy rewrites
 * the page before the type is determined. A missing key or a decoding failure comes back as an
 * error text naming the path or key.
 */
#include "shell/assets/asset_lookup.hpp"

#include "shell/assets/mime_type.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <array>
#include <memory>

namespace vantaglide::shell {
namespace {

// The page as text; bytes that are not UTF-8 become U+FFFD.
std::string utf8_text(const std::vector<std::uint8_t>& bytes) {
  // The length is passed because the vector has no terminating zero. The return copies the text
  // into a std::string before g_autofree releases the GLib buffer.
  g_autofree char* valid =
      g_utf8_make_valid(reinterpret_cast<const char*>(bytes.data()), static_cast<gssize>(bytes.size()));
  return valid;
}

}  // namespace

std::optional<std::string> resolve_asset_key(const config::AssetTable& table, std::string_view path) {
  const std::string base(path);
  const std::string candidates[] = {base, base + ".html", base + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    // With a table that holds only /index.html, the path /about tries /about, /about.html and
    // /about/index.html and ends at /index.html. A result of nullopt therefore means that the
    // table has no /index.html either.
    std::string key = candidate.starts_with('/') ? candidate : "/" + candidate;
    if (table.contains(key)) return key;
  }
  return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected("cannot create a Brotli decoder");

  std::vector<std::uint8_t> out;
  out.reserve(compressed.size());
  std::array<std::uint8_t, 4096> buffer;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  while (true) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is examined, since the last chunk arrives together with SUCCESS.
    // next_out marks the end of what this round wrote.
    out.insert(out.end(), buffer.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input was handed over at the start, so a wish for more means that the stream was cut
      // short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::unexpected("truncated Brotli data");
      case BROTLI_DECODER_RESULT_ERROR:
        return std::unexpected(std::string("corrupt Brotli data: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

std::expected<Asset, std::string> get_asset(const config::AssetTable& table, const config::SecurityConfig& security,
                                            std::string_view path, const NonceSource& next_nonce) {
  auto key = resolve_asset_key(table, path);
  if (!key) return std::unexpected("asset not found: " + std::string(path));
  // The dereference of get relies on resolve_asset_key returning only keys the table contains.
  auto bytes = brotli_decompress(*table.get(*key));
  if (!bytes) return std::unexpected("asset " + *key + " cannot be read: " + bytes.error());

  Asset asset;
  asset.bytes = std::move(*bytes);
  // The resolved key decides, so a path like /about that falls back to /index.html is handled as a
  // page.
  if (key->ends_with(".html") && security.csp) {
    std::vector<config::CspHash> hashes = table.global_hashes();
    const auto& page_hashes = table.html_hashes(*key);
    hashes.insert(hashes.end(), page_hashes.begin(), page_hashes.end());
    auto page = rewrite_csp(utf8_text(asset.bytes), *security.csp, security.disable_csp_modification, hashes,
                            next_nonce);
    asset.bytes.assign(page.html.begin(), page.html.end());
    asset.csp = std::move(page.policy);
  }
  asset.mime_type = mime_type_of(asset.bytes, path);
  return asset;
}

}  // namespace vantaglide::shell
