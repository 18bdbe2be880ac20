// The URL parser's messages and accessors, and the endpoint templating.
// (Serializations are checked against Node.js in test_url_corpus.cpp.)
#include "update/core/url.hpp"
#include "update/check/url_template.hpp"

#include <gtest/gtest.h>

namespace vantaglide::update {
namespace {

TEST(Url, ReportsWhyAnInputIsNoURL) {
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"", "relative URL without a base"},
      {"/updater/linux.json", "relative URL without a base"},
      {"example.com", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://:443/", "empty host"},
      {"https://a:65536/", "invalid port number"},
      {"https://a:8x/", "invalid port number"},
      {"https://256.1.1.1/", "invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://a b/", "invalid domain character"},
      {"https://a%00b/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
      {"https://xn--a.com/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url) << c.input;
    EXPECT_EQ(url.error().kind, ErrorKind::Url) << c.input;
    EXPECT_EQ(url.error().message, c.message) << c.input;
  }
  auto base = parse_url("mailto:a@b.example");
  ASSERT_TRUE(base);
  EXPECT_EQ(parse_url("x", &*base).error().message, "relative URL with a cannot-be-a-base base");
}

TEST(Url, ExposesItsParts) {
  auto url = parse_url("HTTPS://us%20er:p%40ss@Example.COM:8443/a/./b/../c%7B?q={x}#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%20er");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/a/c%7B");
  EXPECT_EQ(url->path_and_query(), "/a/c%7B?q={x}");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->without_credentials().href(), "https://example.com:8443/a/c%7B?q={x}#frag");
  EXPECT_EQ(percent_decode(url->username), "us er");
  EXPECT_EQ(percent_decode(url->password), "p@ss");

  auto v6 = parse_url("http://[0:0::1]:80/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host_name(), "::1");
  EXPECT_FALSE(v6->port) << "the default port is not kept";
  EXPECT_EQ(v6->port_or_default(), 80);
  EXPECT_EQ(v6->href(), "http://[::1]/");

  auto idn = parse_url("https://Bücher.example/");
  ASSERT_TRUE(idn);
  EXPECT_EQ(idn->host, "xn--bcher-kva.example");
}

TEST(Url, PercentDecodeLeavesBrokenEscapes) {
  EXPECT_EQ(percent_decode("a%41%4a%zz%4"), "aAJ%zz%4");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
}

TEST(UrlTemplate, EncodesTheVersion) {
  EXPECT_EQ(percent_encode_version("1.0.0-rc.1+build.5"), "1.0.0-rc.1%2Bbuild.5");
  EXPECT_EQ(percent_encode_version(std::string("a\x01\x1f\x7f\xc3\xa4 %", 8)), "a%01%1F%7F%C3%A4 %");
}

TEST(UrlTemplate, ReplacesBothFormsOfEveryVariable) {
  const TemplateValues values{"1.0.0+7", "linux", "x86_64", "deb"};
  struct Case {
    std::string endpoint;
    std::string filled;
  } cases[] = {
      {"https://h/updater/{{target}}-{{arch}}.json", "https://h/updater/linux-x86_64.json"},
      {"https://h/{{bundle_type}}/{{current_version}}?v={{current_version}}&b={{bundle_type}}",
       "https://h/deb/1.0.0%2B7?v=1.0.0%2B7&b=deb"},
      {"https://h/{{target}}/{{target}}#{{arch}}", "https://h/linux/linux#x86_64"},
      {"https://h/{{unknown}}/{target}?{{TARGET}}", "https://h/%7B%7Bunknown%7D%7D/%7Btarget%7D?{{TARGET}}"},
      {"https://h/%7b%7btarget%7d%7d", "https://h/%7b%7btarget%7d%7d"},
  };
  for (const auto& c : cases) {
    auto endpoint = parse_url(c.endpoint);
    ASSERT_TRUE(endpoint) << c.endpoint;
    EXPECT_EQ(fill_url_template(endpoint->href(), values), c.filled) << c.endpoint;
  }
}

}  // namespace
}  // namespace vantaglide::update
