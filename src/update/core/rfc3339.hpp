// RFC 3339 date-times as release manifests carry them in `pub_date`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantaglide::update {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC

  // Seconds since 1970-01-01T00:00:00Z.
  std::int64_t unix_seconds() const;
  // Canonical RFC 3339 text: "T" separator, fraction only when non-zero,
  // "Z" for a zero offset.
  std::string to_string() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Date, one separator ("T", "t" or a space), time with optional fraction,
// then "Z", "z" or a signed hh:mm offset. The error names the first bad
// part: "the 'month' component could not be parsed", "a character literal
// was not valid", "unexpected trailing characters; the end of input was
// expected".
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace vantaglide::update
