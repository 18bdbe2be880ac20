// Any bytes as a URL, alone and against a base: parsing never crashes, and a
// parsed URL's serialization parses again to itself.
#include "update/core/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vantaglide::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url bases[] = {*parse_url("https://user:pw@example.com:8443/a/b?q#f"),
                              *parse_url("file:///C:/dir/file"), *parse_url("foo://host/a/b"),
                              *parse_url("foo:/a/b"), *parse_url("mailto:x@example.com")};
  auto check = [](const Result<Url>& url) {
    if (!url) {
      if (url.error().message.empty()) std::abort();
      return;
    }
    const std::string href = url->href();
    auto again = parse_url(href);
    if (!again || again->href() != href) std::abort();
  };
  check(parse_url(input));
  for (const auto& base : bases) check(parse_url(input, &base));
  return 0;
}
