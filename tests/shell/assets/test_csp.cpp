/*
 * Checks how a configured policy is parsed and then fitted to one page. rewrite_csp replaces the
 * nonce placeholders in the HTML and adds the same nonces, together with the asset hashes, to
 * script-src and style-src, so page and policy must agree in each result. Most tests pass
 * counting() to get exact texts; one uses the default random source and compares the two outputs
 * with each other.
 */
#include "shell/assets/csp.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vantaglide::shell {
namespace {

using config::CspHash;
using config::DisableCspModification;

// Nonces 1, 2, 3, ... so results can be compared exactly.
NonceSource counting() {
  // The counter lives inside the returned function, so each call of counting() starts again at 1.
  return [n = std::uint64_t{0}]() mutable { return ++n; };
}

TEST(ParsePolicy, SplitsTextIntoDirectives) {
  // The empty piece between the two semicolons and the surplus spaces vanish, while the colon
  // stays part of "data:".
  auto directives = parse_policy(std::string(" default-src 'self' ; img-src * data:;; script-src 'self'  "));
  config::CspDirectives expected = {
      {"default-src", {"'self'"}}, {"img-src", {"*", "data:"}}, {"script-src", {"'self'"}}};
  EXPECT_EQ(directives, expected);
}

TEST(ParsePolicy, TakesAMapAsItIs) {
  config::CspDirectives map = {{"connect-src", {"ipc:", "http://ipc.localhost"}}};
  EXPECT_EQ(parse_policy(map), map);
}

// Each placeholder draws its own nonce. The policy has no script-src, so one is created, starting
// with 'self' ahead of the nonces.
TEST(RewriteCsp, TwoScriptPlaceholdersGetTwoNoncesAndScriptSrcIsAdded) {
  std::string page = "<script nonce=\"__GLIDE_SCRIPT_NONCE__\"></script><script nonce=\"__GLIDE_SCRIPT_NONCE__\">";
  auto out = rewrite_csp(page, std::string("default-src 'self'"), {}, {}, counting());
  EXPECT_EQ(out.html, "<script nonce=\"1\"></script><script nonce=\"2\">");
  EXPECT_EQ(out.policy, "default-src 'self'; script-src 'self' 'nonce-1' 'nonce-2'");
}

TEST(RewriteCsp, RandomNoncesDifferAndMatchThePage) {
  std::string page = "<script nonce=\"__GLIDE_SCRIPT_NONCE__\"></script><script nonce=\"__GLIDE_SCRIPT_NONCE__\">";
  auto out = rewrite_csp(page, std::string("default-src 'self'"), {}, {});
  std::smatch match;
  // The groups capture the nonces in policy order, which must equal their order in the page.
  // `match` refers into `out.policy`, so that string has to stay unchanged.
  ASSERT_TRUE(std::regex_search(out.policy, match, std::regex("script-src 'self' 'nonce-(\\d+)' 'nonce-(\\d+)'$")));
  EXPECT_NE(match[1].str(), match[2].str());
  EXPECT_EQ(out.html, "<script nonce=\"" + match[1].str() + "\"></script><script nonce=\"" + match[2].str() + "\">");
}

// script-src already has 'self' and does not get it twice; style-src lacks it, so it is added
// after the existing source. The script hash is added although the page has no script placeholder.
TEST(RewriteCsp, StyleNoncesAndHashesGoToTheirDirectives) {
  std::vector<CspHash> hashes = {{CspHash::Kind::Script, "'sha256-AAA'"}, {CspHash::Kind::Style, "'sha256-BBB'"}};
  config::CspDirectives policy = {{"script-src", {"'self'", "https://cdn.test"}}, {"style-src", {"'unsafe-hashes'"}}};
  auto out = rewrite_csp("<style nonce=\"__GLIDE_STYLE_NONCE__\">", policy, {}, hashes, counting());
  EXPECT_EQ(out.html, "<style nonce=\"1\">");
  EXPECT_EQ(out.policy,
            "script-src 'self' https://cdn.test 'sha256-AAA'; style-src 'unsafe-hashes' 'self' 'nonce-1' 'sha256-BBB'");
}

// Without placeholders or hashes no directive is created, so 'none' is not loosened by an added
// 'self'.
TEST(RewriteCsp, NothingToAddLeavesPolicyAndPageAlone) {
  auto out = rewrite_csp("<p>hello</p>", std::string("default-src 'none'"), {}, {}, counting());
  EXPECT_EQ(out.html, "<p>hello</p>");
  EXPECT_EQ(out.policy, "default-src 'none'");
}

TEST(RewriteCsp, ForbiddenDirectivesAreNotRewritten) {
  std::string page = "__GLIDE_SCRIPT_NONCE__ __GLIDE_STYLE_NONCE__";
  auto all = rewrite_csp(page, std::string("default-src 'self'"), {DisableCspModification::Kind::All, {}}, {},
                         counting());
  EXPECT_EQ(all.html, page);
  EXPECT_EQ(all.policy, "default-src 'self'");

  // With script-src listed, its placeholder stays in the page. The style nonce is 1, so none was
  // drawn for the skipped script.
  auto listed = rewrite_csp(page, std::string("default-src 'self'"),
                            {DisableCspModification::Kind::Listed, {"script-src"}}, {}, counting());
  EXPECT_EQ(listed.html, "__GLIDE_SCRIPT_NONCE__ 1");
  EXPECT_EQ(listed.policy, "default-src 'self'; style-src 'self' 'nonce-1'");
}

TEST(RandomNonce, VariesBetweenCalls) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 8; ++i) seen.insert(random_nonce());
  // Asks for two different values among eight, so a chance repeat does not fail the test.
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace vantaglide::shell
