/*
 * Checks how a requested path is turned into a table key and how the bytes behind that key are
 * served. resolve_asset_key settles the key, and get_asset returns the decompressed bytes with a
 * MIME type and, for HTML under a configured policy, a rewritten page and its policy text. Tests
 * that just read share the table of site(); those that need other pages or hashes build their own
 * fixture. The last two tests call brotli_decompress directly, with damaged and with long input.
 */
#include "shell/assets/asset_lookup.hpp"

#include "asset_fixture.hpp"

#include <gtest/gtest.h>

namespace vantaglide::shell {
namespace {

using test::AssetFixture;

// Built once on first use and kept until the program ends, so the compressed bytes its table
// points into outlive each test that uses it.
const AssetFixture& site() {
  static const AssetFixture fixture(test::Pages{{"/index.html", "<!DOCTYPE html><p>home</p>"},
                                     {"/about.html", "<!DOCTYPE html><p>about</p>"},
                                     {"/docs/index.html", "<!DOCTYPE html><p>docs</p>"},
                                     {"/app.js", "console.log('app');"},
                                     {"/logo.svg", "<?xml version=\"1.0\"?><svg/>"}});
  return fixture;
}

struct FallbackCase {
  const char* path;
  const char* key;
};

class Fallbacks : public testing::TestWithParam<FallbackCase> {};

TEST_P(Fallbacks, FirstCandidateFoundWins) {
  EXPECT_EQ(resolve_asset_key(site().table, GetParam().path), GetParam().key);
}

// For "docs", neither "/docs" nor "/docs.html" is a key in site(), so "/docs/index.html" is the
// answer. "settings" has no page under any of these forms and ends at the start page.
INSTANTIATE_TEST_SUITE_P(Cases, Fallbacks,
                         testing::Values(FallbackCase{"index.html", "/index.html"},
                                         FallbackCase{"about.html", "/about.html"},
                                         FallbackCase{"about", "/about.html"},                // + ".html"
                                         FallbackCase{"docs", "/docs/index.html"},            // + "/index.html"
                                         FallbackCase{"settings", "/index.html"},             // last resort
                                         FallbackCase{"app.js", "/app.js"},
                                         FallbackCase{"App.js", "/index.html"},               // case-sensitive
                                         FallbackCase{"/about", "/about.html"}));             // already has "/"

TEST(GetAsset, DecompressesAndTypesTheServedBytes) {
  auto page = get_asset(site().table, {}, "about");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(std::string(page->bytes.begin(), page->bytes.end()), "<!DOCTYPE html><p>about</p>");
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_FALSE(page->csp.has_value());

  auto script = get_asset(site().table, {}, "app.js");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->mime_type, "text/javascript");

  // The file opens with an XML declaration, which by content alone would suggest text/xml; the SVG
  // type is expected instead.
  auto svg = get_asset(site().table, {}, "logo.svg");
  ASSERT_TRUE(svg.has_value());
  EXPECT_EQ(svg->mime_type, "image/svg+xml");
}

// The type must describe the page that is sent, not the name that was asked for: "missing.js" is
// answered with HTML and so must not be typed as a script.
TEST(GetAsset, MissingScriptServesTheStartPageTypedByContent) {
  auto asset = get_asset(site().table, {}, "missing.js");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), "<!DOCTYPE html><p>home</p>");
  EXPECT_EQ(asset->mime_type, "text/html");
}

// The table has a page, but none of the fallbacks leads to "/only.html". The error repeats the
// path as requested, without a leading slash.
TEST(GetAsset, NoFallbackLeftIsAnError) {
  AssetFixture no_index(test::Pages{{"/only.html", "<p>x</p>"}});
  auto asset = get_asset(no_index.table, {}, "docs/x");
  ASSERT_FALSE(asset.has_value());
  EXPECT_EQ(asset.error(), "asset not found: docs/x");
}

// The script carries the same placeholder as the page, so its unchanged bytes show that the
// rewrite depends on the asset being HTML. The page's policy joins the global script hash with the
// style hash listed for "/index.html" alone.
TEST(GetAsset, PolicyIsAppliedOnlyToHtmlAssets) {
  AssetFixture fixture(test::Pages{{"/index.html", "<script nonce=\"__GLIDE_SCRIPT_NONCE__\"></script>"},
                        {"/app.js", "var x = '__GLIDE_SCRIPT_NONCE__';"}},
                       {{config::CspHash::Kind::Script, "'sha256-global'"}},
                       {{"/index.html", {{config::CspHash::Kind::Style, "'sha256-page'"}}}});
  config::SecurityConfig security;
  security.csp = std::string("default-src 'self'");
  // A constant source makes the nonce in the page and in the policy predictable: both must read
  // 42.
  auto nonce = [] { return std::uint64_t{42}; };

  auto page = get_asset(fixture.table, security, "index.html", nonce);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(std::string(page->bytes.begin(), page->bytes.end()), "<script nonce=\"42\"></script>");
  EXPECT_EQ(page->csp, "default-src 'self'; script-src 'self' 'nonce-42' 'sha256-global'; style-src 'self' "
                       "'sha256-page'");

  auto script = get_asset(fixture.table, security, "app.js", nonce);
  ASSERT_TRUE(script.has_value());
  EXPECT_FALSE(script->csp.has_value());
  EXPECT_EQ(std::string(script->bytes.begin(), script->bytes.end()), "var x = '__GLIDE_SCRIPT_NONCE__';");
}

// The byte 0xFF cannot occur in UTF-8. With a policy set the page is handled as text, and the bad
// byte comes out as U+FFFD instead of failing the request.
TEST(GetAsset, RewrittenPageWithInvalidUtf8GetsReplacementCharacters) {
  AssetFixture fixture(test::Pages{{"/index.html", "<p>\xFF</p>"}});
  config::SecurityConfig security;
  security.csp = std::string("default-src 'self'");
  auto page = get_asset(fixture.table, security, "index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(std::string(page->bytes.begin(), page->bytes.end()), "<p>\uFFFD</p>");
}

TEST(BrotliDecompress, RejectsCorruptAndTruncatedData) {
  auto good = test::brotli_compress(std::string(10000, 'a') + "end");
  auto whole = brotli_decompress(good);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 10003u);

  // Half of the compressed stream is valid as far as it goes; it must still be an error, not a
  // shorter result.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  EXPECT_FALSE(brotli_decompress(truncated).has_value());
  std::vector<std::uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
}

TEST(BrotliDecompress, OutputLargerThanOneBufferIsComplete) {
  std::string text;
  // The products modulo 10007 do not repeat within 5000 steps (0, 7919, 5831, ...), so the text
  // exceeds 23,000 bytes and compresses poorly.
  for (int i = 0; i < 5000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
  auto out = brotli_decompress(test::brotli_compress(text));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::string(out->begin(), out->end()), text);
}

}  // namespace
}  // namespace vantaglide::shell
