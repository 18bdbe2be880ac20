// The parts of a URL the bridge looks at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::shell::bridge {

struct Url {
  std::string scheme;              // lower case
  std::optional<std::string> host;  // without IPv6 brackets
  int port = -1;                   // -1 when not given
};

// nullopt when `text` is not an absolute URL.
std::optional<Url> parse_url(std::string_view text);

// The host when it is a name rather than an IP address.
std::optional<std::string> domain_of(const Url& url);

}  // namespace vantaglide::shell::bridge
