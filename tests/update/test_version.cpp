// Strict semantic versions: the parser's messages and the ordering the
// update decision uses (precedence, then build metadata).
#include "update/core/version.hpp"

#include <gtest/gtest.h>

namespace vantaglide::update {
namespace {

TEST(Version, ParsesAndPrintsCanonicalText) {
  struct Case {
    std::string text;
    std::uint64_t major, minor, patch;
    std::string pre, build;
  } cases[] = {
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.0.18", 1, 0, 18, "", ""},
      {"1.2.3-rc.1", 1, 2, 3, "rc.1", ""},
      {"1.2.3+build.5", 1, 2, 3, "", "build.5"},
      {"1.2.3-alpha-1.0a+001.x-y", 1, 2, 3, "alpha-1.0a", "001.x-y"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(Version, RejectsWithMessagesNamingThePlace) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a..b", "empty identifier segment in build metadata"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"V1.2.3", "unexpected character 'V' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3\n", "unexpected character '\\n' after patch version number"},
      {"1.2.3-a b", "unexpected character ' ' after pre-release identifier"},
      {"1.2.3+b_c", "unexpected character '_' after build metadata"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1,2.3", "unexpected character ',' after major version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.message) << c.text;
  }
}

// Each list is in ascending order; every pair is checked both ways.
TEST(Version, OrdersByPrecedenceThenBuildMetadata) {
  const std::vector<std::vector<std::string>> chains = {
      {"1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
      {"1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+2"},
      {"1.0.0-1", "1.0.0-a"},
      {"1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+10", "1.0.0+a", "1.0.0+b", "1.0.0+b.1"},
      {"1.0.0+9.9", "1.0.0+10"},
      {"1.0.0+zzz", "1.0.1"},
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      for (std::size_t j = 0; j < chain.size(); ++j) {
        auto a = *parse_version(chain[i]);
        auto b = *parse_version(chain[j]);
        EXPECT_EQ(a <=> b, i <=> j) << chain[i] << " vs " << chain[j];
      }
    }
  }
}

TEST(Version, EqualOnlyWhenEveryPartIsEqual) {
  EXPECT_EQ(*parse_version("1.0.0+1"), *parse_version("1.0.0+1"));
  EXPECT_NE(*parse_version("1.0.0+1"), *parse_version("1.0.0+01"));
  EXPECT_NE(*parse_version("1.0.0"), *parse_version("1.0.0+0"));
}

}  // namespace
}  // namespace vantaglide::update
