/*
 * Parses strict semantic versions and orders them. Parsing hands the unread rest of the text from
 * one step to the next: three numbers with dots between them, then an optional pre-release part,
 * then an optional build part. The first fault ends the parse with a message that names the
 * position reached. Ordering compares the three numbers first and then the two identifier lists,
 * where an absent pre-release ranks above a present one but absent build metadata ranks below.
 */
#include "update/core/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vantaglide::update {
namespace {

// Names the place in error messages; Pre also turns on the leading-zero rule in identifiers().
enum class Position { Major, Minor, Patch, Pre, Build };

const char* position_name(Position p) {
  switch (p) {
    case Position::Major: return "major version number";
    case Position::Minor: return "minor version number";
    case Position::Patch: return "patch version number";
    case Position::Pre: return "pre-release identifier";
    case Position::Build: return "build metadata";
  }
  return "";
}

// A character quoted the way the messages show it: 'x', '\n', '\u{1f}'.
std::string quote_char(std::string_view text) {
  // The text must not be empty. The lead byte gives the length of a UTF-8 character, so a
  // multibyte one is quoted whole, and the clamp below covers a text that ends inside it.
  unsigned char c = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  if (c >= 0xC0) length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  length = std::min(length, text.size());
  switch (c) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\\': return "'\\\\'";
    case '\'': return "'\\''";
    case '\0': return "'\\0'";
    default: break;
  }
  if (c < 0x20 || c == 0x7F) return fmt::format("'\\u{{{:x}}}'", c);
  return fmt::format("'{}'", text.substr(0, length));
}

std::string unexpected_end(Position p) {
  return fmt::format("unexpected end of input while parsing {}", position_name(p));
}

using Result = std::expected<std::string_view, std::string>;

// Reads a run of digits and returns its value with the text after it; what follows the digits is
// left for the caller to judge.
std::expected<std::pair<std::uint64_t, std::string_view>, std::string> numeric(
    std::string_view input, Position pos) {
  std::size_t len = 0;
  std::uint64_t value = 0;
  while (len < input.size() && input[len] >= '0' && input[len] <= '9') {
    // A zero value after at least one digit means the first digit was 0, so "0" passes but "01"
    // and "00" fail.
    if (value == 0 && len > 0) {
      return std::unexpected(fmt::format("invalid leading zero in {}", position_name(pos)));
    }
    std::uint64_t digit = static_cast<std::uint64_t>(input[len] - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit of 5 still fits and 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return std::unexpected(fmt::format("value of {} exceeds u64::MAX", position_name(pos)));
    }
    value = value * 10 + digit;
    ++len;
  }
  if (len > 0) return std::pair{value, input.substr(len)};
  if (!input.empty()) {
    return std::unexpected(
        fmt::format("unexpected character {} while parsing {}", quote_char(input), position_name(pos)));
  }
  return std::unexpected(unexpected_end(pos));
}

Result dot(std::string_view input, Position pos) {
  if (!input.empty() && input.front() == '.') return input.substr(1);
  if (!input.empty()) {
    return std::unexpected(
        fmt::format("unexpected character {} after {}", quote_char(input), position_name(pos)));
  }
  return std::unexpected(unexpected_end(pos));
}

// Splits off a run of dot-separated identifiers; returns (identifiers, rest).
std::expected<std::pair<std::string_view, std::string_view>, std::string> identifiers(
    std::string_view input, Position pos) {
  std::size_t accumulated = 0;
  std::size_t segment = 0;
  bool has_nondigit = false;
  for (;;) {
    std::size_t at = accumulated + segment;
    char c = at < input.size() ? input[at] : '\0';
    // The flag tells the real end apart from a NUL byte in the input, which is just a character
    // that ends the run.
    bool end = at >= input.size();
    if (!end && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
      ++segment;
      has_nondigit = true;
      continue;
    }
    if (!end && c >= '0' && c <= '9') {
      ++segment;
      continue;
    }
    if (segment == 0) {
      // Nothing at the very start is returned as an empty run, which parse_version rejects. An
      // empty segment next to a dot, as in ".1", "a..b" or "a.", fails here.
      if (accumulated == 0 && (end || c != '.')) return std::pair{input.substr(0, 0), input};
      return std::unexpected(fmt::format("empty identifier segment in {}", position_name(pos)));
    }
    // Applies to all-digit pre-release identifiers only: "01" is refused, while "0" and "0a" pass,
    // as does "01" in build metadata.
    if (pos == Position::Pre && segment > 1 && !has_nondigit && input[accumulated] == '0') {
      return std::unexpected(fmt::format("invalid leading zero in {}", position_name(pos)));
    }
    accumulated += segment;
    if (!end && c == '.') {
      accumulated += 1;
      segment = 0;
      has_nondigit = false;
    } else {
      // For "rc.1+b7" this returns "rc.1" and "+b7".
      return std::pair{input.substr(0, accumulated), input.substr(accumulated)};
    }
  }
}

