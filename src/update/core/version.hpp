// Strict semantic versions and the ordering the update decision uses.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantaglide::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when absent
  std::string build;  // dot-separated identifiers, empty when absent

  // major.minor.patch[-pre][+build]
  std::string to_string() const;

  // Semantic Versioning 2.0.0 precedence, then build metadata (see version.cpp).
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) = default;
};

// Parses a strict semantic version: no leading "v", no white space, no
// leading zeros in numeric components or numeric pre-release identifiers.
// The error is the message naming the place of the fault, e.g.
// "invalid leading zero in minor version number".
std::expected<Version, std::string> parse_version(std::string_view text);

}  // namespace vantaglide::update
