/*
 * Checks three conversions: a request URI to an asset path, an asset path to the URL a window
 * starts at, and a URL to its origin. The first is driven by a table, and the other two by a few
 * direct comparisons.
 */
#include "shell/assets/uri_path.hpp"

#include <gtest/gtest.h>

namespace vantaglide::shell {
namespace {

struct PathCase {
  const char* uri;
  const char* path;
};

class AssetPathFromUri : public testing::TestWithParam<PathCase> {};

TEST_P(AssetPathFromUri, MapsRequestToAssetPath) {
  EXPECT_EQ(asset_path_from_uri(GetParam().uri), GetParam().path);
}

// The %2F row expects a lone slash, so a slash that comes from an escape is not trimmed as a
// literal trailing one is. Decoded bytes must form UTF-8: E2 9C 93 is one character, while a
// single FF becomes U+FFFD. A percent sign without two hex digits stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetPathFromUri,
    testing::Values(PathCase{"glide://localhost", "index.html"},          // the start URL
                    PathCase{"glide://localhost/", "index.html"},         // with a trailing slash
                    PathCase{"glide://localhost/index.html?x=1#top", "index.html"},
                    PathCase{"glide://localhost/settings", "settings"},
                    PathCase{"glide://localhost/docs/", "docs"},          // one trailing slash dropped
                    PathCase{"glide://localhost/docs//", "docs/"},        // only one
                    PathCase{"glide://localhost/app.js#x?y", "app.js"},   // fragment before query
                    PathCase{"glide://localhost?only=query", "index.html"},
                    PathCase{"glide://otherhost/x", "index.html"},        // another host is the root
                    PathCase{"https://localhost/x", "index.html"},
                    PathCase{"glide://localhost/a%20b.html", "a b.html"},
                    PathCase{"glide://localhost/%E2%9C%93", "\u2713"},
                    PathCase{"glide://localhost/bad%FFbyte", "bad\uFFFDbyte"},
                    PathCase{"glide://localhost/100%", "100%"},           // not an escape
                    PathCase{"glide://localhost/%zz", "%zz"},
                    PathCase{"glide://localhost/%2F", "/"}));

TEST(StartUrl, IndexIsTheBareBaseAndOtherPathsAreJoined) {
  // The bare base maps back to index.html in the table above, so the short form loses nothing.
  EXPECT_EQ(start_url_for("index.html"), "glide://localhost");
  EXPECT_EQ(start_url_for("about.html"), "glide://localhost/about.html");
  EXPECT_EQ(start_url_for("docs/intro.html"), "glide://localhost/docs/intro.html");
}

TEST(WindowOrigin, SchemeHostAndPort) {
  EXPECT_EQ(window_origin("glide://localhost"), "glide://localhost");
  EXPECT_EQ(window_origin("glide://localhost/about.html"), "glide://localhost");
  // The port belongs to the origin and is kept, while the path and query are dropped.
  EXPECT_EQ(window_origin("http://127.0.0.1:8080/x?y"), "http://127.0.0.1:8080");
  // Data and file URLs, and text that is no URL, share the origin written as "null".
  EXPECT_EQ(window_origin("data:text/html,hi"), "null");
  EXPECT_EQ(window_origin("file:///tmp/x"), "null");
  EXPECT_EQ(window_origin("not a url"), "null");
}

}  // namespace
}  // namespace vantaglide::shell