// The parts are views into s. At the last part dot_at is npos, and substr cuts the oversized count
// to the end of the text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot_at = s.find('.', start);
    parts.push_back(s.substr(start, dot_at - start));
    if (dot_at == std::string_view::npos) return parts;
    start = dot_at + 1;
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two all-digit texts by value without overflow.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view{} : s.substr(i);
  };
  std::string_view sa = strip(a), sb = strip(b);
  // Without leading zeros the longer number is the larger, so "10" beats "9"; equal lengths
  // compare digit by digit. Zero strips to an empty text, making "0" and "00" equal.
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  return sa.compare(sb) <=> 0;
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  // A release ranks above its own pre-releases: 1.0.0-rc.1 < 1.0.0.
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    // Numbers compare by value, so rc.2 < rc.10, and rank below identifiers with a letter or
    // hyphen; the latter compare bytewise.
    if (na && nb) c = compare_numeric(pa[i], pb[i]);
    else if (na != nb) c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else c = pa[i].compare(pb[i]) <=> 0;
    if (c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is greater: alpha < alpha.1.
  return pa.size() <=> pb.size();
}

// Equal comes out only for identical texts, which matches the field-by-field operator==; "1" sorts
// below "01".
std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric(pa[i], pb[i]);
      // Equal value: fewer leading zeros (the shorter text) sorts lower.
      if (c == 0) c = pa[i].size() <=> pb[i].size();
    } else if (na != nb) {
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = pa[i].compare(pb[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  return pa.size() <=> pb.size();
}

}  // namespace

// Gives back the exact text that parse_version accepted, as no accepted form has leading zeros or
// empty parts to lose.
std::string Version::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  // Build metadata decides last, so 1.0.0 < 1.0.0+1 and the two are not interchangeable.
  return compare_build(a.build, b.build);
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  Version v;
  auto major = numeric(text, Position::Major);
  if (!major) return std::unexpected(major.error());
  auto rest = dot(major->second, Position::Major);
  if (!rest) return std::unexpected(rest.error());
  auto minor = numeric(*rest, Position::Minor);
  if (!minor) return std::unexpected(minor.error());
  // All three numbers are required: "1.2" ends here with "unexpected end of input while parsing
  // minor version number".
  rest = dot(minor->second, Position::Minor);
  if (!rest) return std::unexpected(rest.error());
  auto patch = numeric(*rest, Position::Patch);
  if (!patch) return std::unexpected(patch.error());
  v.major = major->first;
  v.minor = minor->first;
  v.patch = patch->first;

  std::string_view remaining = patch->second;
  // Follows the last part read, so that the final check reports "1.2.3x" as an unexpected 'x'
  // after the patch number.
  Position pos = Position::Patch;
  if (!remaining.empty() && remaining.front() == '-') {
    pos = Position::Pre;
    auto pre = identifiers(remaining.substr(1), pos);
    if (!pre) return std::unexpected(pre.error());
    if (pre->first.empty()) {
      return std::unexpected(fmt::format("empty identifier segment in {}", position_name(pos)));
    }
    // Copies the view into the string, so the result does not depend on the lifetime of text.
    v.pre = pre->first;
    remaining = pre->second;
  }
  // Tested after the pre-release, so in "1.0.0+a-b" the hyphen belongs to the build metadata.
  if (!remaining.empty() && remaining.front() == '+') {
    pos = Position::Build;
    auto build = identifiers(remaining.substr(1), pos);
    if (!build) return std::unexpected(build.error());
    if (build->first.empty()) {
      return std::unexpected(fmt::format("empty identifier segment in {}", position_name(pos)));
    }
    v.build = build->first;
    remaining = build->second;
  }
  if (!remaining.empty()) {
    return std::unexpected(
        fmt::format("unexpected character {} after {}", quote_char(remaining), position_name(pos)));
  }
  return v;
}

}  // namespace vantaglide::update
