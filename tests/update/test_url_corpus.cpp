// Our URL parser against the one built into Node.js, over the corpus in
// url_corpus/expected.json (made by url_corpus/generate.js).
#include "update/core/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vantaglide::update {
namespace {

// Where Node departs from the URL standard, the standard is followed: a
// relative reference other than a lone fragment cannot be resolved against a
// base with an opaque path ("mailto:..."), yet Node resolves "d#z" there.
bool node_departs_from_standard(const std::string& input, const nlohmann::json& base) {
  return base.is_string() && base.get<std::string>().starts_with("mailto:") &&
         input.find('#') != std::string::npos && !input.starts_with("#");
}

TEST(UrlCorpus, MatchesNodeOnEveryCase) {
  std::ifstream in(std::string(VG_SOURCE_DIR) + "/tests/update/url_corpus/expected.json");
  ASSERT_TRUE(in) << "corpus file missing";
  auto corpus = nlohmann::json::parse(in);
  const auto& cases = corpus.at("cases");
  ASSERT_GE(cases.size(), 300u);

  int mismatches = 0;
  for (const auto& c : cases) {
    const std::string input = c.at("input");
    std::optional<Url> base;
    if (!c.at("base").is_null()) {
      auto parsed_base = parse_url(c.at("base").get<std::string>());
      ASSERT_TRUE(parsed_base) << "base " << c.at("base") << ": " << parsed_base.error().message;
      base = *parsed_base;
    }
    auto url = parse_url(input, base ? &*base : nullptr);
    std::optional<std::string> ours;
    if (url) ours = url->href();
    std::optional<std::string> node;
    if (!c.at("href").is_null()) node = c.at("href").get<std::string>();
    if (node_departs_from_standard(input, c.at("base"))) {
      EXPECT_FALSE(url) << "input " << input << " against an opaque base must fail";
      continue;
    }
    if (ours != node) {
      ++mismatches;
      ADD_FAILURE() << "input " << nlohmann::json(input).dump() << " base " << c.at("base").dump()
                    << "\n  node: " << (node ? *node : "<failure>")
                    << "\n  ours: " << (ours ? *ours : "<failure: " + url.error().message + ">");
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vantaglide::update
