/*
 * Checks how a content type is chosen from a path and from the body's bytes. Each row of the table
 * goes through the extension lookup alone and then through the combined function with bytes no
 * recogniser knows, so the two answers must agree. The plain tests cover precedence: recognised
 * content beats the extension, and svg paths are the exception.
 */
#include "shell/assets/mime_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantaglide::shell {
namespace {

// The view ends at a literal's first NUL and the terminator is not copied, so the bytes are just
// the visible characters.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

struct ExtensionCase {
  const char* path;
  const char* mime;
};

class ExtensionTable : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTable, GivesTheListedType) {
  EXPECT_EQ(mime_from_extension(GetParam().path), GetParam().mime);
  // Content that no recogniser knows falls back to the same table.
  EXPECT_EQ(mime_type_of(bytes("plain words"), GetParam().path), GetParam().mime);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionTable,
    testing::Values(ExtensionCase{"a.js", "text/javascript"}, ExtensionCase{"a.mjs", "text/javascript"},
                    ExtensionCase{"a.css", "text/css"}, ExtensionCase{"a.less", "text/css"},
                    ExtensionCase{"a.sass", "text/css"}, ExtensionCase{"a.styl", "text/css"},
                    ExtensionCase{"a.csv", "text/csv"}, ExtensionCase{"a.html", "text/html"},
                    ExtensionCase{"a.json", "application/json"}, ExtensionCase{"a.jsonld", "application/ld+json"},
                    ExtensionCase{"a.ico", "image/vnd.microsoft.icon"}, ExtensionCase{"a.mp4", "video/mp4"},
                    ExtensionCase{"a.rtf", "application/rtf"}, ExtensionCase{"a.svg", "image/svg+xml"},
                    ExtensionCase{"a.txt", "text/plain"}, ExtensionCase{"a.bin", "application/octet-stream"},
                    ExtensionCase{"a.wasm", "text/html"},            // not in the table
                    ExtensionCase{"a.JS", "text/html"},              // extensions are case-sensitive
                    ExtensionCase{"dir.v2/file", "text/html"},       // text after the last dot
                    ExtensionCase{"archive.tar.json", "application/json"},
                    ExtensionCase{"json", "application/json"},       // no dot: the whole path
                    ExtensionCase{"settings", "text/html"}));

TEST(MimeType, ContentWinsOverExtension) {
  // A missing script served by the start page fallback is typed by content.
  EXPECT_EQ(mime_type_of(bytes("<!DOCTYPE html><p>x</p>"), "app.js"), "text/html");
  // These are the eight bytes of the PNG signature and some filler. Each hex escape ends where it
  // should because the next character, P or a backslash, is not a hex digit.
  EXPECT_EQ(mime_type_of(bytes("\x89PNG\r\n\x1A\n...."), "logo.txt"), "image/png");
  // Script text matches no recogniser, so here the extension decides.
  EXPECT_EQ(mime_type_of(bytes("console.log(1)"), "app.js"), "text/javascript");
}

TEST(MimeType, SvgPathsSkipSniffing) {
  // Both calls pass the same bytes, so only the path's ending can turn the answer from text/xml to
  // image/svg+xml.
  EXPECT_EQ(mime_type_of(bytes("<?xml version=\"1.0\"?><svg/>"), "icons/logo.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_of(bytes("<?xml version=\"1.0\"?><svg/>"), "icons/logo.xml"), "text/xml");
}

}  // namespace
}  // namespace vantaglide::shell
