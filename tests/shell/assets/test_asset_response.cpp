#include "shell/assets/asset_response.hpp"

#include "asset_fixture.hpp"
#include "shell/assets/asset_lookup.hpp"

#include <gtest/gtest.h>

namespace vantaglide::shell {
namespace {

std::string body_of(const HttpResponse& response) { return {response.body.begin(), response.body.end()}; }

class StartPage : public testing::TestWithParam<const char*> {};

// Every address under the scheme ends at the start page of the real table,
// byte for byte, typed by its content.
TEST_P(StartPage, IsServedUnchanged) {
  // Read once for the whole suite. VG_SOURCE_DIR has to be a string literal, since it is joined to
  // the path at compile time.
  static const std::string page = test::read_file(VG_SOURCE_DIR "/assets/index.html");
  // The embedded table has to hold the same page as the source tree, or the body comparison fails
  // for each address.
  auto table = config::embedded_assets();
  auto response = asset_response(table, {}, "glide://localhost", GetParam());
  EXPECT_EQ(response.status, 200);
  HeaderList expected = {{"Access-Control-Allow-Origin", "glide://localhost"}, {"Content-Type", "text/html"}};
  EXPECT_EQ(response.headers, expected);
  EXPECT_EQ(body_of(response), page);
}

// The addresses for "settings" and "app.js" arrive here through the lookup's fallback, and
// "app.js" is still expected as text/html. "%69" is the letter i, so the last one names
// index.html.
INSTANTIATE_TEST_SUITE_P(Uris, StartPage,
                         testing::Values("glide://localhost", "glide://localhost/", "glide://localhost/index.html",
                                         "glide://localhost/index.html?x=1#top", "glide://localhost/settings",
                                         "glide://localhost/app.js", "glide://otherhost/x",
                                         "glide://localhost/%69ndex.html"));

// Decodes the stored bytes without lookup or response in between, so a failure here points at the
// embedded data or the decoder rather than at the address handling.
TEST(EmbeddedTable, StartPageDecodesToTheStoredPage) {
  auto table = config::embedded_assets();
  auto stored = table.get("/index.html");
  ASSERT_TRUE(stored.has_value());
  auto decoded = brotli_decompress(*stored);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), test::read_file(VG_SOURCE_DIR "/assets/index.html"));
}

TEST(AssetResponse, MissingAssetIs500WithTheErrorText) {
  test::AssetFixture fixture(test::Pages{{"/only.html", "<p>x</p>"}});
  // The query is dropped and "%20" decoded before the lookup, so "a%20b?q=1" is reported as "a b".
  auto response = asset_response(fixture.table, {}, "glide://localhost", "glide://localhost/a%20b?q=1");
  EXPECT_EQ(response.status, 500);
  // Content-Type comes first here, the reverse of the order in a successful answer.
  HeaderList expected = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "glide://localhost"}};
  EXPECT_EQ(response.headers, expected);
  EXPECT_EQ(body_of(response), "asset not found: a b");
}

// The expected order is not that of the std::map, which would put the lower-case name last. Names
// come out in their canonical spelling whatever the configuration used, and "X-Unknown" is left
// out.
TEST(AssetResponse, ConfiguredHeadersComeFirstInTheFixedOrder) {
  test::AssetFixture fixture(test::Pages{{"/index.html", "<p>x</p>"}});
  config::SecurityConfig security;
  security.headers = std::map<std::string, std::string>{{"X-Content-Type-Options", "nosniff"},
                                                        {"access-control-max-age", "600"},
                                                        {"Glide-Custom-Header", "on"},
                                                        {"Cross-Origin-Opener-Policy", "same-origin"},
                                                        {"X-Unknown", "dropped"}};
  auto response = asset_response(fixture.table, security, "glide://localhost", "glide://localhost");
  HeaderList expected = {{"Access-Control-Max-Age", "600"},
                         {"Cross-Origin-Opener-Policy", "same-origin"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Glide-Custom-Header", "on"},
                         {"Access-Control-Allow-Origin", "glide://localhost"},
                         {"Content-Type", "text/html"}};
  EXPECT_EQ(response.headers, expected);
}

TEST(AssetResponse, PolicyHeaderFollowsContentType) {
  test::AssetFixture fixture(test::Pages{{"/index.html", "<!DOCTYPE html><script nonce=\"__GLIDE_SCRIPT_NONCE__\">"}});
  config::SecurityConfig security;
  security.csp = std::string("default-src 'self'");
  auto response = asset_response(fixture.table, security, "glide://localhost", "glide://localhost",
                                 [] { return std::uint64_t{7}; });
  // Stops the test before the indexing below could run past the end. Index 0 is the allowed
  // origin, followed by the type and the policy.
  ASSERT_EQ(response.headers.size(), 3u);
  EXPECT_EQ(response.headers[1], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
  EXPECT_EQ(response.headers[2], (std::pair<std::string, std::string>{
                                     "Content-Security-Policy", "default-src 'self'; script-src 'self' 'nonce-7'"}));
  EXPECT_EQ(body_of(response), "<!DOCTYPE html><script nonce=\"7\">");
}

// One valid request, then requests with a single broken part each: no scheme, a space in the
// address, a space in the method, a space in a header name.
TEST(HttpMessage, RequestValidity) {
  EXPECT_TRUE(is_valid_request({"glide://localhost/x", "GET", {{"Accept", "*/*"}}, {}}));
  EXPECT_FALSE(is_valid_request({"no scheme here", "GET", {}, {}}));
  EXPECT_FALSE(is_valid_request({"glide://localhost/a b", "GET", {}, {}}));
  EXPECT_FALSE(is_valid_request({"glide://localhost", "G ET", {}, {}}));
  EXPECT_FALSE(is_valid_request({"glide://localhost", "GET", {{"Bad Name", "x"}}, {}}));
  // A line break inside a value would begin a second header once the message is written out.
  EXPECT_FALSE(is_valid_request({"glide://localhost", "GET", {{"X-Split", "a\r\nInjected: 1"}}, {}}));
}

// With two headers of the same name the first one is returned; an absent name gives an empty
// optional, not an empty string.
TEST(HttpMessage, FindHeaderIgnoresCase) {
  HeaderList headers = {{"Content-Type", "text/html"}, {"content-type", "second"}};
  EXPECT_EQ(find_header(headers, "CONTENT-TYPE"), "text/html");
  EXPECT_FALSE(find_header(headers, "Content-Length").has_value());
}

}  // namespace
}  // namespace vantaglide::shell
