// URLs as the WHATWG URL standard parses and serializes them: special and
// non-special schemes, user info, domain/IPv4/IPv6/opaque hosts (IDNA through
// libidn2), percent-encode sets and relative resolution.
#pragma once

#include "update/core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialized host: a domain, "1.2.3.4", "[::1]", an opaque host or "".
  // Absent for URLs such as "mailto:x" or "foo:/path".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  bool opaque_path = false;           // "mailto:x", "data:..."
  std::vector<std::string> path;      // segments; one entry when opaque_path
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialization ("href").
  std::string href() const;
  // Path, then "?" and the query: what goes into an HTTP request line.
  std::string path_and_query() const;
  std::string pathname() const;
  // The host without IPv6 brackets, "" when there is none.
  std::string host_name() const;
  std::optional<std::uint16_t> port_or_default() const;
  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The same URL without user name and password.
  Url without_credentials() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }
};

// Parses `input` on its own (absolute URLs only) or against `base`.
// Failures carry ErrorKind::Url and the parser's message, e.g.
// "relative URL without a base", "empty host", "invalid port number".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

std::optional<std::uint16_t> default_port(std::string_view scheme);

// Decodes %XX escapes; other bytes pass through.
std::string percent_decode(std::string_view text);

}  // namespace vantaglide::update
