// The release manifest reader and its lookups.
#include "update/check/manifest.hpp"

#include <gtest/gtest.h>

namespace vantaglide::update {
namespace {

using nlohmann::json;

// The document holds both a `platforms` map and a top-level `url` and `signature`. The map wins:
// flat stays false and each lookup goes by platform key. Unknown fields, inside a platform entry
// too, are passed over.
TEST(Manifest, ReadsTheStaticForm) {
  auto m = read_manifest(json::parse(R"({
    "version": "v1.2.3", "notes": "Notes", "pub_date": "2024-01-02T03:04:05+01:00",
    "platforms": {
      "linux-x86_64": {"url": "https://dl.example/a b.deb", "signature": "S1", "extra": 1},
      "darwin-aarch64": {"url": "https://dl.example/mac", "signature": "S2"}
    },
    "url": "https://ignored.example/", "signature": "ignored", "other": [1, 2]
  })"));
  ASSERT_TRUE(m) << m.error().message;
  // The lower-case "v" before the number is accepted and dropped; the rejection table below shows
  // that "V" is not.
  EXPECT_EQ(m->version.to_string(), "1.2.3");
  EXPECT_EQ(m->notes, "Notes");
  ASSERT_TRUE(m->pub_date);
  // The offset +01:00 is kept as minutes, 1 * 60 = 60.
  EXPECT_EQ(m->pub_date->offset_minutes, 60);
  EXPECT_FALSE(m->flat);
  // The space in the address comes back percent-encoded, so href() is the parsed form and not the
  // text of the manifest.
  EXPECT_EQ(m->download_url("linux-x86_64")->href(), "https://dl.example/a%20b.deb");
  EXPECT_EQ(m->signature("darwin-aarch64"), "S2");
  // Lookup needs the exact key: "linux-x86_64-deb" does not fall back to "linux-x86_64", although
  // that entry exists.
  auto missing = m->download_url("linux-x86_64-deb");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::PlatformNotFound);
  EXPECT_EQ(missing.error().message,
            "the platform `linux-x86_64-deb` was not found in the response `platforms` object");
  EXPECT_FALSE(m->signature("LINUX-x86_64")) << "keys are case-sensitive";
}

TEST(Manifest, ReadsTheFlatFormAndTheArrayForm) {
  // `name` stands in for `version` here, and a null `platforms` counts as absent, so the top-level
  // `url` and `signature` are used.
  auto flat = read_manifest(json::parse(
      R"({"name": "2.0.0", "url": "https://dl.example/f", "signature": "F", "notes": null, "platforms": null})"));
  ASSERT_TRUE(flat) << flat.error().message;
  EXPECT_EQ(flat->version.to_string(), "2.0.0");
  EXPECT_FALSE(flat->notes);
  // A flat manifest has one download for all targets, so the platform name given to the lookup
  // plays no part.
  EXPECT_EQ(flat->download_url("anything")->href(), "https://dl.example/f");
  EXPECT_EQ(flat->signature("whatever"), "F");

  // In the array form fields go by position: version, notes, date, then the platform map. The list
  // must have six elements, so the unused last two are given as null; five are refused in the
  // table below.
  auto array = read_manifest(json::parse(
      R"(["3.0.0", "n", "2024-01-02T03:04:05Z", {"linux-x86_64": {"url": "https://dl.example/x", "signature": "X"}}, null, null])"));
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->version.to_string(), "3.0.0");
  EXPECT_EQ(array->notes, "n");
  EXPECT_EQ(array->signature("linux-x86_64"), "X");
}

// Compares whole messages, so the wording and the order of checks are both fixed. With `url` and
// `signature` both missing, for instance, the `url` is the one reported. Rows about other fields
// carry a `platforms` object, often empty, so that the missing-`url` error does not come up
// instead.
TEST(Manifest, RejectsWithTheReadersMessages) {
  const std::string url_missing = "the `url` field was not set on the updater response";
  const std::string signature_missing = "the `signature` field was not set on the updater response";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"url": "https://a/", "signature": "s"})", "missing field `version`"},
      {R"({"version": "1.0.0"})", url_missing},
      {R"({"version": "1.0.0", "signature": "s"})", url_missing},
      {R"({"version": "1.0.0", "url": "https://a/"})", signature_missing},
      {R"({"version": "1.0.0", "url": "https://a/", "signature": null})", signature_missing},
      {R"({"version": "1.0.0", "name": "1.0.0", "platforms": {}})", "duplicate field `version`"},
      {R"({"version": 1, "platforms": {}})", "invalid type: integer `1`, expected a string"},
      {R"({"version": "1.0", "platforms": {}})", "unexpected end of input while parsing minor version number"},
      {R"({"version": "V1.0.0", "platforms": {}})", "unexpected character 'V' while parsing major version number"},
      {R"({"version": " 1.0.0", "platforms": {}})", "unexpected character ' ' while parsing major version number"},
      {R"({"version": "1.0.0", "notes": 5, "platforms": {}})", "invalid type: integer `5`, expected a string"},
      {R"({"version": "1.0.0", "platforms": []})", "invalid type: sequence, expected a map"},
      {R"({"version": "1.0.0", "platforms": {"p": {"signature": "s"}}})", "missing field `url`"},
      {R"({"version": "1.0.0", "platforms": {"p": {"url": "https://a/"}}})", "missing field `signature`"},
      {R"({"version": "1.0.0", "platforms": {"p": {"url": "relative", "signature": "s"}}})",
       "relative URL without a base"},
      {R"({"version": "1.0.0", "platforms": {"p": "https://a/"}})",
       "invalid type: string \"https://a/\", expected a map"},
      {R"({"version": "1.0.0", "url": "nope", "signature": "s"})", "relative URL without a base"},
      {R"({"version": "1.0.0", "pub_date": "2024-01-02", "platforms": {}})",
       "invalid value for `pub_date`: the 'separator' component could not be parsed"},
      {R"({"version": "1.0.0", "pub_date": "2024-01-02T03:04:05", "platforms": {}})",
       "invalid value for `pub_date`: the 'offset hour' component could not be parsed"},
      {R"({"version": "1.0.0", "pub_date": 5, "platforms": {}})", "invalid type: integer `5`, expected a string"},
      {R"("1.0.0")", "invalid type: string \"1.0.0\", expected a release manifest"},
      {R"(null)", "invalid type: null, expected a release manifest"},
      {R"(["1.0.0", null, null, null, null])", "invalid length 5, expected an array of 6 elements"},
  };
  for (const auto& c : cases) {
    // Each text is well-formed JSON, so json::parse succeeds and the refusal has to come from
    // read_manifest.
    auto m = read_manifest(json::parse(c.text));
    // Fatal, because error() may be read only when there is no manifest. The first row accepted by
    // mistake therefore ends the test.
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().kind, ErrorKind::Manifest) << c.text;
    EXPECT_EQ(m.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace vantaglide::update
